// Program text of expressions, facts, actions and schedules, for every instantiation of the
// syntax tree. Heads and leaves are written through the overloads of `write_name` found for
// their types (a symbol writes its text, a resolved head its function's or primitive's name, a
// resolved variable its name). Writing keeps its own stack: no depth limit.
#pragma once

#include <string>
#include <vector>

#include "ast/tree.hpp"

namespace talvoro::egraph {

inline void write_name(std::string& out, InternedSymbol s) { out += s.text(); }

// Writes the items with `sep` between neighbours (nothing for an empty list).
template <class T, class F>
void write_list(std::string& out, const std::vector<T>& items, std::string_view sep, F&& write_item) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    write_item(out, items[i]);
  }
}

// "(head args...)" with the arguments separated by single blanks; a call without arguments
// keeps the blank before its closing parenthesis: "(f )".
template <class H, class L>
void write_expr(std::string& out, const GenericExpr<H, L>& root) {
  using E = GenericExpr<H, L>;
  struct Task {
    const E* node;  // nullptr: a closing parenthesis
    bool space;
  };
  std::vector<Task> stack{{&root, false}};
  while (!stack.empty()) {
    Task t = stack.back();
    stack.pop_back();
    if (t.space) out += ' ';
    if (t.node == nullptr) {
      out += ')';
      continue;
    }
    const E& e = *t.node;
    switch (e.kind) {
      case E::Kind::Lit:
        write_literal(out, e.lit);
        break;
      case E::Kind::Var:
        write_name(out, e.leaf);
        break;
      case E::Kind::Call:
        out += '(';
        write_name(out, e.head);
        out += ' ';
        stack.push_back({nullptr, false});
        for (std::size_t i = e.args.size(); i-- > 0;) stack.push_back({&e.args[i], i > 0});
        break;
    }
  }
}

template <class H, class L>
std::string expr_text(const GenericExpr<H, L>& e) {
  std::string out;
  write_expr(out, e);
  return out;
}

template <class H, class L>
void write_fact(std::string& out, const GenericFact<H, L>& f) {
  if (f.kind == GenericFact<H, L>::Kind::Eq) {
    out += "(= ";
    write_expr(out, f.lhs);
    out += ' ';
    write_expr(out, f.rhs);
    out += ')';
  } else {
    write_expr(out, f.lhs);
  }
}

template <class H, class L>
std::string fact_text(const GenericFact<H, L>& f) {
  std::string out;
  write_fact(out, f);
  return out;
}

template <class H, class L>
void write_action(std::string& out, const GenericAction<H, L>& a) {
  using A = GenericAction<H, L>;
  auto write_args = [&](const auto& args) {
    write_list(out, args, " ", [](std::string& o, const auto& e) { write_expr(o, e); });
  };
  switch (a.kind) {
    case A::Kind::Let:
      out += "(let ";
      write_name(out, a.leaf);
      out += ' ';
      write_expr(out, a.e1);
      out += ')';
      break;
    case A::Kind::Set:
      out += "(set (";
      write_name(out, a.head);
      out += ' ';
      write_args(a.args);
      out += ") ";
      write_expr(out, a.e1);
      out += ')';
      break;
    case A::Kind::Change:
      out += a.change == ChangeKind::Delete ? "(delete (" : "(subsume (";
      write_name(out, a.head);
      out += ' ';
      write_args(a.args);
      out += "))";
      break;
    case A::Kind::Union:
      out += "(union ";
      write_expr(out, a.e1);
      out += ' ';
      write_expr(out, a.e2);
      out += ')';
      break;
    case A::Kind::Extract:
      out += "(extract ";
      write_expr(out, a.e1);
      out += ' ';
      write_expr(out, a.e2);
      out += ')';
      break;
    case A::Kind::Panic:
      out += "(panic ";
      write_quoted_escaped(out, a.message);
      out += ')';
      break;
    case A::Kind::Expression:
      write_expr(out, a.e1);
      break;
  }
}

template <class H, class L>
std::string action_text(const GenericAction<H, L>& a) {
  std::string out;
  write_action(out, a);
  return out;
}

template <class H, class L>
void write_schedule(std::string& out, const GenericSchedule<H, L>& root) {
  using S = GenericSchedule<H, L>;
  struct Task {
    const S* node;  // nullptr: a closing parenthesis
    bool space;
  };
  std::vector<Task> stack{{&root, false}};
  while (!stack.empty()) {
    Task t = stack.back();
    stack.pop_back();
    if (t.space) out += ' ';
    if (t.node == nullptr) {
      out += ')';
      continue;
    }
    const S& s = *t.node;
    switch (s.kind) {
      case S::Kind::Run:
        out += "(run";
        if (!s.ruleset.empty_text()) {
          out += ' ';
          out += s.ruleset.text();
        }
        if (s.until) {
          out += " :until ";
          write_list(out, *s.until, " ", [](std::string& o, const auto& f) { write_fact(o, f); });
        }
        out += ')';
        continue;
      case S::Kind::Saturate:
        out += "(saturate ";
        break;
      case S::Kind::Repeat:
        out += "(repeat ";
        out += std::to_string(s.count);
        out += ' ';
        break;
      case S::Kind::Sequence:
        out += "(seq ";
        break;
    }
    stack.push_back({nullptr, false});
    for (std::size_t i = s.children.size(); i-- > 0;) stack.push_back({&s.children[i], i > 0});
  }
}

template <class H, class L>
std::string schedule_text(const GenericSchedule<H, L>& s) {
  std::string out;
  write_schedule(out, s);
  return out;
}

}  // namespace talvoro::egraph
