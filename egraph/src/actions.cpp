#include "actions.hpp"

#include <fmt/format.h>

#include <tsl/ordered_map.h>

#include "constraint.hpp"
#include "extract.hpp"
#include "lib.hpp"
#include "lowering.hpp"
#include "sort/builtin.hpp"

namespace talvoro::egraph {

Value literal_value(const Literal& l) {
  switch (l.kind()) {
    case Literal::Kind::Int: return i64_value(l.as_int());
    case Literal::Kind::Float: return f64_value(l.as_float());
    case Literal::Kind::String: return string_value(l.as_string());
    case Literal::Kind::Bool: return Value{l.as_bool() ? 1u : 0u};
    case Literal::Kind::Unit: return Value{0};
  }
  return Value{0};
}

namespace {

class ActionCompiler {
 public:
  explicit ActionCompiler(std::span<const ProgramInput> inputs) {
    for (const auto& [name, sort] : inputs) inputs_.insert({name, sort});
  }

  SortRef term(const ResolvedAtomArg& t) {
    Instruction i;
    switch (t.kind) {
      case ResolvedAtomArg::Kind::Var: {
        if (auto it = lets_.find(t.var); it != lets_.end()) {
          i.kind = Instruction::Kind::LoadLet;
          i.index = static_cast<std::size_t>(it - lets_.begin());
          program.push_back(std::move(i));
          return it->sort;
        }
        auto in = inputs_.find(t.var.name);
        if (in == inputs_.end()) engine_stop(fmt::format("variable {} is neither bound nor an input", t.var.name.text()));
        i.kind = Instruction::Kind::LoadInput;
        i.index = static_cast<std::size_t>(in - inputs_.begin());
        program.push_back(std::move(i));
        return in->second;
      }
      case ResolvedAtomArg::Kind::Literal:
        i.kind = Instruction::Kind::PushLiteral;
        i.literal = t.lit;
        program.push_back(std::move(i));
        return literal_sort(t.lit);
      case ResolvedAtomArg::Kind::Global:
        engine_stop("Global variables should have been desugared");
    }
    return nullptr;
  }

  void action(const ResolvedCoreAction& a) {
    Instruction i;
    switch (a.kind) {
      case ResolvedCoreAction::Kind::LetCall:
        for (const auto& t : a.args) term(t);
        if (a.head.is_func()) {
          i.kind = Instruction::Kind::CallTable;
          i.function = a.head.func().name;
        } else {
          i.kind = Instruction::Kind::ApplyPrimitive;
          i.primitive = std::make_shared<const SpecializedPrimitive>(a.head.primitive());
          i.index = a.head.primitive().input.size();
        }
        program.push_back(std::move(i));
        lets_.insert(a.var);
        break;
      case ResolvedCoreAction::Kind::LetTerm:
        term(a.a);
        lets_.insert(a.var);
        break;
      case ResolvedCoreAction::Kind::Extract:
        i.sort = term(a.a);
        term(a.b);
        i.kind = Instruction::Kind::ExtractValue;
        i.index = 2;
        program.push_back(std::move(i));
        break;
      case ResolvedCoreAction::Kind::Set:
        if (!a.head.is_func()) engine_stop("Cannot set primitive- should have been caught by typechecking!!!");
        for (const auto& t : a.args) term(t);
        term(a.a);
        i.kind = Instruction::Kind::SetRow;
        i.function = a.head.func().name;
        program.push_back(std::move(i));
        break;
      case ResolvedCoreAction::Kind::Change:
        if (!a.head.is_func()) engine_stop("Cannot change primitive- should have been caught by typechecking!!!");
        for (const auto& t : a.args) term(t);
        i.kind = Instruction::Kind::RemoveRow;
        i.function = a.head.func().name;
        i.change = a.change;
        program.push_back(std::move(i));
        break;
      case ResolvedCoreAction::Kind::Union:
        i.sort = term(a.a);
        term(a.b);
        i.kind = Instruction::Kind::UnionValues;
        i.index = 2;
        program.push_back(std::move(i));
        break;
      case ResolvedCoreAction::Kind::Panic:
        i.kind = Instruction::Kind::Abort;
        i.message = a.message;
        program.push_back(std::move(i));
        break;
    }
  }

  ActionProgram program;

 private:
  tsl::ordered_map<InternedSymbol, SortRef> inputs_;
  BoundVars lets_;
};

}  // namespace

ActionProgram compile_actions(std::span<const ProgramInput> inputs, std::span<const ResolvedCoreAction> actions) {
  ActionCompiler c(inputs);
  for (const auto& a : actions) c.action(a);
  return std::move(c.program);
}

ActionProgram compile_expr_with_actions(std::span<const ProgramInput> inputs,
                                        std::span<const ResolvedCoreAction> actions, const ResolvedAtomArg& term) {
  ActionCompiler c(inputs);
  for (const auto& a : actions) c.action(a);
  c.term(term);
  return std::move(c.program);
}

std::expected<std::pair<Cost, TermId>, EngineError> extract_value(EGraph& egraph, Value v, TermDag& dag,
                                                                  const SortRef& sort) {
  Extractor ex(egraph, dag);
  if (auto r = ex.best_term_for_value(v, dag, sort)) return *r;
  EngineError e;
  e.kind = EngineError::Kind::ExtractError;
  e.values.push_back(v);
  return std::unexpected(std::move(e));
}

std::vector<TermId> extract_variants(EGraph& egraph, const SortRef& sort, Value v, std::size_t limit, TermDag& dag) {
  if (sort->is_eq_sort()) v.bits = egraph.union_find.find(v.bits);
  Extractor ex(egraph, dag);
  // The variants are the class's nodes in the extractable function tables, in declaration and
  // row order; an engine without function tables has none.
  std::vector<TermId> out;
  (void)limit;
  return out;
}

std::expected<void, EngineError> run_action_program(EGraph& egraph, const ActionProgram& program,
                                                    std::span<const Value> inputs, std::vector<Value>& stack) {
  auto no_table = [](InternedSymbol f) { engine_stop(fmt::format("no function table named {}", f.text())); };
  for (const Instruction& ins : program) {
    checkpoint();
    switch (ins.kind) {
      case Instruction::Kind::PushLiteral:
        stack.push_back(literal_value(ins.literal));
        break;
      case Instruction::Kind::LoadLet:
        if (ins.index >= stack.size()) engine_stop("let position out of range");
        stack.push_back(stack[ins.index]);
        break;
      case Instruction::Kind::LoadInput:
        if (ins.index >= inputs.size()) engine_stop("input index out of range");
        stack.push_back(inputs[ins.index]);
        break;
      case Instruction::Kind::ApplyPrimitive: {
        std::size_t k = ins.index;
        if (k > stack.size()) engine_stop("stack underflow");
        std::span<const Value> args(stack.data() + (stack.size() - k), k);
        const SpecializedPrimitive& p = *ins.primitive;
        std::optional<Value> r = p.primitive->apply(args, p.input, p.output, &egraph);
        if (!r) {
          EngineError e;
          e.kind = EngineError::Kind::PrimitiveError;
          e.primitive = p.primitive;
          e.values.assign(args.begin(), args.end());
          return std::unexpected(std::move(e));
        }
        stack.resize(stack.size() - k);
        stack.push_back(*r);
        break;
      }
      case Instruction::Kind::UnionValues: {
        std::size_t c = ins.index;
        if (c == 0 || c > stack.size()) engine_stop("stack underflow");
        std::size_t base = stack.size() - c;
        uint64_t root = egraph.union_find.find(stack[base].bits);
        for (std::size_t i = base + 1; i < stack.size(); ++i) {
          auto u = egraph.union_find.union_classes(root, stack[i].bits);
          if (u.merged) egraph.union_find.collect(ins.sort->name(), u.loser);
        }
        stack.resize(base);
        break;
      }
      case Instruction::Kind::ExtractValue: {
        std::size_t c = ins.index;
        if (c < 2 || c > stack.size()) engine_stop("stack underflow");
        Value value = stack[stack.size() - c];
        int64_t count = i64_of(stack[stack.size() - c + 1]);
        if (count < 0) engine_stop("Cannot extract negative number of variants");
        if (count == 0) {
          TermDag dag;
          auto best = extract_value(egraph, value, dag, ins.sort);
          if (!best) return std::unexpected(std::move(best.error()));
          if (egraph.messages) egraph.append_message(dag.to_text(best->second));
          egraph.last_extract_report = ExtractReport{ExtractReport::BestTerm{std::move(dag), best->second, best->first}};
        } else {
          TermDag dag;
          std::vector<TermId> terms = extract_variants(egraph, ins.sort, value, static_cast<std::size_t>(count), dag);
          if (egraph.messages) {
            if (terms.empty()) engine_stop("assertion failed: !terms.is_empty()");
            std::string msg = "(\n";
            for (TermId t : terms) msg += "   " + dag.to_text(t) + "\n";
            msg += ")";
            egraph.append_message(std::move(msg));
          }
          egraph.last_extract_report = ExtractReport{ExtractReport::Variants{std::move(dag), std::move(terms)}};
        }
        stack.resize(stack.size() - c);
        break;
      }
      case Instruction::Kind::Abort:
        engine_stop("Panic: " + ins.message);
      case Instruction::Kind::CallTable:
      case Instruction::Kind::RemoveRow:
      case Instruction::Kind::SetRow:
        no_table(ins.function);
    }
  }
  return {};
}

}  // namespace talvoro::egraph
