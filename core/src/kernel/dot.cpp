#include "kernel/dot.hpp"

#include <charconv>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "kernel/print_meter.hpp"

namespace talvoro {

namespace {

// The walk keeps its own stack of open nodes, each with the index of its next child, so its
// native stack stays flat whatever the depth. A node is written when it is first reached; the
// arrow to a child is written once the child's subtree is done (at once for a node already
// written).
class DotWriter {
 public:
  DotWriter(const ExprPool& pool, bool enforced) : pool_(pool), meter_(enforced) {}

  // The DOT text; nothing when a check of the meter stopped the walk.
  std::optional<std::string> run(ExprId root) {
    out_ += "digraph expr {\n";
    out_ += "  node [shape=box fontname=\"Courier\" fontsize=10];\n";
    if (!enter(root)) return std::nullopt;
    while (!stack_.empty()) {
      Open& top = stack_.back();
      const auto args = pool_.args(top.id);
      if (top.next == args.size()) {
        stack_.pop_back();
        if (!stack_.empty()) arrow_to_next(stack_.back());
        continue;
      }
      const ExprId child = args[top.next];
      if (visited_.contains(child)) {
        arrow_to_next(top);
      } else if (!enter(child)) {  // invalidates top
        return std::nullopt;
      }
    }
    out_ += "}\n";
    return std::move(out_);
  }

  const std::optional<BudgetError>& budget_error() const noexcept { return meter_.error(); }

 private:
  struct Open {
    ExprId id;
    std::size_t next;  // the child whose arrow comes next
  };

  // Writes the box of a node reached for the first time and opens it.
  bool enter(ExprId id) {
    if (!meter_.step(out_.size() - metered_, out_.size())) return false;
    metered_ = out_.size();
    visited_.insert(id);
    out_ += "  ";
    name(id);
    out_ += " [label=\"";
    if (!label(id)) return false;
    out_ += "\"];\n";
    stack_.push_back(Open{id, 0});
    return true;
  }

  // The arrow from `parent` to its next child, whose subtree is done.
  void arrow_to_next(Open& parent) {
    out_ += "  ";
    name(parent.id);
    out_ += " -> ";
    name(pool_.args(parent.id)[parent.next]);
    out_ += ";\n";
    ++parent.next;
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

  // Whether a number of about `digits` digits may be written now.
  bool piece(std::uint64_t digits) { return meter_.before_piece(digits, out_.size()); }

  // "\n" in a label is the DOT escape for a line break: the two characters backslash and n.
  // False when the meter refuses a long number.
  bool label(ExprId id) {
    switch (pool_.kind(id)) {
      case NodeKind::Symbol:
        out_ += "sym\\n";
        escaped(pool_.symbol_name(id));
        return true;
      case NodeKind::Integer: {
        const IntRef v = pool_.integer(id);
        if (!piece(mpz_sizeinbase(v.mpz(), 10))) return false;
        out_ += "int\\n";
        decimal(v.mpz());
        return true;
      }
      case NodeKind::Rational: {
        mpq_srcptr q = pool_.rational(id).get();
        if (!piece(mpz_sizeinbase(mpq_numref(q), 10) + mpz_sizeinbase(mpq_denref(q), 10))) return false;
        out_ += "rat\\n";
        decimal(mpq_numref(q));
        out_ += '/';
        decimal(mpq_denref(q));
        return true;
      }
      case NodeKind::Float: {
        mpfr_srcptr v = pool_.float_value(id).get();
        if (!piece(mpfr_get_str_ndigits(10, mpfr_get_prec(v)))) return false;
        out_ += "float\\n";
        out_ += fmt_float_literal(v);
        return true;
      }
      case NodeKind::Add: out_ += "Add"; return true;
      case NodeKind::Mul: out_ += "Mul"; return true;
      case NodeKind::Pow: out_ += "Pow"; return true;
      case NodeKind::Func:
        out_ += "fn\\n";
        escaped(pool_.func_name(id));
        return true;
      case NodeKind::Piecewise: out_ += "Piecewise"; return true;
      case NodeKind::Predicate:
        out_ += "pred\\n";
        out_ += predicate_kind_symbol(pool_.predicate_kind(id));
        return true;
      case NodeKind::Forall: out_ += "Forall"; return true;
      case NodeKind::Exists: out_ += "Exists"; return true;
      case NodeKind::BigO: out_ += "BigO"; return true;
      case NodeKind::RootSum: out_ += "RootSum"; return true;
    }
    return true;
  }

  const ExprPool& pool_;
  PrintMeter meter_;
  std::uint64_t metered_ = 0;  // out_.size() at the last step of the meter
  std::string out_;
  std::unordered_set<ExprId> visited_;
  std::vector<Open> stack_;
};

}  // namespace

std::string to_dot(const ExprPool& pool, ExprId id) { return *DotWriter(pool, false).run(id); }

std::expected<std::string, BudgetError> to_dot_checked(const ExprPool& pool, ExprId id) {
  DotWriter w(pool, true);
  std::optional<std::string> text = w.run(id);
  if (!text) return std::unexpected(*w.budget_error());
  return std::move(*text);
}

}  // namespace talvoro
