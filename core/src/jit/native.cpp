#include "jit/native.hpp"

#include <cstring>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <asmjit/x86.h>
#include <fmt/format.h>

#include "kernel/fatal.hpp"
#include "kernel/node_debug.hpp"
#include "kernel/pool.hpp"
#include "jit/shims.hpp"
#include "numeric/eval_common.hpp"
#include "numeric/eval_f64.hpp"
#include "numeric/f64_rules.hpp"

namespace talvoro {

namespace aj = asmjit;
namespace x86 = asmjit::x86;

std::string JitError::message() const {
  switch (kind_) {
    case Kind::UnsupportedNode: return "unsupported expression node: " + text_;
    case Kind::CompileFailed: return "JIT compilation failed: " + text_;
    case Kind::InitFailed: return "asmjit initialisation failed: " + text_;
    default: return "JIT not available: " + text_;
  }
}

namespace {

// One runtime for the process, never destroyed: code of compiled functions that outlive the
// interpreter's shutdown must stay releasable.
aj::JitRuntime& jit_runtime() {
  static aj::JitRuntime* rt = new aj::JitRuntime();
  return *rt;
}

}  // namespace

JitModule::~JitModule() { release(); }

const void* JitModule::code() const {
  if (code_ == nullptr) fatal("JIT module used after it was freed");
  return code_;
}

void JitModule::release() noexcept {
  if (code_ != nullptr) {
    jit_runtime().release(code_);
    code_ = nullptr;
  }
}

bool JitModule::contains(const void* address) const noexcept {
  const auto* a = static_cast<const unsigned char*>(address);
  const auto* b = static_cast<const unsigned char*>(code_);
  return code_ != nullptr && a >= b && a < b + size_;
}

namespace {

class FirstError : public aj::ErrorHandler {
 public:
  aj::Error error = aj::kErrorOk;
  std::string text;
  void handleError(aj::Error err, const char* message, aj::BaseEmitter*) override {
    if (error == aj::kErrorOk) {
      error = err;
      text = message != nullptr ? message : "";
    }
  }
};

// A lowered value: a constant (kept as a number until an operation needs it) or a register.
struct Val {
  bool is_const = false;
  double c = 0.0;
  x86::Vec reg;
};

// The lowering of the expression into one function body, for `lanes` points at a time (1: the
// scalar forms).
// The entry labels of the shims' trampolines. Packed code in ymm registers leaves their upper
// halves dirty, and the C library's routines run legacy SSE code, which then pays a state
// transition on every instruction (twenty times the cost of the call, as measured here); the
// trampoline clears the upper halves (vzeroupper) and jumps to the shim. The caller has saved
// every live vector register before the call, so nothing is lost.
struct Trampolines {
  std::vector<std::pair<const void*, aj::Label>> entries;
  aj::Label get(x86::Compiler& cc, const void* address) {
    for (const auto& [a, l] : entries)
      if (a == address) return l;
    entries.emplace_back(address, cc.newLabel());
    return entries.back().second;
  }
  void emit(x86::Compiler& cc) const {
    for (const auto& [a, l] : entries) {
      cc.bind(l);
      cc.vzeroupper();
      cc.jmp(aj::Imm(reinterpret_cast<std::uint64_t>(a)));
    }
  }
};

class Lowering {
 public:
  Lowering(x86::Compiler& cc, const ExprPool& pool, int lanes, bool vex, bool sse41, Trampolines& trampolines)
      : cc_(cc), pool_(pool), lanes_(lanes), vex_(vex), sse41_(sse41), trampolines_(trampolines) {
    if (lanes_ > 1) {
      slot_a_ = cc_.newStack(32, 32);
      slot_b_ = cc_.newStack(32, 32);
      slot_out_ = cc_.newStack(32, 32);
    }
  }

  void set(ExprId id, x86::Vec reg) { vals_[id] = Val{false, 0.0, reg}; }
  bool has(ExprId id) const { return vals_.contains(id); }

  // Loads `lanes` consecutive doubles from `m` into a new register.
  x86::Vec load(const x86::Mem& m) {
    x86::Vec r = new_vec();
    emit_load(r, m);
    return r;
  }
  void store(const x86::Mem& m, const Val& v) {
    const x86::Vec r = reg_of(v);
    if (lanes_ == 1) cc_.emit(vex_ ? x86::Inst::kIdVmovsd : x86::Inst::kIdMovsd, m, r);
    else cc_.emit(vex_ ? x86::Inst::kIdVmovupd : x86::Inst::kIdMovupd, m, r);
  }
  x86::Vec reg_of(const Val& v) {
    if (!v.is_const) return v.reg;
    return load(const_mem(v.c));
  }


  // Lowers the expression below `root`, depth first: a sum or product takes each operand into
  // its accumulator as soon as the operand is lowered, so an operand's value lives no longer
  // than it must (the register allocator's work grows with the values live at once). The
  // operations and their order are those of each node; only their interleaving across nodes
  // differs from a plain post-order. The first failure is returned.
  std::optional<JitError> lower_root(ExprId root, detail::WalkCheckpoint& checkpoint) {
    struct Frame {
      ExprId id;
      std::uint32_t next;
      std::optional<Val> acc;
    };
    std::vector<Frame> stack{{root, 0, std::nullopt}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      const ExprId id = f.id;
      if (f.next == 0) {
        if (vals_.contains(id)) {
          stack.pop_back();
          continue;
        }
        if (!checkpoint.step())
          return JitError(JitError::Kind::CompileFailed, "stopped: " + checkpoint.take_stop().message());
      }
      const NodeKind k = pool_.kind(id);
      if (k == NodeKind::Add || k == NodeKind::Mul) {
        const std::span<const ExprId> args = pool_.args(id);
        const Op op = k == NodeKind::Add ? Op::Add : Op::Mul;
        const double identity = k == NodeKind::Add ? 0.0 : 1.0;
        if (f.next > 0) {
          // The first step adds the operand to 0.0 (or multiplies it by 1.0); both operations
          // commute exactly, so the operand goes first and the constant is read from memory.
          const Val c = vals_.at(args[f.next - 1]);
          f.acc = f.acc ? binop(op, *f.acc, c, true) : binop(op, c, Val{true, identity, {}});
        }
        if (f.next < args.size()) {
          const ExprId c = args[f.next++];
          stack.push_back({c, 0, std::nullopt});
          continue;
        }
        vals_[id] = f.acc ? *f.acc : Val{true, identity, {}};
        stack.pop_back();
        continue;
      }
      if (k == NodeKind::Pow || k == NodeKind::Func) {
        if (k == NodeKind::Func && f.next == 0) {
          if (auto e = func_refusal(id)) return e;
        }
        const std::span<const ExprId> args = pool_.args(id);
        if (f.next < args.size()) {
          const ExprId c = args[f.next++];
          stack.push_back({c, 0, std::nullopt});
          continue;
        }
      }
      if (std::optional<JitError> e = lower_node(id)) return e;
      stack.pop_back();
    }
    return std::nullopt;
  }

  std::optional<Val> value(ExprId id) const {
    auto it = vals_.find(id);
    if (it == vals_.end()) return std::nullopt;
    return it->second;
  }

 private:
  x86::Compiler& cc_;
  const ExprPool& pool_;
  int lanes_;
  bool vex_;
  bool sse41_;
  Trampolines& trampolines_;
  IdMap<Val> vals_;
  x86::Mem slot_a_, slot_b_, slot_out_;

  x86::Vec new_vec() {
    if (lanes_ == 1) return cc_.newXmmSd();
    if (lanes_ == 2) return cc_.newXmmPd();
    return cc_.newYmmPd();
  }

  void emit_load(const x86::Vec& r, const x86::Mem& m) {
    if (lanes_ == 1) cc_.emit(vex_ ? x86::Inst::kIdVmovsd : x86::Inst::kIdMovsd, r, m);
    else cc_.emit(vex_ ? x86::Inst::kIdVmovupd : x86::Inst::kIdMovupd, r, m);
  }

  // A constant of the lane width in the function's constant pool (16 bytes at least, so that
  // the 128-bit forms can read it).
  x86::Mem const_mem(double c) {
    std::uint64_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    return const_bits(bits);
  }
  x86::Mem const_bits(std::uint64_t bits) {
    std::uint64_t data[4] = {bits, bits, bits, bits};
    const int n = lanes_ < 2 ? 2 : lanes_;
    return cc_.newConst(aj::ConstPoolScope::kLocal, data, static_cast<std::size_t>(8 * n));
  }
  aj::Operand operand_of(const Val& v) {
    if (v.is_const) return const_mem(v.c);
    return v.reg;
  }


  enum class Op { Add, Mul, Div };

  // dst = a op b, a in a register first.
  // dst = a op b with a fresh destination, or, with `in_place`, into a's own register (an
  // accumulator that nothing else reads): one virtual register for a whole chain.
  Val binop(Op op, const Val& a, const Val& b, bool in_place = false) {
    const x86::Vec ra = reg_of(a);
    const aj::Operand ob = operand_of(b);
    const x86::Vec dst = in_place && !a.is_const ? ra : new_vec();
    const bool sd = lanes_ == 1;
    x86::Inst::Id id;
    switch (op) {
      case Op::Add: id = vex_ ? (sd ? x86::Inst::kIdVaddsd : x86::Inst::kIdVaddpd) : (sd ? x86::Inst::kIdAddsd : x86::Inst::kIdAddpd); break;
      case Op::Mul: id = vex_ ? (sd ? x86::Inst::kIdVmulsd : x86::Inst::kIdVmulpd) : (sd ? x86::Inst::kIdMulsd : x86::Inst::kIdMulpd); break;
      default: id = vex_ ? (sd ? x86::Inst::kIdVdivsd : x86::Inst::kIdVdivpd) : (sd ? x86::Inst::kIdDivsd : x86::Inst::kIdDivpd); break;
    }
    if (vex_) {
      cc_.emit(id, dst, ra, ob);
    } else {
      if (dst != ra) cc_.emit(x86::Inst::kIdMovapd, dst, ra);
      cc_.emit(id, dst, ob);
    }
    return Val{false, 0.0, dst};
  }

  Val unary_inline(x86::Inst::Id vex_sd, x86::Inst::Id vex_pd, x86::Inst::Id sse_sd, x86::Inst::Id sse_pd, const Val& a,
                   int imm = -1) {
    const x86::Vec ra = reg_of(a);
    const x86::Vec dst = new_vec();
    const bool sd = lanes_ == 1;
    if (vex_) {
      if (sd) {
        if (imm >= 0) cc_.emit(vex_sd, dst, ra, ra, aj::imm(imm));
        else cc_.emit(vex_sd, dst, ra, ra);
      } else {
        if (imm >= 0) cc_.emit(vex_pd, dst, ra, aj::imm(imm));
        else cc_.emit(vex_pd, dst, ra);
      }
    } else {
      if (imm >= 0) cc_.emit(sd ? sse_sd : sse_pd, dst, ra, aj::imm(imm));
      else cc_.emit(sd ? sse_sd : sse_pd, dst, ra);
    }
    return Val{false, 0.0, dst};
  }

  Val abs_of(const Val& a) {
    const x86::Vec ra = reg_of(a);
    const x86::Vec dst = new_vec();
    const x86::Mem mask = const_bits(0x7FFFFFFFFFFFFFFFull);
    if (vex_) {
      cc_.emit(x86::Inst::kIdVandpd, dst, ra, mask);
    } else {
      cc_.emit(x86::Inst::kIdMovapd, dst, ra);
      cc_.emit(x86::Inst::kIdAndpd, dst, mask);
    }
    return Val{false, 0.0, dst};
  }

  // A call of a shim on each lane: one call per point, the arguments and results passed
  // through stack slots in the packed forms.
  Val call(const void* address, int arity, const Val& a, const Val* b) {
    aj::FuncSignatureBuilder sig(aj::CallConvId::kHost);
    sig.setRetT<double>();
    sig.addArgT<double>();
    if (arity == 2) sig.addArgT<double>();
    const aj::Imm direct(reinterpret_cast<std::uint64_t>(address));
    // Only packed code leaves upper halves dirty: scalar VEX code clears the upper half of every
    // register it writes.
    const bool through_trampoline = vex_ && lanes_ > 1;
    const aj::Label trampoline = through_trampoline ? trampolines_.get(cc_, address) : aj::Label();
    auto invoke = [&](aj::InvokeNode** inv) {
      if (through_trampoline) cc_.invoke(inv, trampoline, sig);
      else cc_.invoke(inv, direct, sig);
    };
    if (lanes_ == 1) {
      const x86::Xmm ra = reg_of(a).as<x86::Xmm>();
      x86::Xmm rb;
      if (arity == 2) rb = reg_of(*b).as<x86::Xmm>();
      const x86::Xmm r = cc_.newXmmSd();
      aj::InvokeNode* inv = nullptr;
      invoke(&inv);
      inv->setArg(0, ra);
      if (arity == 2) inv->setArg(1, rb);
      inv->setRet(0, r);
      return Val{false, 0.0, r};
    }
    const x86::Inst::Id mov_pd = vex_ ? x86::Inst::kIdVmovupd : x86::Inst::kIdMovupd;
    const x86::Inst::Id mov_sd = vex_ ? x86::Inst::kIdVmovsd : x86::Inst::kIdMovsd;
    cc_.emit(mov_pd, slot_a_, reg_of(a));
    if (arity == 2) cc_.emit(mov_pd, slot_b_, reg_of(*b));
    for (int k = 0; k < lanes_; ++k) {
      const x86::Xmm ta = cc_.newXmmSd();
      cc_.emit(mov_sd, ta, slot_a_.cloneAdjusted(8 * k));
      x86::Xmm tb;
      if (arity == 2) {
        tb = cc_.newXmmSd();
        cc_.emit(mov_sd, tb, slot_b_.cloneAdjusted(8 * k));
      }
      const x86::Xmm r = cc_.newXmmSd();
      aj::InvokeNode* inv = nullptr;
      invoke(&inv);
      inv->setArg(0, ta);
      if (arity == 2) inv->setArg(1, tb);
      inv->setRet(0, r);
      cc_.emit(mov_sd, slot_out_.cloneAdjusted(8 * k), r);
    }
    return Val{false, 0.0, load(slot_out_)};
  }

  std::optional<Val> child(ExprId id) const { return value(id); }

  // The refusal of a function that native code does not call: other than one argument, or a
  // name without a shim.
  std::optional<JitError> func_refusal(ExprId id) const {
    if (pool_.arity(id) != 1) return JitError(JitError::Kind::UnsupportedNode, fmt_node_debug(pool_, id));
    const std::string_view name = pool_.func_name(id);
    if (shim_index_of(name) < 0) return JitError(JitError::Kind::UnsupportedNode, fmt::format("function '{}'", name));
    return std::nullopt;
  }

  std::optional<JitError> lower_node(ExprId id) {
    const auto missing = [](const char* what) { return JitError(JitError::Kind::CompileFailed, what); };
    switch (pool_.kind(id)) {
      case NodeKind::Symbol:
        if (pool_.symbol_name(id) == "pi") {
          vals_[id] = Val{true, kPi, {}};
          return std::nullopt;
        }
        return JitError(JitError::Kind::UnsupportedNode, fmt::format("unbound symbol '{}'", pool_.symbol_name(id)));
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float:
        vals_[id] = Val{true, *literal_to_f64(pool_, id), {}};
        return std::nullopt;
      case NodeKind::Add:
      case NodeKind::Mul: {
        const bool add = pool_.kind(id) == NodeKind::Add;
        const std::span<const ExprId> args = pool_.args(id);
        std::optional<Val> acc;
        for (const ExprId c : args) {
          const std::optional<Val> v = child(c);
          if (!v) return missing(add ? "missing Add child" : "missing Mul child");
          // The first step adds the child to 0.0 (or multiplies it by 1.0); both operations
          // commute exactly, so the child goes first and the constant is read from memory.
          if (!acc) acc = binop(add ? Op::Add : Op::Mul, *v, Val{true, add ? 0.0 : 1.0, {}});
          else acc = binop(add ? Op::Add : Op::Mul, *acc, *v);
        }
        vals_[id] = acc ? *acc : Val{true, add ? 0.0 : 1.0, {}};
        return std::nullopt;
      }
      case NodeKind::Pow: {
        const std::optional<Val> b = child(pool_.pow_base(id));
        if (!b) return missing("missing Pow base");
        const std::optional<Val> e = child(pool_.pow_exp(id));
        if (!e) return missing("missing Pow exp");
        switch (small_integer_exponent(pool_, pool_.pow_exp(id))) {
          case -1: vals_[id] = binop(Op::Div, Val{true, 1.0, {}}, *b); break;
          case 0: vals_[id] = Val{true, 1.0, {}}; break;
          case 1: vals_[id] = *b; break;
          case 2: vals_[id] = binop(Op::Mul, *b, *b); break;
          case 3: vals_[id] = binop(Op::Mul, binop(Op::Mul, *b, *b), *b); break;
          default: vals_[id] = call(math_shims()[kPowShim].address, 2, *b, &*e); break;
        }
        return std::nullopt;
      }
      case NodeKind::Func: {
        const std::span<const ExprId> args = pool_.args(id);
        if (args.size() != 1) return JitError(JitError::Kind::UnsupportedNode, fmt_node_debug(pool_, id));
        const std::optional<Val> a = child(args[0]);
        if (!a) return missing("missing Func arg");
        const std::string_view name = pool_.func_name(id);
        const int shim = shim_index_of(name);
        if (shim < 0) return JitError(JitError::Kind::UnsupportedNode, fmt::format("function '{}'", name));
        if (name == "sqrt") {
          vals_[id] = unary_inline(x86::Inst::kIdVsqrtsd, x86::Inst::kIdVsqrtpd, x86::Inst::kIdSqrtsd,
                                   x86::Inst::kIdSqrtpd, *a);
        } else if (name == "abs") {
          vals_[id] = abs_of(*a);
        } else if ((name == "floor" || name == "ceil") && sse41_) {
          // Rounding mode 1 (down) or 2 (up), inexact exception suppressed.
          const int imm = (name == "floor" ? 1 : 2) | 8;
          vals_[id] = unary_inline(x86::Inst::kIdVroundsd, x86::Inst::kIdVroundpd, x86::Inst::kIdRoundsd,
                                   x86::Inst::kIdRoundpd, *a, imm);
        } else {
          vals_[id] = call(math_shims()[static_cast<std::size_t>(shim)].address, 1, *a, nullptr);
        }
        return std::nullopt;
      }
      default:
        return JitError(JitError::Kind::UnsupportedNode, fmt_node_debug(pool_, id));
    }
  }
};

// The position of every Symbol input that the expression reaches (the later of two equal
// inputs wins); other inputs are not read.
std::vector<std::pair<ExprId, std::size_t>> used_inputs(std::span<const ExprId> inputs, const IdList& order,
                                                        const ExprPool& pool) {
  IdMap<std::size_t> pos;
  for (std::size_t j = 0; j < inputs.size(); ++j)
    if (pool.kind(inputs[j]) == NodeKind::Symbol) pos[inputs[j]] = j;
  std::vector<std::pair<ExprId, std::size_t>> out;
  for (const ExprId id : order)
    if (auto it = pos.find(id); it != pos.end()) out.emplace_back(id, it->second);
  return out;
}

// Inputs up to this count are gathered into a row on the stack of the bulk entry, which then
// calls the scalar entry for the points it does not evaluate packed. The row is kept small (2 KiB)
// so that the entry runs on threads with small stacks too.
constexpr std::size_t kMaxRowInputs = 256;

// Whether the packed loop pays: packed arithmetic evaluates `lanes` points per instruction, but
// every call of a maths routine still runs once per point, with its argument taken out of and
// its result put back into the packed register around it, and every packed value live across a
// call is saved and restored at full width. Measured on sums of library calls and on call-rich
// DAGs of a few hundred nodes, one point at a time through the scalar entry is as fast or faster
// once there is a call per sixteen arithmetic operations, and it costs one lowering less to
// compile.
bool worth_packing(const IdList& order, const ExprPool& pool, bool sse41) {
  std::size_t arithmetic = 0;
  std::size_t calls = 0;
  for (const ExprId id : order) {
    switch (pool.kind(id)) {
      case NodeKind::Add:
      case NodeKind::Mul:
        arithmetic += pool.arity(id);
        break;
      case NodeKind::Pow:
        if (small_integer_exponent(pool, pool.pow_exp(id)) != kNoSmallExponent) ++arithmetic;
        else ++calls;
        break;
      case NodeKind::Func: {
        const std::string_view name = pool.func_name(id);
        if (name == "sqrt" || name == "abs" || ((name == "floor" || name == "ceil") && sse41)) ++arithmetic;
        else ++calls;
        break;
      }
      default:
        break;
    }
  }
  return calls == 0 || arithmetic >= 16 * calls;
}

// Functions that use VEX encodings save and clear the upper register halves on exit.
void enable_avx(aj::FuncNode* fn, bool vex) {
  if (!vex) return;
  fn->frame().setAvxEnabled();
  fn->frame().setAvxCleanup();
}

// Finalises the compiler's functions and places the code in the runtime; `base` is its start.
std::optional<JitError> place_code(x86::Compiler& cc, aj::CodeHolder& code, const FirstError& errors, void*& base) {
  if (cc.finalize() != aj::kErrorOk || errors.error != aj::kErrorOk)
    return JitError(JitError::Kind::CompileFailed, errors.text.empty() ? "finalize" : errors.text);
  if (const aj::Error err = jit_runtime().add(&base, &code); err != aj::kErrorOk)
    return JitError(JitError::Kind::CompileFailed, aj::DebugUtils::errorAsString(err));
  return std::nullopt;
}

}  // namespace

std::expected<NativeCode, JitError> jit_compile(ExprId root, std::span<const ExprId> inputs, const ExprPool& pool,
                                                const JitDebugOptions& debug) {
  if (aj::Environment::host().arch() != aj::Arch::kX64)
    return std::unexpected(JitError(JitError::Kind::InitFailed, "the host is not x86-64"));
  const aj::CpuFeatures::X86& cpu = aj::CpuInfo::host().features().x86();
  const bool vex = debug.lanes != 2 && cpu.hasAVX();
  const bool sse41 = cpu.hasSSE4_1();
  const int lanes = vex ? 4 : 2;

  auto order = topo_order(root, pool);
  if (!order) return std::unexpected(JitError(JitError::Kind::CompileFailed, "stopped: " + order.error().message()));
  const auto used = used_inputs(inputs, *order, pool);
  const std::size_t n_inputs_total = inputs.size();
  const bool packed = debug.bulk_mode == 1 || (debug.bulk_mode == 0 && worth_packing(*order, pool, sse41));

  aj::JitRuntime& rt = jit_runtime();
  aj::CodeHolder code;
  FirstError errors;
  code.init(rt.environment());
  code.setErrorHandler(&errors);
  aj::StringLogger logger;
  if (debug.listing != nullptr) code.setLogger(&logger);
  x86::Compiler cc(&code);
  detail::WalkCheckpoint checkpoint;
  Trampolines trampolines;

  // talvoro_eval
  aj::FuncNode* scalar_fn =
      cc.addFunc(aj::FuncSignatureT<double, const double*, std::int64_t>(aj::CallConvId::kHost));
  enable_avx(scalar_fn, vex);
  {
    const x86::Gp base = cc.newIntPtr();
    const x86::Gp count = cc.newInt64();
    scalar_fn->setArg(0, base);
    scalar_fn->setArg(1, count);
    Lowering lw(cc, pool, 1, vex, sse41, trampolines);
    for (const auto& [id, j] : used) lw.set(id, lw.load(x86::ptr(base, static_cast<std::int32_t>(8 * j))));
    if (auto e = lw.lower_root(root, checkpoint)) return std::unexpected(*e);
    const std::optional<Val> r = lw.value(root);
    if (!r) return std::unexpected(JitError(JitError::Kind::CompileFailed, "root node not emitted"));
    cc.ret(lw.reg_of(*r));
  }
  cc.endFunc();

  // talvoro_eval_bulk
  aj::FuncNode* bulk_fn = cc.addFunc(aj::FuncSignatureT<void, const double* const*, std::int64_t, double*, std::int64_t>(
      aj::CallConvId::kHost));
  enable_avx(bulk_fn, vex);
  {
    const x86::Gp cols = cc.newIntPtr();
    const x86::Gp n_inputs = cc.newInt64();
    const x86::Gp out = cc.newIntPtr();
    const x86::Gp n = cc.newInt64();
    bulk_fn->setArg(0, cols);
    bulk_fn->setArg(1, n_inputs);
    bulk_fn->setArg(2, out);
    bulk_fn->setArg(3, n);
    std::vector<x86::Gp> col(used.size());
    for (std::size_t u = 0; u < used.size(); ++u) {
      col[u] = cc.newIntPtr();
      cc.mov(col[u], x86::ptr(cols, static_cast<std::int32_t>(8 * used[u].second)));
    }
    const x86::Gp i = cc.newInt64();
    cc.xor_(i, i);
    // One point by a call of talvoro_eval on a row gathered on the stack: the row holds input j
    // at position j, as the scalar entry reads it.
    const bool rows = n_inputs_total <= kMaxRowInputs;
    const x86::Mem row = rows ? cc.newStack(static_cast<std::uint32_t>(8 * std::max<std::size_t>(n_inputs_total, 1)), 16)
                              : x86::Mem();
    auto point_by_call = [&]() {
      for (std::size_t u = 0; u < used.size(); ++u) {
        const x86::Xmm v = cc.newXmmSd();
        cc.emit(vex ? x86::Inst::kIdVmovsd : x86::Inst::kIdMovsd, v, x86::ptr(col[u], i, 3));
        cc.emit(vex ? x86::Inst::kIdVmovsd : x86::Inst::kIdMovsd, row.cloneAdjusted(static_cast<std::int64_t>(8 * used[u].second)), v);
      }
      const x86::Gp row_ptr = cc.newIntPtr();
      cc.lea(row_ptr, row);
      const x86::Gp count = cc.newInt64();
      cc.mov(count, static_cast<std::int64_t>(n_inputs_total));
      const x86::Xmm r = cc.newXmmSd();
      aj::InvokeNode* inv = nullptr;
      cc.invoke(&inv, scalar_fn->label(), aj::FuncSignatureT<double, const double*, std::int64_t>(aj::CallConvId::kHost));
      inv->setArg(0, row_ptr);
      inv->setArg(1, count);
      inv->setRet(0, r);
      cc.emit(vex ? x86::Inst::kIdVmovsd : x86::Inst::kIdMovsd, x86::ptr(out, i, 3), r);
    };
    // Points lanes at a time while i + lanes <= n, then one at a time.
    if (packed) {
      const x86::Gp last = cc.newInt64();
      cc.mov(last, n);
      cc.sub(last, lanes - 1);
      const aj::Label loop = cc.newLabel();
      const aj::Label done = cc.newLabel();
      cc.bind(loop);
      cc.cmp(i, last);
      cc.jge(done);
      Lowering lw(cc, pool, lanes, vex, sse41, trampolines);
      for (std::size_t u = 0; u < used.size(); ++u) lw.set(used[u].first, lw.load(x86::ptr(col[u], i, 3)));
      if (auto e = lw.lower_root(root, checkpoint)) return std::unexpected(*e);
      lw.store(x86::ptr(out, i, 3), *lw.value(root));
      cc.add(i, lanes);
      cc.jmp(loop);
      cc.bind(done);
      // No packed value is live past the loop: clear the upper halves before the scalar calls.
      if (vex) cc.vzeroupper();
    }
    {
      const aj::Label loop = cc.newLabel();
      const aj::Label done = cc.newLabel();
      cc.bind(loop);
      cc.cmp(i, n);
      cc.jge(done);
      if (rows) {
        point_by_call();
      } else {
        Lowering lw(cc, pool, 1, vex, sse41, trampolines);
        for (std::size_t u = 0; u < used.size(); ++u) lw.set(used[u].first, lw.load(x86::ptr(col[u], i, 3)));
        if (auto e = lw.lower_root(root, checkpoint)) return std::unexpected(*e);
        lw.store(x86::ptr(out, i, 3), *lw.value(root));
      }
      cc.inc(i);
      cc.jmp(loop);
      cc.bind(done);
    }
    cc.ret();
  }
  cc.endFunc();
  trampolines.emit(cc);

  void* base = nullptr;
  if (auto e = place_code(cc, code, errors, base)) return std::unexpected(*e);
  auto module = std::make_unique<JitModule>(base, code.codeSize());
  auto* bytes = static_cast<unsigned char*>(base);
  NativeCode nc;
  nc.scalar = reinterpret_cast<ScalarEntry>(bytes + code.labelOffsetFromBase(scalar_fn->label()));
  nc.bulk = reinterpret_cast<BulkEntry>(bytes + code.labelOffsetFromBase(bulk_fn->label()));
  nc.module = std::move(module);
  if (debug.listing != nullptr) debug.listing->assign(logger.data(), logger.dataSize());
  return nc;
}

std::expected<NativeVectorCode, JitError> jit_compile_vector(std::span<const ExprId> roots,
                                                             std::span<const ExprId> inputs, const ExprPool& pool) {
  if (aj::Environment::host().arch() != aj::Arch::kX64)
    return std::unexpected(JitError(JitError::Kind::InitFailed, "the host is not x86-64"));
  const aj::CpuFeatures::X86& cpu = aj::CpuInfo::host().features().x86();
  const bool vex = cpu.hasAVX();
  const bool sse41 = cpu.hasSSE4_1();

  // The nodes of all roots, each once, for the inputs they read.
  IdList order;
  absl::flat_hash_set<ExprId> seen;
  for (const ExprId root : roots) {
    auto o = topo_order(root, pool);
    if (!o) return std::unexpected(JitError(JitError::Kind::CompileFailed, "stopped: " + o.error().message()));
    for (const ExprId id : *o)
      if (seen.insert(id).second) order.push_back(id);
  }
  const auto used = used_inputs(inputs, order, pool);

  aj::JitRuntime& rt = jit_runtime();
  aj::CodeHolder code;
  FirstError errors;
  code.init(rt.environment());
  code.setErrorHandler(&errors);
  x86::Compiler cc(&code);
  detail::WalkCheckpoint checkpoint;
  Trampolines trampolines;

  aj::FuncNode* fn = cc.addFunc(aj::FuncSignatureT<void, const double*, double*>(aj::CallConvId::kHost));
  enable_avx(fn, vex);
  {
    const x86::Gp in = cc.newIntPtr();
    const x86::Gp out = cc.newIntPtr();
    fn->setArg(0, in);
    fn->setArg(1, out);
    Lowering lw(cc, pool, 1, vex, sse41, trampolines);
    for (const auto& [id, j] : used) lw.set(id, lw.load(x86::ptr(in, static_cast<std::int32_t>(8 * j))));
    for (std::size_t k = 0; k < roots.size(); ++k) {
      if (auto e = lw.lower_root(roots[k], checkpoint)) return std::unexpected(*e);
      const std::optional<Val> r = lw.value(roots[k]);
      if (!r) return std::unexpected(JitError(JitError::Kind::CompileFailed, "root node not emitted"));
      lw.store(x86::ptr(out, static_cast<std::int32_t>(8 * k)), *r);
    }
    cc.ret();
  }
  cc.endFunc();
  trampolines.emit(cc);

  void* base = nullptr;
  if (auto e = place_code(cc, code, errors, base)) return std::unexpected(*e);
  NativeVectorCode nc;
  nc.module = std::make_unique<JitModule>(base, code.codeSize());
  nc.entry = reinterpret_cast<VectorEntry>(static_cast<unsigned char*>(base) + code.labelOffsetFromBase(fn->label()));
  return nc;
}

}  // namespace talvoro
