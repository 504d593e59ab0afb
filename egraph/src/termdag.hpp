// The term DAG of extraction: terms (literals, variables and applications over child indexes)
// stored hash-consed, each distinct term once, indexed in insertion order from 0. Every child
// of an application was inserted before it, so indexes are a topological order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tsl/ordered_set.h>

#include "ast/literal.hpp"
#include "sort/sort.hpp"

namespace talvoro::egraph {

struct Term {
  enum class Kind : uint8_t { Lit, Var, App };
  Kind kind = Kind::Lit;
  Literal lit;                    // Lit
  InternedSymbol name;            // Var: the variable; App: the head
  std::vector<TermId> children;   // App

  friend bool operator==(const Term& a, const Term& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::Lit) return a.lit == b.lit;
    return a.name == b.name && a.children == b.children;
  }
};

struct TermHash {
  std::size_t operator()(const Term& t) const;
};

class TermDag {
 public:
  TermId make_lit(Literal l);
  TermId make_var(InternedSymbol name);
  // The application of `head` to the children (each already in the DAG; a missing one is an
  // internal error).
  TermId make_app(InternedSymbol head, std::vector<TermId> children);
  const Term& term_at(TermId id) const;
  // The index of a term that must be present.
  TermId index_of(const Term& t) const;
  std::size_t size() const { return terms_.size(); }
  // The printed form of a term: "(head child ...)" with single blanks, literals as the printed
  // form of literals. Iterative; each distinct subterm is formatted once and copied afterwards.
  std::string to_text(TermId id) const;

 private:
  TermId insert(Term t);
  tsl::ordered_set<Term, TermHash> terms_;
};

// The printed form of a literal inside a term (as Literal::to_string).
void write_term_literal(std::string& out, const Literal& l);

}  // namespace talvoro::egraph
