// The BigInt sort: exact integers of any size, each a Value indexing the process-wide store.
// Bitwise operations are two's complement with unbounded sign extension; division and remainder
// truncate; shifts multiply by 2^k or divide rounding toward -infinity.
#include <fmt/format.h>

#include "extract.hpp"
#include "sort/bignum.hpp"
#include "sort/builtin.hpp"
#include "sort/primitive.hpp"
#include "termdag.hpp"
#include "typeinfo.hpp"

namespace talvoro::egraph {

// Gives the engine exact integer arithmetic on top of GMP. Registration ties operator names to
// functions over Values: operands are loaded from the store, GMP computes, and the result is
// interned, so equal results come back as the same Value. An empty optional means the primitive
// has no result for these arguments, while a negative shift count stops the engine. Extraction
// writes a number as a from-string call, which bigint_from_string parses back to the same Value.
InternedSymbol BigIntSort::name() const {
  static const InternedSymbol n("BigInt");
  return n;
}

// The decimal text becomes a string literal under from-string, so -12 is written (from-string
// "-12"), at cost 1 however long the number is.
std::optional<std::pair<Cost, TermId>> BigIntSort::extract_term(EGraph&, Value v, Extractor&, TermDag& dag) const {
  TermId text = dag.make_lit(Literal::string(InternedSymbol(bigint_load(v).to_string())));
  return std::pair<Cost, TermId>{1, dag.make_app(InternedSymbol("from-string"), {text})};
}

namespace {

using BigArgs = std::span<const Value>;
const BigInt& bigint_arg(BigArgs a, std::size_t i) { return bigint_load(a[i]); }

// Computes into a scratch number of the thread, whose limbs are reused from call to call, and
// stores a copy only when the result is new.
template <class F>
std::optional<Value> bigint_make(F&& f) {
  // On entry this still holds the previous result, so f must overwrite it and not read it first.
  thread_local BigInt scratch;
  f(scratch.get());
  return bigint_store_copy(scratch);
}

// A relation that holds yields unit and one that fails yields no result; the bool- variants below
// answer both cases with a bool.
std::optional<Value> bigint_test(bool holds) {
  if (holds) return kUnitValue;
  return std::nullopt;
}

// Only the sign of the result has meaning: mpz_cmp promises negative, zero or positive, not -1, 0
// or 1.
int bigint_cmp(BigArgs a) { return mpz_cmp(bigint_arg(a, 0).get(), bigint_arg(a, 1).get()); }

std::optional<Value> bigint_from_i64(BigArgs a) { return bigint_store(BigInt(i64_of(a[0]))); }
std::optional<Value> bigint_add(BigArgs a) {
  return bigint_make([&](mpz_ptr r) { mpz_add(r, bigint_arg(a, 0).get(), bigint_arg(a, 1).get()); });
}
std::optional<Value> bigint_sub(BigArgs a) {
  return bigint_make([&](mpz_ptr r) { mpz_sub(r, bigint_arg(a, 0).get(), bigint_arg(a, 1).get()); });
}
std::optional<Value> bigint_mul(BigArgs a) {
  return bigint_make([&](mpz_ptr r) { mpz_mul(r, bigint_arg(a, 0).get(), bigint_arg(a, 1).get()); });
}
std::optional<Value> bigint_div(BigArgs a) {
  // GMP faults on a zero divisor and would take the process down, so this test must come before
  // the call. Otherwise -7 / 2 gives -3.
  if (bigint_arg(a, 1).sign() == 0) return std::nullopt;
  return bigint_make([&](mpz_ptr r) { mpz_tdiv_q(r, bigint_arg(a, 0).get(), bigint_arg(a, 1).get()); });
}
std::optional<Value> bigint_rem(BigArgs a) {
  // The remainder takes the sign of the dividend, matching bigint_div: -7 % 2 is -1, since -3 * 2
  // + -1 = -7.
  if (bigint_arg(a, 1).sign() == 0) return std::nullopt;
  return bigint_make([&](mpz_ptr r) { mpz_tdiv_r(r, bigint_arg(a, 0).get(), bigint_arg(a, 1).get()); });
}
std::optional<Value> bigint_and(BigArgs a) {
  return bigint_make([&](mpz_ptr r) { mpz_and(r, bigint_arg(a, 0).get(), bigint_arg(a, 1).get()); });
}
std::optional<Value> bigint_or(BigArgs a) {
  return bigint_make([&](mpz_ptr r) { mpz_ior(r, bigint_arg(a, 0).get(), bigint_arg(a, 1).get()); });
}
std::optional<Value> bigint_xor(BigArgs a) {
  return bigint_make([&](mpz_ptr r) { mpz_xor(r, bigint_arg(a, 0).get(), bigint_arg(a, 1).get()); });
}
std::optional<Value> bigint_shl(BigArgs a) {
  int64_t k = i64_of(a[1]);
  // Tested before the zero shortcut, so even 0 shifted by -1 stops the engine.
  if (k < 0) engine_stop("attempt to shift left with negative");
  const BigInt& x = bigint_arg(a, 0);
  // Zero stays zero for every count, including counts above the limit; mpz_sizeinbase reports 1
  // bit for it, so the size test would refuse large ones.
  if (x.sign() == 0) return a[0];
  // A result beyond the bit limit gives no result instead of exhausting memory.
  uint64_t bits = mpz_sizeinbase(x.get(), 2);
  // A shift adds exactly k bits. With the limit at 16777216, shifting 1 (one bit) by 16777215
  // still passes, and by 16777216 gives no result.
  if (static_cast<uint64_t>(k) > kBigResultBitLimit || bits + static_cast<uint64_t>(k) > kBigResultBitLimit)
    return std::nullopt;
  return bigint_make([&](mpz_ptr r) { mpz_mul_2exp(r, x.get(), static_cast<mp_bitcnt_t>(k)); });
}
std::optional<Value> bigint_shr(BigArgs a) {
  int64_t k = i64_of(a[1]);
  if (k < 0) engine_stop("attempt to shift right with negative");
  // No size limit is needed because the result never outgrows the operand. Rounding down makes -5
  // >> 1 equal -3, and a huge count ends at 0 or, for negatives, at -1.
  return bigint_make([&](mpz_ptr r) { mpz_fdiv_q_2exp(r, bigint_arg(a, 0).get(), static_cast<mp_bitcnt_t>(k)); });
}
std::optional<Value> bigint_not(BigArgs a) {
  // The complement is -x - 1, so 5 becomes -6 and 0 becomes -1.
  return bigint_make([&](mpz_ptr r) { mpz_com(r, bigint_arg(a, 0).get()); });
}
std::optional<Value> bigint_bits(BigArgs a) {
  const BigInt& x = bigint_arg(a, 0);
  // Zero is special because mpz_sizeinbase returns 1 for it. The sign is ignored: 8 and -8 both
  // give 4.
  uint64_t bits = x.sign() == 0 ? 0 : mpz_sizeinbase(x.get(), 2);
  return bigint_make([&](mpz_ptr r) { mpz_set_ui(r, bits); });
}
std::optional<Value> bigint_lt(BigArgs a) { return bigint_test(bigint_cmp(a) < 0); }
std::optional<Value> bigint_gt(BigArgs a) { return bigint_test(bigint_cmp(a) > 0); }
std::optional<Value> bigint_le(BigArgs a) { return bigint_test(bigint_cmp(a) <= 0); }
std::optional<Value> bigint_ge(BigArgs a) { return bigint_test(bigint_cmp(a) >= 0); }
std::optional<Value> bigint_bool_eq(BigArgs a) { return bool_value(bigint_cmp(a) == 0); }
std::optional<Value> bigint_bool_lt(BigArgs a) { return bool_value(bigint_cmp(a) < 0); }
std::optional<Value> bigint_bool_gt(BigArgs a) { return bool_value(bigint_cmp(a) > 0); }
std::optional<Value> bigint_bool_le(BigArgs a) { return bool_value(bigint_cmp(a) <= 0); }
std::optional<Value> bigint_bool_ge(BigArgs a) { return bool_value(bigint_cmp(a) >= 0); }
// Returns one of the argument Values as it is, so nothing is computed or stored. On a tie both
// carry the same index, and the choice makes no difference.
std::optional<Value> bigint_min(BigArgs a) { return bigint_cmp(a) <= 0 ? a[0] : a[1]; }
std::optional<Value> bigint_max(BigArgs a) { return bigint_cmp(a) >= 0 ? a[0] : a[1]; }
std::optional<Value> bigint_to_string(BigArgs a) {
  return string_value(InternedSymbol(bigint_arg(a, 0).to_string()));
}
// An optional sign ("-" negates; one leading "+" is dropped), then a digit, then digits and
// underscores (which are ignored).
std::optional<Value> bigint_from_string(BigArgs a) {
  std::string_view t = string_of(a[0]).text();
  bool negative = false;
  if (!t.empty() && t[0] == '-') {
    negative = true;
    t.remove_prefix(1);
  } else if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
  }
  // Requiring a digit here refuses the empty text, a lone sign, a second sign and a leading
  // underscore.
  if (t.empty() || t[0] < '0' || t[0] > '9') return std::nullopt;
  // Rebuilds the text in the only form from_decimal accepts: "+1_000" becomes "1000" and "-1_0"
  // becomes "-10".
  std::string digits = negative ? "-" : "";
  for (char c : t) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return std::nullopt;
    digits += c;
  }
  auto x = BigInt::from_decimal(digits);
  if (!x) return std::nullopt;
  return bigint_store(std::move(*x));
}

}  // namespace

void BigIntSort::register_sort_primitives(const SortRef&, TypeEnvironment& env) const {
  SortRef z = env.sort_by_type<BigIntSort>();
  SortRef i = env.sort_by_type<I64Sort>();
  SortRef u = env.sort_by_type<UnitSort>();
  SortRef b = env.sort_by_type<BoolSort>();
  SortRef s = env.sort_by_type<StringSort>();
  // In each list the last sort is the result and those before it are the arguments. BigRat
  // registers many of the same names, so the sorts tell the overloads apart.
  auto fixed = [&](const char* name, std::vector<SortRef> sorts, PrimitiveFn fn) {
    register_primitive(env, std::make_shared<FixedPrimitive>(name, std::move(sorts), fn));
  };
  fixed("bigint", {i, z}, bigint_from_i64);
  fixed("+", {z, z, z}, bigint_add);
  fixed("-", {z, z, z}, bigint_sub);
  fixed("*", {z, z, z}, bigint_mul);
  fixed("/", {z, z, z}, bigint_div);
  fixed("%", {z, z, z}, bigint_rem);
  fixed("&", {z, z, z}, bigint_and);
  fixed("|", {z, z, z}, bigint_or);
  fixed("^", {z, z, z}, bigint_xor);
  // Shift counts are i64 while the shifted number and the result are BigInt; the functions read
  // a[1] with i64_of, so this order must match.
  fixed("<<", {z, i, z}, bigint_shl);
  fixed(">>", {z, i, z}, bigint_shr);
  fixed("not-Z", {z, z}, bigint_not);
  // The bit count comes back as a BigInt, not an i64.
  fixed("bits", {z, z}, bigint_bits);
  fixed("<", {z, z, u}, bigint_lt);
  fixed(">", {z, z, u}, bigint_gt);
  fixed("<=", {z, z, u}, bigint_le);
  fixed(">=", {z, z, u}, bigint_ge);
  fixed("bool-=", {z, z, b}, bigint_bool_eq);
  fixed("bool-<", {z, z, b}, bigint_bool_lt);
  fixed("bool->", {z, z, b}, bigint_bool_gt);
  fixed("bool-<=", {z, z, b}, bigint_bool_le);
  fixed("bool->=", {z, z, b}, bigint_bool_ge);
  fixed("min", {z, z, z}, bigint_min);
  fixed("max", {z, z, z}, bigint_max);
  fixed("to-string", {z, s}, bigint_to_string);
  fixed("from-string", {s, z}, bigint_from_string);
}

}  // namespace talvoro::egraph
