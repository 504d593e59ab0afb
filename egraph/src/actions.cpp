/*
 * Turns resolved actions into a flat list of stack instructions and runs such lists against an
 * e-graph. The compiler pushes operands first and then emits the instruction that consumes them,
 * while its own list of let variables mirrors the runtime stack, so a variable's position is known
 * at compile time. The runner dispatches on each instruction, reads operands from the top of the
 * stack, and updates the union-find, function tables, messages or last extraction report. Inputs
 * must be supplied at run time in the order used to compile. A table write that conflicts with an
 * existing value may run a merge program, which re-enters the runner with a stack of its own.
 */
#include "actions.hpp"

#include <fmt/format.h>

#include <tsl/ordered_map.h>

#include "constraint.hpp"
#include "extract.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "lowering.hpp"
#include "sort/builtin.hpp"
#include "sort/primitive.hpp"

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

// One instance builds one program. Between actions the runtime stack holds just the let values, so
// whatever an action pushes beyond its own let must be consumed by the instruction it emits. With
// two lets bound, a set with two arguments grows the stack from 2 to 5 values and SetRow brings it
// back to 2.
class ActionCompiler {
 public:
  // An input's insertion position becomes its LoadInput index: for inputs a, b the index of b is
  // 1. Names must be distinct, because inserting a repeated name adds no entry and would shift the
  // positions of later inputs.
  explicit ActionCompiler(std::span<const ProgramInput> inputs) {
    for (const auto& [name, sort] : inputs) inputs_.insert({name, sort});
  }

  // Emits exactly one load, so the stack grows by one value, and returns the sort of that value so
  // that Extract and Union can store it in their instruction.
  SortRef term(const ResolvedAtomArg& t) {
    Instruction i;
    switch (t.kind) {
      case ResolvedAtomArg::Kind::Var: {
        // Lets are searched before inputs, so a let hides an input of the same name.
        if (auto it = lets_.find(t.var); it != lets_.end()) {
          i.kind = Instruction::Kind::LoadLet;
          // The position counts from the bottom of the stack, so it stays right however many
          // operands have already been pushed above the lets.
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
        // Arguments are pushed left to right, which lets the runner view them as one contiguous
        // span in call order.
        for (const auto& t : a.args) term(t);
        if (a.head.is_func()) {
          i.kind = Instruction::Kind::CallTable;
          i.function = a.head.func().name;
        } else {
          i.kind = Instruction::Kind::ApplyPrimitive;
          i.primitive = std::make_shared<const SpecializedPrimitive>(a.head.primitive());
          // The argument count travels with the instruction for a primitive. CallTable carries
          // none, since the runner takes the arity from the table.
          i.index = a.head.primitive().input.size();
        }
        program.push_back(std::move(i));
        // The variable is bound only after its arguments are compiled, matching the moment its
        // value lands on the stack. With no lets yet, a two-argument call pushes positions 0 and
        // 1, then replaces both with a result at position 0, the position this variable receives.
        lets_.insert(a.var);
        break;
      case ResolvedCoreAction::Kind::LetTerm:
        // The loaded value itself becomes the let's stack entry, so no further instruction is
        // needed.
        term(a.a);
        lets_.insert(a.var);
        break;
      case ResolvedCoreAction::Kind::Extract:
        // The first operand is the value to extract and supplies the sort; the second is the
        // number of variants.
        i.sort = term(a.a);
        term(a.b);
        i.kind = Instruction::Kind::ExtractValue;
        i.index = 2;
        program.push_back(std::move(i));
        break;
      case ResolvedCoreAction::Kind::Set:
        if (!a.head.is_func()) engine_stop("Cannot set primitive- should have been caught by typechecking!!!");
        for (const auto& t : a.args) term(t);
        // The new value goes on top of the key, and SetRow relies on that by popping it before it
        // reads the key.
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
  // A member of a local object is not moved implicitly on return, so without the explicit move the
  // whole instruction list would be copied.
  return std::move(c.program);
}

ActionProgram compile_expr_with_actions(std::span<const ProgramInput> inputs,
                                        std::span<const ResolvedCoreAction> actions, const ResolvedAtomArg& term) {
  ActionCompiler c(inputs);
  for (const auto& a : actions) c.action(a);
  // Compiled after the actions, so the term can refer to any variable they bind.
  c.term(term);
  return std::move(c.program);
}

// The returned term id refers to the given dag, so the two must be kept together. When no term can
// be built, the error carries the value that failed.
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
  // Only values of an equality sort are class ids. For other sorts the bits are plain data, and
  // passing them through the union-find would treat them as ids.
  if (sort->is_eq_sort()) v.bits = egraph.union_find.find(v.bits);
  Extractor ex(egraph, dag);
  // The class's nodes in the extractable function tables, in declaration and row order. A node
  // with an input that has no term is skipped.
  std::vector<TermId> out;
  for (InternedSymbol name : ex.ctors) {
    // The limit is shared by all the tables, so a limit of 0 gives an empty result.
    if (out.size() >= limit) break;
    const FunctionTable* f = egraph.function(name);
    if (f == nullptr) engine_stop("no entry found for key");
    if (!f->output_sort->is_eq_sort() || f->output_sort->name() != sort->name()) continue;
    for (std::size_t p = 0; p < f->rows.row_count() && out.size() < limit; ++p) {
      const Row& row = f->rows.row(p);
      // Row positions also cover rows that are no longer live, so these are filtered here along
      // with subsumed ones. The output is compared as stored, against the canonical id found
      // above.
      if (!row.live() || row.out.subsumed || row.out.value != v) continue;
      RowInputs inputs = row.inputs;
      if (auto t = ex.term_for_row(*f, inputs, dag)) out.push_back(*t);
    }
  }
  return out;
}

namespace {

// Renders a key for the missing-row error: bits 3 and 7 give "[Value { bits: 3 }, Value { bits: 7
// }]", and an empty key gives "[]".
std::string actions_key_debug(std::span<const Value> key) {
  std::string out = "[";
  for (std::size_t i = 0; i < key.size(); ++i)
    out += fmt::format("{}Value {{ bits: {} }}", i ? ", " : "", key[i].bits);
  return out + "]";
}

FunctionTable& actions_table(EGraph& egraph, InternedSymbol name) {
  FunctionTable* f = egraph.function(name);
  if (f == nullptr) engine_stop(fmt::format("no function table named {}", name.text()));
  return *f;
}

// Views the top n values in push order: with 5 values and n = 2 it covers positions 3 and 4. The
// span points into the stack's storage, so it must not be used after the stack is resized or
// pushed to.
std::span<const Value> actions_key(const std::vector<Value>& stack, std::size_t n) {
  if (n > stack.size()) engine_stop("stack underflow");
  return std::span<const Value>(stack.data() + (stack.size() - n), n);
}

}  // namespace

// Instructions run in order until one returns an error. An error leaves the stack as it stood at
// that point, possibly with operands still on it.
std::expected<void, EngineError> run_action_program(EGraph& egraph, const ActionProgram& program,
                                                    std::span<const Value> inputs, std::vector<Value>& stack) {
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
          // The arguments are copied into the error because the span only borrows the caller's
          // stack.
          e.values.assign(args.begin(), args.end());
          return std::unexpected(std::move(e));
        }
        // The operands are dropped only after the primitive has run, since its arguments were read
        // in place.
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
          // The losing id is recorded under its sort only when two classes really merged; operands
          // already in the same class record nothing.
          if (u.merged) egraph.union_find.collect(ins.sort->name(), u.loser);
        }
        stack.resize(base);
        break;
      }
      case Instruction::Kind::ExtractValue: {
        std::size_t c = ins.index;
        if (c < 2 || c > stack.size()) engine_stop("stack underflow");
        // With 5 values on the stack and an operand count of 2, the value sits at position 3 and
        // the variant count at position 4.
        Value value = stack[stack.size() - c];
        int64_t count = i64_of(stack[stack.size() - c + 1]);
        // Checked before the cast to an unsigned size below, where a negative count would turn
        // into a huge limit.
        if (count < 0) engine_stop("Cannot extract negative number of variants");
        // Zero asks for the single cheapest term; a positive count asks for up to that many
        // variants.
        if (count == 0) {
          TermDag dag;
          auto best = extract_value(egraph, value, dag, ins.sort);
          if (!best) return std::unexpected(std::move(best.error()));
          if (egraph.messages) {
            // The text is rendered before the dag is moved into the report.
            std::string text = dag.to_text(best->second);
            if (log_enabled(LogLevel::Info))
              log_write(LogLevel::Info, "brisel::actions", fmt::format("extracted with cost {}: {}", best->first, text));
            egraph.append_message(std::move(text));
          }
          egraph.last_extract_report = ExtractReport{ExtractReport::BestTerm{std::move(dag), best->second, best->first}};
        } else {
          TermDag dag;
          std::vector<TermId> terms = extract_variants(egraph, ins.sort, value, static_cast<std::size_t>(count), dag);
          if (egraph.messages) {
            if (terms.empty()) engine_stop("assertion failed: !terms.is_empty()");
            const bool info = log_enabled(LogLevel::Info);
            if (info) log_write(LogLevel::Info, "brisel::actions", "extracted variants:");
            std::string msg = "(\n";
            for (TermId t : terms) {
              std::string line = "   " + dag.to_text(t);
              if (info) log_write(LogLevel::Info, "brisel::actions", line);
              msg += line + "\n";
            }
            msg += ")";
            egraph.append_message(std::move(msg));
          }
          egraph.last_extract_report = ExtractReport{ExtractReport::Variants{std::move(dag), std::move(terms)}};
        }
        stack.resize(stack.size() - c);
        break;
      }
      case Instruction::Kind::Abort:
        // There is no break here: the case depends on engine_stop not returning, or control would
        // run on into CallTable.
        engine_stop("Panic: " + ins.message);
      case Instruction::Kind::CallTable: {
        FunctionTable& f = actions_table(egraph, ins.function);
        const std::size_t n = f.arity();
        std::span<const Value> key = actions_key(stack, n);
        Value v;
        // An existing row answers the call directly. Otherwise the table's default decides between
        // a fresh class, the unit value and an error, and the first two are stored so that a later
        // call with the same key finds them.
        if (const RowOutput* r = f.rows.lookup_row(key)) {
          v = r->value;
        } else {
          switch (f.default_behaviour()) {
            case DefaultBehaviour::NewClass:
              v = Value{egraph.union_find.make_set()};
              break;
            case DefaultBehaviour::Unit:
              v = kUnitValue;
              break;
            case DefaultBehaviour::None: {
              EngineError e;
              e.kind = EngineError::Kind::NotFoundError;
              e.message = fmt::format("No value found for {} {}", ins.function.text(), actions_key_debug(key));
              return std::unexpected(std::move(e));
            }
          }
          // The key still points into the stack, so the row is inserted before the operands are
          // dropped.
          f.rows.insert_row(key, v, egraph.timestamp);
          f.compact_rows();
        }
        stack.resize(stack.size() - n);
        stack.push_back(v);
        break;
      }
      case Instruction::Kind::RemoveRow: {
        FunctionTable& f = actions_table(egraph, ins.function);
        const std::size_t n = f.arity();
        std::span<const Value> key = actions_key(stack, n);
        if (ins.change == ChangeKind::Delete) {
          f.rows.remove_row(key, egraph.timestamp);
          f.compact_rows();
        } else {
          // Tested before the lookup, so a table with a merge expression gives this error even
          // when the key has no row.
          if (f.has_merge_expression()) {
            EngineError e;
            e.kind = EngineError::Kind::SubsumeMergeError;
            e.name = ins.function;
            return std::unexpected(std::move(e));
          }
          // Subsuming hides the row from matching; a tuple without a row has nothing to hide.
          if (RowOutput* r = f.rows.lookup_row(key)) r->subsumed = true;
        }
        stack.resize(stack.size() - n);
        break;
      }
      case Instruction::Kind::SetRow: {
        FunctionTable& f = actions_table(egraph, ins.function);
        const std::size_t n = f.arity();
        if (stack.empty()) engine_stop("stack underflow");
        const Value w = stack.back();
        stack.pop_back();
        std::span<const Value> key = actions_key(stack, n);
        const RowOutput* r = f.rows.lookup_row(key);
        // Stays empty when the row already holds the wanted value, in which case the table is not
        // touched.
        std::optional<Value> write;
        if (r == nullptr) {
          write = w;
        } else if (r->value != w) {
          // Copied out of the row, because the merge program below may change the tables and leave
          // the row pointer stale.
          const Value u = r->value;
          switch (f.merge) {
            case MergeBehaviour::NoMerge: {
              EngineError e;
              e.kind = EngineError::Kind::MergeError;
              e.name = ins.function;
              e.values = {w, u};
              return std::unexpected(std::move(e));
            }
            case MergeBehaviour::UnionMerge: {
              auto res = egraph.union_find.union_classes(u.bits, w.bits);
              if (res.merged) egraph.union_find.collect(f.output_sort->name(), res.loser);
              // The row is rewritten only if its stored id lost. With old id 4 and new id 9, a
              // root of 4 leaves the row alone and a root of 9 writes 9.
              if (res.root != u.bits) write = Value{res.root};
              break;
            }
            case MergeBehaviour::MergeProgram: {
              // Let positions count from the bottom of the stack, so the merge program needs an
              // empty one; on the outer stack its LoadLet would read the caller's values.
              std::vector<Value> merge_stack;
              // Input 0 is the old value and input 1 the new one, so merge programs must be
              // compiled with their inputs in that order.
              const Value merge_inputs[] = {u, w};
              // Holding a share of the program keeps it alive while it runs, even if the table it
              // came from changes.
              std::shared_ptr<const ActionProgram> prog = f.merge_program;
              auto ran = run_action_program(egraph, *prog, merge_inputs, merge_stack);
              if (!ran) return std::unexpected(std::move(ran.error()));
              if (merge_stack.empty()) engine_stop("merges should produce a value");
              if (merge_stack.back() != u) write = merge_stack.back();
              break;
            }
          }
        }
        if (write) {
          // The merge program may have changed the tables: look the function up again.
          FunctionTable& g = actions_table(egraph, ins.function);
          g.rows.insert_row(actions_key(stack, n), *write, egraph.timestamp);
          g.compact_rows();
        }
        // Only the key remains to be dropped, as the value was popped at the start.
        stack.resize(stack.size() - n);
        break;
      }
    }
  }
  return {};
}

}  // namespace talvoro::egraph
