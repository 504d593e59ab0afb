/*
 * Flattens expressions into a list of instructions over numbered slots of doubles, then runs that
 * list without touching the pool. Inputs take the first slots; constants and results follow in the
 * order the walk finishes them, so an instruction reads only slots filled before it. A caller
 * starts from a copy of initial_slots, writes the inputs at the front and runs. Fixing some inputs
 * beforehand moves the work that depends on them alone into initial_slots. The unsupported flag is
 * set while building or fixing, and each runner tests it before executing anything.
 */
#include "numeric/program.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "budget/poll.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// State of one build. A node's entry in slot_of means its value is ready at that slot, so the map
// serves both as the operand lookup and as the mark of a finished node.
struct Builder {
  const ExprPool& pool;
  EvalProgram prog;
  IdMap<std::uint32_t> slot_of;
  bool too_large = false;

  std::optional<std::uint32_t> new_slot(double initial) {
    // The new slot's index equals the current size, so a size of exactly kMaxSlot is still
    // accepted.
    if (prog.initial_slots.size() > kMaxSlot) {
      too_large = true;
      return std::nullopt;
    }
    prog.initial_slots.push_back(initial);
    return static_cast<std::uint32_t>(prog.initial_slots.size() - 1);
  }

  // Appends the slots of `ids` as a new run; false when a run bound would not fit 32 bits.
  bool append_run(std::span<const ExprId> ids, EvalInstr& instr) {
    // The first test keeps the subtraction in the second from wrapping around.
    if (prog.args.size() > std::numeric_limits<std::uint32_t>::max() ||
        ids.size() > std::numeric_limits<std::uint32_t>::max() - prog.args.size()) {
      too_large = true;
      return false;
    }
    // For a run, a is the start in prog.args and b the length, while two-operand instructions hold
    // slots in both. With 5 entries present, three operands give a = 5, b = 3.
    instr.a = static_cast<std::uint32_t>(prog.args.size());
    instr.b = static_cast<std::uint32_t>(ids.size());
    for (ExprId c : ids) prog.args.push_back(slot_of.at(c));
    return true;
  }

  // The instruction of a composite node whose operands all have slots.
  bool build_instr(ExprId id, EvalInstr& instr) {
    const NodeKind k = pool.kind(id);
    const std::span<const ExprId> args = pool.args(id);
    switch (k) {
      case NodeKind::Add:
      case NodeKind::Mul: {
        const bool add = k == NodeKind::Add;
        // Two operands are stored in the instruction itself; any other count, including 0 and 1,
        // goes through a run.
        if (args.size() == 2) {
          instr.op = add ? EvalOp::Add2 : EvalOp::Mul2;
          instr.a = slot_of.at(args[0]);
          instr.b = slot_of.at(args[1]);
          return true;
        }
        instr.op = add ? EvalOp::AddN : EvalOp::MulN;
        return append_run(args, instr);
      }
      case NodeKind::Pow: {
        instr.op = EvalOp::Pow;
        const ExprId base = pool.pow_base(id);
        const ExprId exp = pool.pow_exp(id);
        instr.a = slot_of.at(base);
        instr.b = slot_of.at(exp);
        const NodeKind ek = pool.kind(exp);
        // A literal exponent is also kept as a node copy, because its slot holds only the rounded
        // double and a large integer may have lost its parity there. Non-integer rationals are
        // stored too and later yield no exact integer.
        if (ek == NodeKind::Integer || ek == NodeKind::Rational) {
          if (prog.exact_exponents.size() >= kNoExactExponent) {
            too_large = true;
            return false;
          }
          instr.exponent_index = static_cast<std::uint32_t>(prog.exact_exponents.size());
          prog.exact_exponents.push_back(pool.get_node_clone(exp));
          instr.small_exponent = small_integer_exponent(pool, exp);
        }
        return true;
      }
      case NodeKind::Func: {
        std::optional<PrimitiveF64> f = find_primitive_f64(pool.func_name(id));
        if (!f) {
          // Its value is never used: the whole program is flagged.
          prog.unsupported = true;
          // An empty sum stands in for the call, so the node still gets a slot and the walk can
          // finish its parents.
          instr.op = EvalOp::AddN;
          return append_run({}, instr);
        }
        instr.function = *f;
        if (args.size() == 1) {
          instr.op = EvalOp::Call1;
          instr.a = slot_of.at(args[0]);
          return true;
        }
        instr.op = EvalOp::CallN;
        return append_run(args, instr);
      }
      default:
        fatal("build_program: not a composite node");
    }
  }
};

}  // namespace

namespace {

// The program of every root over the inputs: one walk, one slot per distinct node, so a node
// shared between roots is computed once. The slots of the roots are appended to `outputs`.
std::expected<std::optional<EvalProgram>, BudgetTimeError> build_program_of_roots(std::span<const ExprId> roots,
                                                                                  std::span<const ExprId> inputs,
                                                                                  const ExprPool& pool,
                                                                                  std::vector<std::uint32_t>& outputs) {
  Builder b{pool, {}, {}};
  b.prog.n_inputs = inputs.size();
  if (inputs.size() > static_cast<std::size_t>(kMaxSlot) + 1) return std::optional<EvalProgram>();
  b.prog.initial_slots.assign(inputs.size(), 0.0);
  // Only Symbol inputs are bound, though others still occupy their slot. If a symbol is listed
  // twice, the later position wins. An input named "pi" is bound here and so is read as an input,
  // not as the constant.
  for (std::size_t j = 0; j < inputs.size(); ++j)
    if (pool.kind(inputs[j]) == NodeKind::Symbol) b.slot_of[inputs[j]] = static_cast<std::uint32_t>(j);

  detail::WalkCheckpoint checkpoint;
  struct Entry {
    ExprId id;
    bool expanded;
  };
  // Operands are finished before their parent through two visits: the first pushes the node again
  // as expanded, beneath its operands, and the second emits its instruction. For x + x*y with
  // inputs x and y in slots 0 and 1, the product gets slot 2 and the sum slot 3.
  std::vector<Entry> stack;
  for (const ExprId root : roots) {
    stack.push_back({root, false});
    while (!stack.empty()) {
      const Entry e = stack.back();
      stack.pop_back();
      if (!checkpoint.step()) return std::unexpected(checkpoint.take_stop());
      // A shared node may be pushed several times before it is finished; later entries end here,
      // as do bound inputs and roots already computed for an earlier root.
      if (b.slot_of.contains(e.id)) continue;
      if (e.expanded) {
        EvalInstr instr;
        if (!b.build_instr(e.id, instr)) return std::optional<EvalProgram>();
        // The result slot is taken after the operands have theirs and is fresh, so no instruction
        // overwrites an input, a constant or another result.
        const std::optional<std::uint32_t> dst = b.new_slot(0.0);
        if (!dst) return std::optional<EvalProgram>();
        instr.dst = *dst;
        b.slot_of[e.id] = *dst;
        b.prog.instrs.push_back(instr);
        continue;
      }
      std::optional<double> constant;
      switch (pool.kind(e.id)) {
        case NodeKind::Symbol:
          if (pool.symbol_name(e.id) == "pi") {
            constant = kPi;
          } else {
            // An unbound symbol does not end the build: the program is returned flagged, with a
            // NaN placeholder in the slot.
            b.prog.unsupported = true;
            constant = std::numeric_limits<double>::quiet_NaN();
          }
          break;
        case NodeKind::Integer:
        case NodeKind::Rational:
        case NodeKind::Float:
          constant = literal_to_f64(pool, e.id);
          break;
        case NodeKind::Add:
        case NodeKind::Mul:
        case NodeKind::Pow:
        case NodeKind::Func: {
          stack.push_back({e.id, true});
          const std::span<const ExprId> args = pool.args(e.id);
          // Pushed last to first so that the first operand is popped, and numbered, first.
          for (std::size_t i = args.size(); i-- > 0;) stack.push_back({args[i], false});
          break;
        }
        default:
          // Other node kinds give no program at all, unlike an unbound symbol or unknown function,
          // which gives a flagged one.
          return std::optional<EvalProgram>();
      }
      // Composite nodes leave constant empty here and get their slot on the expanded visit.
      if (constant) {
        const std::optional<std::uint32_t> slot = b.new_slot(*constant);
        if (!slot) return std::optional<EvalProgram>();
        b.slot_of[e.id] = *slot;
      }
    }
    outputs.push_back(b.slot_of.at(root));
  }
  return std::optional<EvalProgram>(std::move(b.prog));
}

}  // namespace

std::expected<std::optional<EvalProgram>, BudgetTimeError> build_program(ExprId root, std::span<const ExprId> inputs,
                                                                         const ExprPool& pool) {
  std::vector<std::uint32_t> outputs;
  auto r = build_program_of_roots(std::span<const ExprId>(&root, 1), inputs, pool, outputs);
  // outputs has an entry only when the build succeeded, so both levels of the result are tested
  // before front() is read.
  if (r && *r) (*r)->output_slot = outputs.front();
  return r;
}

std::expected<std::optional<VectorProgram>, BudgetTimeError> build_vector_program(std::span<const ExprId> roots,
                                                                                 std::span<const ExprId> inputs,
                                                                                 const ExprPool& pool) {
  VectorProgram out;
  auto r = build_program_of_roots(roots, inputs, pool, out.outputs);
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<VectorProgram>();
  out.program = std::move(**r);
  return std::optional<VectorProgram>(std::move(out));
}

namespace {

inline double power_of(const EvalProgram& p, const EvalInstr& in, double base, double exp) {
  // A small exponent is settled first and never reads the exponent's slot.
  if (in.small_exponent != kNoSmallExponent) return small_power(in.small_exponent, base);
  // The bound is 2^53, below which a double holds each integer and its parity exactly. The odd
  // exponent 2^53 + 1 rounds to the even 2^53, so pow alone would give (-1)^(2^53 + 1) the wrong
  // sign. A NaN exponent fails this comparison and also goes on to the large rule.
  if (std::fabs(exp) < 9007199254740992.0) return std::pow(base, exp);
  mpz_srcptr exact = in.exponent_index < p.exact_exponents.size()
                         ? exact_integer_exponent(p.exact_exponents[in.exponent_index])
                         : nullptr;
  return pow_f64_large_rule(base, exp, exact);
}

// Runs the instructions over the slots. A function without a value for its operands ends the
// run (false), or, with kNanOnAbsent, gives NaN to its node and the run goes on.
template <bool kNanOnAbsent>
bool run_program_instrs(const EvalProgram& p, double* s) {
  const std::uint32_t* args = p.args.data();
  for (const EvalInstr& in : p.instrs) {
    double v;
    switch (in.op) {
      case EvalOp::Add2:
        // Adding 0.0 first repeats AddN's start from zero, so both forms agree on signed zeros:
        // two operands of -0.0 give 0.0 here, where a direct sum would give -0.0.
        v = (s[in.a] + 0.0) + s[in.b];
        break;
      case EvalOp::AddN:
        v = 0.0;
        for (std::uint32_t i = 0; i < in.b; ++i) v = v + s[args[in.a + i]];
        break;
      case EvalOp::Mul2:
        v = s[in.a] * s[in.b];
        break;
      case EvalOp::MulN:
        // An empty product is 1.0, as an empty sum above is 0.0. Starting from 1.0 changes no
        // operand, so Mul2 needs no matching extra step.
        v = 1.0;
        for (std::uint32_t i = 0; i < in.b; ++i) v = v * s[args[in.a + i]];
        break;
      case EvalOp::Pow:
        v = power_of(p, in, s[in.a], s[in.b]);
        break;
      case EvalOp::Call1:
      case EvalOp::CallN: {
        std::optional<double> r;
        if (in.op == EvalOp::Call1) {
          const double x = s[in.a];
          // A function takes its operands as one contiguous span, but their slots may be
          // scattered, so they are gathered first: up to 8 on the stack, more on the heap.
          r = in.function(std::span<const double>(&x, 1));
        } else if (in.b <= 8) {
          std::array<double, 8> buf;
          for (std::uint32_t i = 0; i < in.b; ++i) buf[i] = s[args[in.a + i]];
          r = in.function(std::span<const double>(buf.data(), in.b));
        } else {
          std::vector<double> buf(in.b);
          for (std::uint32_t i = 0; i < in.b; ++i) buf[i] = s[args[in.a + i]];
          r = in.function(buf);
        }
        if (!r) {
          // Ending here leaves this result slot and the later ones with whatever they held before
          // the run.
          if constexpr (!kNanOnAbsent) return false;
          r = std::numeric_limits<double>::quiet_NaN();
        }
        v = *r;
        break;
      }
      default:
        fatal("program_run: unknown instruction");
    }
    s[in.dst] = v;
  }
  return true;
}

}  // namespace

std::optional<double> program_run(const EvalProgram& p, std::span<double> slots) {
  if (p.unsupported) return std::nullopt;
  // A run is as many units of work as it has instructions: a caller's loop of runs, however
  // short, is polled (budget/poll.hpp).
  WorkMeter meter;
  // The count is capped before the narrowing cast, and the added 1 makes a program without
  // instructions count as work too.
  meter.step(static_cast<std::uint32_t>(std::min<std::size_t>(p.instrs.size(), kPollUnits)) + 1);
  if (!run_program_instrs<false>(p, slots.data())) return std::nullopt;
  return slots[p.output_slot];
}

void program_fix_inputs(EvalProgram& p, std::span<const double> inputs, std::size_t n_varying) {
  // The first n_varying inputs stay open and the rest are fixed to the given values. A mismatched
  // count leaves the program unchanged.
  if (p.unsupported || inputs.size() != p.n_inputs || n_varying > p.n_inputs) return;
  // Work happens on a copy, so initial_slots is still intact if a poll stops the loop.
  std::vector<double> slots = p.initial_slots;
  std::copy(inputs.begin(), inputs.end(), slots.begin());
  // varies[s]: slot s depends on a varying input. Instructions come operands first.
  std::vector<char> varies(slots.size(), 0);
  for (std::size_t i = 0; i < n_varying; ++i) varies[i] = 1;
  // p.instrs is emptied so that p can serve below as a one-instruction program; its args and
  // exact_exponents stay in place, so the indices in the moved instructions remain valid.
  std::vector<EvalInstr> all = std::move(p.instrs), kept;
  // A poll that stops the loop below leaves the program with its instructions restored.
  struct Restore {
    EvalProgram& p;
    std::vector<EvalInstr>& all;
    bool armed = true;
    ~Restore() {
      if (armed) p.instrs = std::move(all);
    }
  } restore{p, all};
  kept.reserve(all.size());
  WorkMeter meter;
  for (const EvalInstr& in : all) {
    meter.step();
    bool v = false;
    switch (in.op) {
      case EvalOp::Add2:
      case EvalOp::Mul2:
      case EvalOp::Pow:
        v = varies[in.a] || varies[in.b];
        break;
      case EvalOp::Call1:
        v = varies[in.a];
        break;
      default:
        // A run without operands depends on nothing that varies, so its instruction is evaluated
        // once here.
        for (std::uint32_t i = 0; i < in.b && !v; ++i) v = varies[p.args[in.a + i]];
    }
    if (v) {
      // For x + y^2 with x varying and y fixed at 3, the power is computed once as 9 and only the
      // addition is kept, reading that 9 from its slot.
      varies[in.dst] = 1;
      kept.push_back(in);
      continue;
    }
    // The instruction alone, over the slots computed so far.
    p.instrs.assign(1, in);
    // A fixed call without a value would end each later program_run in the same way, so the whole
    // program is flagged. The guard then puts the full instruction list back.
    if (!run_program_instrs<false>(p, slots.data())) {
      p.unsupported = true;
      return;
    }
  }
  // Only the fixed inputs' values and the hoisted values enter initial_slots; the varying
  // inputs are written by each run.
  for (std::size_t s = n_varying; s < slots.size(); ++s)
    if (!varies[s]) p.initial_slots[s] = slots[s];
  // Disarmed only now that the loop is complete; otherwise the guard would overwrite the shortened
  // list with the full one.
  restore.armed = false;
  p.instrs = std::move(kept);
}

// Unlike program_run, an absent function value becomes NaN in its node, so outputs that do not
// depend on it are still computed. The caller's out must hold at least one element per output. A
// false return leaves out untouched.
bool vector_program_run(const VectorProgram& vp, std::span<double> slots, std::span<double> out) {
  if (vp.program.unsupported) return false;
  WorkMeter meter;
  meter.step(static_cast<std::uint32_t>(std::min<std::size_t>(vp.program.instrs.size(), kPollUnits)) + 1);
  run_program_instrs<true>(vp.program, slots.data());
  for (std::size_t k = 0; k < vp.outputs.size(); ++k) out[k] = slots[vp.outputs[k]];
  return true;
}

void program_run_batch(const EvalProgram& p, std::span<const double* const> columns, std::size_t column_length,
                       std::span<double> out, std::size_t row_offset) {
  // The offset is compared with the length before the subtraction, which would otherwise wrap.
  // There may be fewer columns than inputs: the remaining inputs keep their initial_slots values,
  // which suits a program whose trailing inputs were fixed.
  if (columns.size() > p.slot_count() || row_offset > column_length || out.size() > column_length - row_offset)
    fatal("program_run_batch: columns do not cover the rows");
  if (p.unsupported) {
    for (double& o : out) o = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  // One scratch array serves all rows. Each row rewrites its column inputs, constants are never
  // overwritten, and a result slot is written before it is read, so leftovers from a row that
  // ended early do no harm.
  std::vector<double> scratch = p.initial_slots;
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t j = 0; j < columns.size(); ++j) scratch[j] = columns[j][row_offset + i];
    // An absent value makes only its own row NaN, and the following rows still run.
    const std::optional<double> v = program_run(p, scratch);
    out[i] = v ? *v : std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace talvoro
