// Program text of commands.
#include <fmt/format.h>

#include "ast/command.hpp"
#include "ast/text.hpp"

namespace talvoro::egraph {
namespace {

void command_text_exprs(std::string& out, const std::vector<Expr>& exprs) {
  write_list(out, exprs, " ", [](std::string& o, const Expr& e) { write_expr(o, e); });
}

void command_text_symbols(std::string& out, const std::vector<InternedSymbol>& names) {
  write_list(out, names, " ", [](std::string& o, InternedSymbol s) { o += s.text(); });
}

// Visitor over the command variant, with one overload for each surface command. It holds only a
// reference to the output string, so a copy of the visitor appends to the same text, and the fail
// overload can hand itself to std::visit again. The alternatives of the variant need an overload
// here to compile.
struct CommandTextWriter {
  std::string& out;

  void operator()(const SetOptionCommand& c) {
    out += "(set-option ";
    out += c.name.text();
    out += ' ';
    write_expr(out, c.value);
    out += ')';
  }
  void operator()(const SortCommand& c) {
    out += "(sort ";
    out += c.name.text();
    // A container sort adds its definition in brackets: name V, container Vec and argument i64
    // give (sort V (Vec i64)). A plain sort stops after its name.
    if (c.container) {
      out += " (";
      out += c.container->container.text();
      out += ' ';
      command_text_exprs(out, c.container->args);
      out += ')';
    }
    out += ')';
  }
  void operator()(const DatatypeCommand& c) {
    out += "(datatype ";
    out += c.name.text();
    out += ' ';
    write_list(out, c.variants, " ", [](std::string& o, const DatatypeVariant& v) { write_variant_text(o, v); });
    out += ')';
  }
  void operator()(const DatatypeGroupCommand& c) {
    out += "(datatype* ";
    write_list(out, c.parts, " ", [](std::string& o, const DatatypePart& p) { write_datatype_part_text(o, p); });
    out += ')';
  }
  void operator()(const ConstructorCommand& c) {
    out += "(constructor ";
    out += c.name.text();
    out += ' ';
    write_schema_text(out, c.schema);
    // The optional is tested, not the number in it, so an explicit cost of 0 is still written.
    if (c.cost) fmt::format_to(std::back_inserter(out), " :cost {}", *c.cost);
    if (c.unextractable) out += " :unextractable";
    out += ')';
  }
  void operator()(const RelationCommand& c) {
    out += "(relation ";
    out += c.name.text();
    out += " (";
    command_text_symbols(out, c.inputs);
    out += "))";
  }
  void operator()(const FunctionCommand& c) {
    out += "(function ";
    out += c.name.text();
    out += ' ';
    write_schema_text(out, c.schema);
    // The lack of a merge expression is spelled out as :no-merge, so each function text states
    // which of the two cases it is.
    if (c.merge) {
      out += " :merge ";
      write_expr(out, *c.merge);
    } else {
      out += " :no-merge";
    }
    out += ')';
  }
  void operator()(const RulesetCommand& c) {
    out += "(ruleset ";
    out += c.name.text();
    out += ')';
  }
  void operator()(const CombinedRulesetCommand& c) {
    out += "(unstable-combined-ruleset ";
    out += c.name.text();
    out += ' ';
    command_text_symbols(out, c.members);
    out += ')';
  }
  void operator()(const RuleCommand& c) {
    // A line break and seven spaces, the width of "(rule (", so further facts line up under the
    // first one. The head opens after six spaces and a bracket, which puts its actions in the same
    // column.
    const std::string_view sep = "\n       ";
    out += "(rule (";
    write_list(out, c.rule.body, sep, [](std::string& o, const Fact& f) { write_fact(o, f); });
    out += ")\n      (";
    write_list(out, c.rule.head, sep, [](std::string& o, const Action& a) { write_action(o, a); });
    out += ")\n        ";
    // An empty ruleset or rule name is left out, but the blank between the two is written in
    // either case. The text of an unnamed rule also becomes its name through rule_name_from_text,
    // so a change of spacing here changes the names of such rules.
    if (!c.ruleset.empty_text()) {
      out += ":ruleset ";
      out += c.ruleset.text();
    }
    out += ' ';
    if (!c.name.empty_text()) {
      out += ":name \"";
      out += c.name.text();
      out += '"';
    }
    out += ')';
  }
  void operator()(const RewriteCommand& c) { write_rewrite_text(out, c.rewrite, c.ruleset, false, c.subsume); }
  // A birewrite has no subsume flag of its own, so false is passed and :subsume cannot appear in
  // its text.
  void operator()(const BirewriteCommand& c) { write_rewrite_text(out, c.rewrite, c.ruleset, true, false); }
  void operator()(const ActionCommand& c) { write_action(out, c.action); }
  void operator()(const RunScheduleCommand& c) {
    out += "(run-schedule ";
    write_schedule(out, c.schedule);
    out += ')';
  }
  void operator()(const PrintStatsCommand&) { out += "(print-stats)"; }
  void operator()(const SimplifyCommand& c) {
    out += "(simplify ";
    write_schedule(out, c.schedule);
    out += ' ';
    write_expr(out, c.expr);
    out += ')';
  }
  void operator()(const QueryExtractCommand& c) {
    fmt::format_to(std::back_inserter(out), "(query-extract :variants {} ", c.variants);
    write_expr(out, c.expr);
    out += ')';
  }
  void operator()(const CheckCommand& c) {
    out += "(check ";
    // Facts are separated by a bare line break without indentation, unlike the lists that use a
    // blank.
    write_list(out, c.facts, "\n", [](std::string& o, const Fact& f) { write_fact(o, f); });
    out += ')';
  }
  void operator()(const PrintFunctionCommand& c) {
    fmt::format_to(std::back_inserter(out), "(print-function {} {})", c.table.text(), c.rows);
  }
  void operator()(const PrintSizeCommand& c) {
    out += "(print-size ";
    if (c.table) out += c.table->text();
    out += ')';
  }
  void operator()(const InputCommand& c) {
    out += "(input ";
    out += c.table.text();
    out += ' ';
    write_quoted_escaped(out, c.file);
    out += ')';
  }
  void operator()(const OutputCommand& c) {
    out += "(output ";
    write_quoted_escaped(out, c.file);
    out += ' ';
    command_text_exprs(out, c.exprs);
    out += ')';
  }
  void operator()(const PushCommand& c) { fmt::format_to(std::back_inserter(out), "(push {})", c.count); }
  void operator()(const PopCommand& c) { fmt::format_to(std::back_inserter(out), "(pop {})", c.count); }
  void operator()(const FailCommand& c) {
    // Nested fails are written in a loop rather than by recursion.
    std::size_t depth = 0;
    // The pointer walks down the chain while depth counts the opened brackets. Two fails around a
    // push of 1 write "(fail " twice, then "(push 1)", then two closing brackets, giving (fail
    // (fail (push 1))). Every fail on the way must still own its command, since the pointer is
    // dereferenced without a test; one that was moved from no longer does.
    const FailCommand* f = &c;
    for (;;) {
      out += "(fail ";
      ++depth;
      const Command& inner = *f->command;
      if (inner.is<FailCommand>()) {
        f = &inner.as<FailCommand>();
        continue;
      }
      // The inner command is known not to be a fail at this point, so this visit goes to another
      // overload and the nesting depth costs no stack.
      std::visit(*this, inner.v);
      break;
    }
    out.append(depth, ')');
  }
  void operator()(const IncludeCommand& c) {
    out += "(include ";
    write_quoted_escaped(out, c.file);
    out += ')';
  }
};

}  // namespace

// Appends the bracketed inputs and then the output sort: inputs i64 and i64 with output Math give
// (i64 i64) Math. There are no brackets around the whole, because callers go on to append options
// such as :cost or :merge.
void write_schema_text(std::string& out, const Schema& s) {
  out += '(';
  command_text_symbols(out, s.input);
  out += ") ";
  out += s.output.text();
}

void write_variant_text(std::string& out, const DatatypeVariant& v) {
  out += '(';
  out += v.name.text();
  // The test avoids a blank after the name of a variant without arguments: Nil gives (Nil), while
  // Cons with i64 and List gives (Cons i64 List).
  if (!v.args.empty()) {
    out += ' ';
    command_text_symbols(out, v.args);
  }
  if (v.cost) fmt::format_to(std::back_inserter(out), " :cost {}", *v.cost);
  out += ')';
}

// Only container sorts carry a keyword inside a datatype* group. A datatype starts directly with
// its name, as in (Math (Num i64)), and a container reads (sort MathVec (Vec Math)).
void write_datatype_part_text(std::string& out, const DatatypePart& p) {
  if (p.kind == DatatypePart::Kind::Datatype) {
    out += '(';
    out += p.name.text();
    out += ' ';
    write_list(out, p.variants, " ", [](std::string& o, const DatatypeVariant& v) { write_variant_text(o, v); });
    out += ')';
  } else {
    out += "(sort ";
    out += p.name.text();
    out += " (";
    out += p.container.text();
    out += ' ';
    command_text_exprs(out, p.args);
    out += "))";
  }
}

// Shared by rewrite and birewrite. The options follow in a fixed order, :subsume, :when, :ruleset,
// and each is left out when it is unset or empty. This text also serves as the base of the rule
// names made during desugaring.
void write_rewrite_text(std::string& out, const RewriteDefinition& r, InternedSymbol ruleset, bool birewrite,
                        bool subsume) {
  out += birewrite ? "(birewrite " : "(rewrite ";
  write_expr(out, r.lhs);
  out += ' ';
  write_expr(out, r.rhs);
  if (subsume) out += " :subsume";
  if (!r.conditions.empty()) {
    out += " :when (";
    write_list(out, r.conditions, " ", [](std::string& o, const Fact& f) { write_fact(o, f); });
    out += ')';
  }
  if (!ruleset.empty_text()) {
    out += " :ruleset ";
    out += ruleset.text();
  }
  out += ')';
}

// Appends to the string without clearing it, so text already in it stays in front.
void write_command_text(std::string& out, const Command& c) { std::visit(CommandTextWriter{out}, c.v); }

std::string command_text(const Command& c) {
  std::string out;
  write_command_text(out, c);
  return out;
}

}  // namespace talvoro::egraph
