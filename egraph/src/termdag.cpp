/*
 * Stores terms in a hash-consed set, where a term's position in insertion order is its id, and
 * turns a stored term back into text. The makers fill in a Term and hand it to insert, which gives
 * back the existing id for a duplicate. Applications name their children by id, so comparing or
 * hashing one never walks its subterms.
 */
#include "termdag.hpp"

#include <absl/hash/hash.h>
#include <fmt/format.h>

#include <algorithm>

#include "stop.hpp"

namespace talvoro::egraph {

std::size_t TermHash::operator()(const Term& t) const {
  // The name and children are left out for literals because operator== ignores them as well; equal
  // terms must hash equally.
  if (t.kind == Term::Kind::Lit) return absl::HashOf(uint8_t{0}, t.lit.hash());
  return absl::HashOf(static_cast<uint8_t>(t.kind), t.name, t.children);
}

TermId TermDag::insert(Term t) {
  auto [it, fresh] = terms_.insert(std::move(t));
  return static_cast<TermId>(it - terms_.begin());
}

TermId TermDag::make_lit(Literal l) {
  Term t;
  t.kind = Term::Kind::Lit;
  t.lit = l;
  return insert(std::move(t));
}

TermId TermDag::make_var(InternedSymbol name) {
  Term t;
  t.kind = Term::Kind::Var;
  t.name = name;
  return insert(std::move(t));
}

TermId TermDag::make_app(InternedSymbol head, std::vector<TermId> children) {
  // With three terms stored only ids 0 to 2 pass, so an application cannot contain itself and the
  // walk in to_text ends.
  for (TermId c : children)
    if (c >= terms_.size()) engine_stop(fmt::format("term {} is not in the term DAG", c));
  Term t;
  t.kind = Term::Kind::App;
  t.name = head;
  t.children = std::move(children);
  return insert(std::move(t));
}

const Term& TermDag::term_at(TermId id) const {
  if (id >= terms_.size()) engine_stop(fmt::format("term index {} out of range", id));
  return terms_.nth(id)[0];
}

TermId TermDag::index_of(const Term& t) const {
  auto it = terms_.find(t);
  if (it == terms_.end()) engine_stop("term is not in the term DAG");
  return static_cast<TermId>(it - terms_.begin());
}

void write_term_literal(std::string& out, const Literal& l) { write_literal(out, l); }

std::string TermDag::to_text(TermId root) const {
  term_at(root);
  std::string out;
  struct Range {
    std::size_t start = 0, end = 0;
    bool done = false;
  };
  std::vector<Range> memo(terms_.size());
  struct Task {
    TermId id;
    bool space;
    bool closing;
    std::size_t start;
  };
  std::vector<Task> stack{{root, false, false, 0}};
  while (!stack.empty()) {
    Task t = stack.back();
    stack.pop_back();
    if (t.space) out += ' ';
    const Term& term = terms_.nth(t.id)[0];
    if (t.closing) {
      out += ')';
      memo[t.id] = {t.start, out.size(), true};
      continue;
    }
    // For (f a a) the first a is written at offset 3 and remembered as 3 to 4; the second copies
    // that range to offset 5. The resize comes before data() is read because it can move the
    // buffer.
    if (memo[t.id].done) {
      Range r = memo[t.id];
      std::size_t at = out.size();
      out.resize(at + (r.end - r.start));
      std::copy_n(out.data() + r.start, r.end - r.start, out.data() + at);
      continue;
    }
    std::size_t start = out.size();
    switch (term.kind) {
      case Term::Kind::Lit:
        write_term_literal(out, term.lit);
        memo[t.id] = {start, out.size(), true};
        break;
      case Term::Kind::Var:
        out += term.name.text();
        memo[t.id] = {start, out.size(), true};
        break;
      case Term::Kind::App:
        // The closing task goes below the children, which are pushed last to first, so they are
        // printed in order and the bracket follows them.
        stack.push_back({t.id, false, true, start});
        out += '(';
        out += term.name.text();
        for (std::size_t i = term.children.size(); i-- > 0;) stack.push_back({term.children[i], true, false, 0});
        break;
    }
  }
  return out;
}

}  // namespace talvoro::egraph
