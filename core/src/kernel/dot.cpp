#include "kernel/dot.hpp"

#include <charconv>
#include <string_view>
#include <unordered_set>

#include "kernel/display.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

class DotWriter {
 public:
  explicit DotWriter(const ExprPool& pool) : pool_(pool) {}

  std::string run(ExprId root) {
    out_ += "digraph expr {\n";
    out_ += "  node [shape=box fontname=\"Courier\" fontsize=10];\n";
    walk(root);
    out_ += "}\n";
    return std::move(out_);
  }

 private:
  void walk(ExprId id) {
    if (!visited_.insert(id).second) return;
    out_ += "  ";
    name(id);
    out_ += " [label=\"";
    label(id);
    out_ += "\"];\n";
    for (ExprId child : pool_.args(id)) {
      walk(child);
      out_ += "  ";
      name(id);
      out_ += " -> ";
      name(child);
      out_ += ";\n";
    }
  }

  void name(ExprId id) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, id);
    out_ += 'n';
    out_.append(buf, r.ptr);
  }

  void decimal(mpz_srcptr v) {
    const std::size_t at = out_.size();
    out_.resize(at + mpz_sizeinbase(v, 10) + 2);
    mpz_get_str(out_.data() + at, 10, v);
    out_.resize(at + std::char_traits<char>::length(out_.data() + at));
  }

  // A name inside a double-quoted DOT string: backslashes doubled, double quotes escaped.
  void escaped(std::string_view s) {
    for (char ch : s) {
      if (ch == '\\' || ch == '"') out_ += '\\';
      out_ += ch;
    }
  }

  // "\n" in a label is the DOT escape for a line break: the two characters backslash and n.
  void label(ExprId id) {
    switch (pool_.kind(id)) {
      case NodeKind::Symbol:
        out_ += "sym\\n";
        escaped(pool_.symbol_name(id));
        return;
      case NodeKind::Integer:
        out_ += "int\\n";
        decimal(pool_.integer(id).mpz());
        return;
      case NodeKind::Rational: {
        mpq_srcptr q = pool_.rational(id).get();
        out_ += "rat\\n";
        decimal(mpq_numref(q));
        out_ += '/';
        decimal(mpq_denref(q));
        return;
      }
      case NodeKind::Float:
        out_ += "float\\n";
        out_ += fmt_float_literal(pool_.float_value(id).get());
        return;
      case NodeKind::Add: out_ += "Add"; return;
      case NodeKind::Mul: out_ += "Mul"; return;
      case NodeKind::Pow: out_ += "Pow"; return;
      case NodeKind::Func:
        out_ += "fn\\n";
        escaped(pool_.func_name(id));
        return;
      case NodeKind::Piecewise: out_ += "Piecewise"; return;
      case NodeKind::Predicate:
        out_ += "pred\\n";
        out_ += predicate_kind_symbol(pool_.predicate_kind(id));
        return;
      case NodeKind::Forall: out_ += "Forall"; return;
      case NodeKind::Exists: out_ += "Exists"; return;
      case NodeKind::BigO: out_ += "BigO"; return;
      case NodeKind::RootSum: out_ += "RootSum"; return;
    }
  }

  const ExprPool& pool_;
  std::string out_;
  std::unordered_set<ExprId> visited_;
};

}  // namespace

std::string to_dot(const ExprPool& pool, ExprId id) { return DotWriter(pool).run(id); }

}  // namespace talvoro
