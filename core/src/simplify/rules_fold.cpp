// Constant folding and like-term collection, in exact GMP arithmetic. Floats are opaque
// operands: they are never folded and never serve as coefficients.
#include <algorithm>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "budget/poll.hpp"
#include "budget/release.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "simplify/engine.hpp"
#include "simplify/rule_fns.hpp"
#include "simplify/rule_support.hpp"

namespace talvoro::simp {

namespace {

// Evaluates exact arithmetic inside single expression nodes and merges like terms and like
// factors, handing the engine a one-step rewrite or nothing. const_fold dispatches on the node's
// kind to the fold helpers, while the two collectors split an operand into a key and a weight (a
// coefficient in a sum, an integer exponent in a product), add the weights per key and rebuild the
// node. Results are built in the shared expression pool, and a result with the input's own id
// counts as no rewrite. Long sums pass checkpoints as they are walked, and a stop there makes the
// rule decline and drops its partial work. Cancellations that involve infinities or a reciprocal
// of zero are declined or left out of the merge.
bool is_i_power(const ExprPool& pool, ExprId id) {
  if (is_imaginary_unit(pool, id)) return true;
  return pool.kind(id) == NodeKind::Pow && is_imaginary_unit(pool, pool.pow_base(id)) &&
         pool.kind(pool.pow_exp(id)) == NodeKind::Integer;
}

// n mod 4 in 0..3 for any GMP integer.
unsigned mod4(mpz_srcptr n) { return static_cast<unsigned>(mpz_fdiv_ui(n, 4)); }

ExprId minus_i(const ExprPool& pool) { return mul(pool, {int_node(pool, -1), imaginary_unit(pool)}); }

std::optional<ExprId> fold_add(ExprId id, const ExprPool& pool) {
  const auto args = pool.args(id);
  std::size_t numbers = 0;
  for (ExprId a : args) numbers += is_exact_number(pool, a);
  // A single number beside other operands is already the folded form. Declining here keeps the
  // rule from rewriting its own output again and again.
  if (numbers < 2) return std::nullopt;
  BigRat sum;
  IdList others;
  others.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ExprId a = args[i];
    if (!fold_operand_checkpoint(i)) return std::nullopt;
    if (is_exact_number(pool, a)) {
      if (pool.kind(a) == NodeKind::Integer) {
        BigRat v;
        mpq_set_z(v.get(), pool.integer(a).mpz());
        mpq_add(sum.get(), sum.get(), v.get());
      } else {
        mpq_add(sum.get(), sum.get(), pool.rational(a).get());
      }
    } else {
      others.push_back(a);
    }
  }
  if (others.empty()) return rational_node(pool, sum);
  // A sum that cancels to zero is dropped rather than kept as an operand: 1/2 + x + (-1/2) gives
  // just x, with no Add around it.
  if (sum.sign() == 0) return others.size() == 1 ? others[0] : add(pool, std::move(others));
  IdList out;
  out.reserve(others.size() + 1);
  out.push_back(rational_node(pool, sum));
  out.insert(out.end(), others.begin(), others.end());
  return add(pool, std::move(out));
}

// Multiplies the exact numbers into one rational and adds up the exponents of the imaginary unit
// in k, then turns k mod 4 into a sign and at most one i. For i·i·i·x, k is 3, so the product
// becomes -1 and the rest is x, i.
std::optional<ExprId> fold_mul(ExprId id, const ExprPool& pool) {
  const auto args = pool.args(id);
  std::size_t numbers = 0;
  std::size_t i_powers = 0;
  for (ExprId a : args) {
    numbers += is_exact_number(pool, a);
    i_powers += is_i_power(pool, a);
  }
  // One number next to one power of i is left alone. That is also the shape this function
  // produces, so (-1)·i is not folded again; a lone i^n is handled by fold_pow.
  if (numbers < 2 && i_powers < 2) return std::nullopt;
  BigRat product = BigRat::from_i64(1);
  BigInt k;
  IdList rest;
  rest.reserve(args.size());
  for (ExprId a : args) {
    if (pool.kind(a) == NodeKind::Integer) {
      BigRat v;
      mpq_set_z(v.get(), pool.integer(a).mpz());
      mpq_mul(product.get(), product.get(), v.get());
    } else if (pool.kind(a) == NodeKind::Rational) {
      mpq_mul(product.get(), product.get(), pool.rational(a).get());
    } else if (is_imaginary_unit(pool, a)) {
      // A bare i counts as exponent 1. Exponents are summed as GMP integers, so huge or negative
      // ones neither overflow nor need a case of their own.
      mpz_add_ui(k.get(), k.get(), 1);
    } else if (is_i_power(pool, a)) {
      mpz_add(k.get(), k.get(), pool.integer(pool.pow_exp(a)).mpz());
    } else {
      rest.push_back(a);
    }
  }
  // The floor remainder lies in 0..3 for negative k too: i^(-1) has k = -1, remainder 3, which
  // gives -i.
  switch (mod4(k.get())) {
    case 1: rest.push_back(imaginary_unit(pool)); break;
    case 2: mpq_neg(product.get(), product.get()); break;
    case 3: mpq_neg(product.get(), product.get()); rest.push_back(imaginary_unit(pool)); break;
    default: break;
  }
  // Zero absorbs the other factors only if none of them is a reciprocal of zero or contains a
  // non-finite value, since 0·∞ has no definite value. Otherwise the whole fold is declined.
  if (product.sign() == 0) {
    for (ExprId r : rest)
      if (is_zero_reciprocal(pool, r) || pool.has_non_finite(r)) return std::nullopt;
    return int_node(pool, 0);
  }
  if (rest.empty()) return rational_node(pool, product);
  if (product.is_one()) return rest.size() == 1 ? rest[0] : mul(pool, std::move(rest));
  IdList out;
  out.reserve(rest.size() + 1);
  out.push_back(rational_node(pool, product));
  out.insert(out.end(), rest.begin(), rest.end());
  return mul(pool, std::move(out));
}

// Tries the cases in order and returns at the first that applies. Each case builds one step, so a
// nested power or product may need further visits by the rules.
std::optional<ExprId> fold_pow(ExprId id, const ExprPool& pool) {
  const ExprId b = pool.pow_base(id);
  const ExprId n = pool.pow_exp(id);
  const bool n_int = pool.kind(n) == NodeKind::Integer;
  // 1. Powers of the imaginary unit.
  if (n_int && is_imaginary_unit(pool, b)) {
    switch (mod4(pool.integer(n).mpz())) {
      case 0: return int_node(pool, 1);
      case 1: return imaginary_unit(pool);
      case 2: return int_node(pool, -1);
      default: return minus_i(pool);
    }
  }
  // 2. 1^q.
  if (is_one_int(pool, b) && is_exact_number(pool, n)) return int_node(pool, 1);
  // 3. ((-1)·r)^(2k) = r^(2k).
  if (n_int && pool.kind(b) == NodeKind::Mul) {
    const IntRef nv = pool.integer(n);
    // Zero is excluded here so that a zero exponent is not treated as an even power. Parity is
    // read from the machine integer when there is one, and from GMP otherwise.
    const bool even_nonzero = !nv.is_zero() && (nv.is_small() ? nv.small_value() % 2 == 0 : mpz_even_p(nv.mpz()));
    if (even_nonzero) {
      const auto f = pool.args(b);
      for (std::size_t i = 0; i < f.size(); ++i) {
        // Only the first factor -1 is removed, which is sound because (-1)^(2k) = 1: ((-1)·x)^4
        // becomes x^4.
        if (!is_minus_one_int(pool, f[i])) continue;
        IdList rest(f.begin(), f.end());
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
        const ExprId nb = rest.empty() ? int_node(pool, 1) : rest.size() == 1 ? rest[0] : mul(pool, std::move(rest));
        return pow(pool, nb, n);
      }
    }
  }
  // 4. (x^m)^n = x^(m·n) for integers m, n.
  if (n_int && pool.kind(b) == NodeKind::Pow && pool.kind(pool.pow_exp(b)) == NodeKind::Integer) {
    BigInt mn;
    mpz_mul(mn.get(), pool.integer(pool.pow_exp(b)).mpz(), pool.integer(n).mpz());
    return pow(pool, pool.pow_base(b), integer_to_expr(pool, std::move(mn)));
  }
  // 5. (c·r)^n = c^n · r^n for an integer coefficient |c| >= 2.
  if (n_int && pool.kind(b) == NodeKind::Mul) {
    CoefficientSplit s = split_numeric_coefficient(pool, b, false);
    // A base with nothing left beside its number is not split. The bound |c| >= 2 leaves out 0 and
    // ±1, so (2·x)^3 becomes 2^3·x^3 while ((-1)·x)^3 stays whole.
    if (s.coefficient && !is_one_int(pool, s.rest)) {
      if (const BigInt* c = std::get_if<BigInt>(&*s.coefficient); c != nullptr && mpz_cmpabs_ui(c->get(), 2) >= 0) {
        const ExprId cn = pow(pool, integer_to_expr(pool, *c), n);
        return mul(pool, {cn, pow(pool, s.rest, n)});
      }
    }
  }
  // 6. q^n for an exact q and an integer n.
  if (n_int && is_exact_number(pool, b)) {
    const BigRat q = exact_value(pool, b);
    const IntRef nv = pool.integer(n);
    if (q.is_one()) return int_node(pool, 1);
    // Bases 1 and -1 are settled before the size guard, because their powers need no more than the
    // exponent's parity, however large the exponent is.
    if (mpq_cmp_si(q.get(), -1, 1) == 0) {
      const bool even = nv.is_small() ? nv.small_value() % 2 == 0 : mpz_even_p(nv.mpz());
      return int_node(pool, even ? 1 : -1);
    }
    // A negative power of zero would divide by zero, so the expression is left as it stands.
    if (q.sign() == 0 && nv.sign() < 0) return std::nullopt;
    BigInt nn = nv.to_bigint();
    // The guard must come before the conversion below: it bounds the result's size and also
    // ensures that the exponent fits the 32 bits assumed there.
    if (!pow_size_guard(q, nn)) return std::nullopt;
    // mpz_get_ui ignores the sign, so e is the magnitude; the sign of the exponent is looked at
    // again when the result is built.
    const unsigned long e = mpz_get_ui(nn.get());  // |n| < 2^32 here
    BigInt num = q.numerator();
    BigInt den = q.denominator();
    mpz_abs(num.get(), num.get());
    const bool negative = q.sign() < 0 && (e % 2 == 1);
    mpz_pow_ui(num.get(), num.get(), e);
    mpz_pow_ui(den.get(), den.get(), e);
    if (negative) mpz_neg(num.get(), num.get());
    if (nv.sign() >= 0) return rational_to_expr(pool, BigRat(num, den));
    return rational_to_expr(pool, BigRat(den, num));
  }
  return std::nullopt;
}

bool fold_name(std::string_view n, std::initializer_list<std::string_view> names) {
  for (std::string_view m : names)
    if (n == m) return true;
  return false;
}

// Folds one-argument functions at the few points where the value is exact, such as ln(1) = 0 or
// cos(0) = 1. An argument that is a float is not matched as an exact number, so it stays symbolic.
std::optional<ExprId> fold_func(ExprId id, const ExprPool& pool) {
  const auto args = pool.args(id);
  if (args.size() != 1) return std::nullopt;
  const std::string_view name = pool.func_name(id);
  // A cheap filter before the string comparisons: the names matched below run from two letters
  // ("re") to nine ("conjugate"). A longer or shorter name added below needs these bounds widened.
  if (name.size() < 2 || name.size() > 9) return std::nullopt;
  const ExprId a = args[0];
  const bool exact = is_exact_number(pool, a);
  if (name == "re" && exact) return a;
  if (name == "im" && exact) return int_node(pool, 0);
  if (fold_name(name, {"ln", "log"}) && is_one_int(pool, a)) return int_node(pool, 0);
  if (fold_name(name, {"exp", "cos", "cosh"}) && is_zero_int(pool, a)) return int_node(pool, 1);
  if (fold_name(name, {"sin", "tan", "sinh", "atan", "asin"}) && is_zero_int(pool, a)) return int_node(pool, 0);
  if (name == "arg") {
    const ExprId half_pi = mul(pool, {rational_to_expr(pool, BigRat::from_i64(1, 2)), pi_symbol(pool)});
    if (is_imaginary_unit(pool, a)) return half_pi;
    // Recognises -i as a product of exactly two factors in either order and gives -π/2.
    if (pool.kind(a) == NodeKind::Mul && pool.arity(a) == 2) {
      const auto f = pool.args(a);
      if ((is_minus_one_int(pool, f[0]) && is_imaginary_unit(pool, f[1])) ||
          (is_minus_one_int(pool, f[1]) && is_imaginary_unit(pool, f[0])))
        return mul(pool, {int_node(pool, -1), half_pi});
    }
    // Only positive numbers have argument 0 here. Zero and negative numbers fall through and stay
    // unevaluated.
    if (exact && exact_value(pool, a).sign() > 0) return int_node(pool, 0);
    if (pool.kind(a) == NodeKind::Symbol && pool.symbol_domain(a) == Domain::Positive) return int_node(pool, 0);
    return std::nullopt;
  }
  if (name == "conjugate") {
    if (is_imaginary_unit(pool, a)) return minus_i(pool);
    if (exact) return a;
    // Conjugation undoes itself, so conjugate(conjugate(y)) becomes y.
    if (auto y = func1(pool, a, "conjugate")) return *y;
  }
  return std::nullopt;
}

// An exact coefficient: a machine integer while it fits, a GMP rational otherwise, or the value
// of a number node of the pool, read in place. Most sums collect small integer coefficients; they
// then cost no GMP allocation. A term with one large number among its factors lends that number:
// a sum of tens of thousands of terms with coefficients of thousands of bits then copies none of
// them, and has none to free when the rule ends (freeing them took longer than a checkpoint's
// interval).
struct Coef {
  // Holds the value only while big is empty and lent is 0; after a switch to big it keeps a stale
  // number that must not be read.
  std::int64_t small = 1;
  std::optional<BigRat> big;
  ExprId lent = 0;  // an Integer or Rational node whose value this is, when not 0

  // The representations are checked in the order lent, big, small, since a lent coefficient still
  // carries the placeholder 1 in small.
  int sign(const ExprPool& pool) const {
    if (lent != 0)
      return pool.kind(lent) == NodeKind::Integer ? pool.integer(lent).sign() : pool.rational(lent).sign();
    return big ? big->sign() : (small > 0) - (small < 0);
  }
  // Adds o to this value. Two machine integers stay on the fast path unless the sum overflows;
  // then, or when either side is large, this side is turned into a rational first. The operand o
  // is only read, so a number it borrows from the pool is not copied into a separate rational.
  void add(const ExprPool& pool, const Coef& o) {
    if (!big && lent == 0 && !o.big && o.lent == 0) {
      // The sum goes to a temporary because the builtin stores a wrapped result on overflow, and
      // small must still hold the old value for own().
      std::int64_t r;
      if (!__builtin_add_overflow(small, o.small, &r)) {
        small = r;
        return;
      }
    }
    own(pool);
    // Adding an integer cannot introduce a common factor, so no reduction step is needed: 1/2 plus
    // 3 changes the numerator to 1 + 2·3 = 7 and gives 7/2.
    if (o.lent != 0 && pool.kind(o.lent) == NodeKind::Integer) {
      // a/b + z = (a + b·z)/b, in lowest terms as a/b is
      mpz_addmul(mpq_numref(big->get()), mpq_denref(big->get()), pool.integer(o.lent).mpz());
    } else if (o.lent != 0) {
      mpq_add(big->get(), big->get(), pool.rational(o.lent).get());
    } else if (o.big) {
      mpq_add(big->get(), big->get(), o.big->get());
    } else {
      const BigRat b = BigRat::from_i64(o.small);
      mpq_add(big->get(), big->get(), b.get());
    }
  }

 private:
  // The value as a rational of its own, to be added to.
  void own(const ExprPool& pool) {
    // Clearing lent is part of the conversion: sign() looks at it first and would otherwise keep
    // reporting the pool node's sign after additions to big.
    if (lent != 0) {
      if (pool.kind(lent) == NodeKind::Integer) big = BigRat(pool.integer(lent).to_bigint());
      else big = pool.rational(lent);
      lent = 0;
    } else if (!big) {
      big = BigRat::from_i64(small);
    }
  }
};

// One operand of a sum as coefficient times key: 3·x has key x, and a plain number has the integer
// 1 as its key, so that numbers merge with each other like any other terms.
struct Pair {
  Coef c;  // 1 when the term has no numeric factor
  ExprId key;
  // Tells a written coefficient from the implied 1. A term without one cannot have a zero
  // coefficient, so the scan for zeros skips it.
  bool has_c = false;
};

// Pairs of a vector this large or larger are freed on the release thread.
constexpr std::uint64_t kPairsReleaseLaterBytes = std::uint64_t{1} << 20;

// Uses capacity rather than size, since that is the memory actually held. Digits that GMP stores
// outside the pairs are not counted.
std::uint64_t pair_bytes(const std::vector<Pair>& pairs) noexcept {
  return static_cast<std::uint64_t>(pairs.capacity()) * sizeof(Pair);
}

// The slow path, for products whose numeric factors must really be multiplied in GMP. The
// coefficient is stored as a rational even when it is an integer.
Pair split_pair_general(const ExprPool& pool, ExprId t) {
  CoefficientSplit s = split_numeric_coefficient(pool, t, true);
  Pair p{Coef{}, s.rest, false};
  if (s.coefficient) {
    p.has_c = true;
    if (const BigInt* n = std::get_if<BigInt>(&*s.coefficient)) p.c.big = BigRat(*n);
    else p.c.big = std::get<BigRat>(*s.coefficient);
  }
  return p;
}

// The rest of a product without its numeric factors, as split_numeric_coefficient forms it.
ExprId product_rest(const ExprPool& pool, std::span<const ExprId> f, std::size_t numeric) {
  IdList rest;
  // numeric must be the exact count of Integer and Rational factors in f; a larger value could
  // make this unsigned subtraction wrap.
  rest.reserve(f.size() - numeric);
  for (ExprId a : f)
    if (pool.kind(a) != NodeKind::Integer && pool.kind(a) != NodeKind::Rational) rest.push_back(a);
  if (rest.empty()) return pool.intern_integer(std::int64_t{1});
  if (rest.size() == 1) return rest[0];
  return mul(pool, std::move(rest));
}

// The split of split_numeric_coefficient (rationals allowed), without GMP temporaries when the
// numeric factors are machine integers whose product fits, or when one number is the only
// numeric factor (it is lent, not copied).
Pair split_pair(const ExprPool& pool, ExprId t) {
  const NodeKind k = pool.kind(t);
  if (k == NodeKind::Integer) {
    const IntRef v = pool.integer(t);
    // The coefficient borrows the term's own node, and the 1 in small is a placeholder.
    if (!v.is_small()) return Pair{Coef{1, std::nullopt, t}, pool.intern_integer(std::int64_t{1}), true};
    return Pair{Coef{v.small_value(), std::nullopt}, pool.intern_integer(std::int64_t{1}), true};
  }
  if (k == NodeKind::Rational) return Pair{Coef{1, std::nullopt, t}, pool.intern_integer(std::int64_t{1}), true};
  if (k != NodeKind::Mul) return Pair{Coef{}, t, false};
  const auto f = pool.args(t);
  std::int64_t c = 1;
  std::size_t numeric = 0;
  ExprId large = 0;  // a numeric factor that is not a machine integer
  bool fits = true;
  for (ExprId a : f) {
    const NodeKind fk = pool.kind(a);
    if (fk != NodeKind::Integer && fk != NodeKind::Rational) continue;
    ++numeric;
    if (fk == NodeKind::Rational) {
      large = a;
      fits = false;
      continue;
    }
    const IntRef v = pool.integer(a);
    if (!v.is_small()) large = a;
    // On overflow c is left with a wrapped value. That does no harm because fits turns false for
    // good and c is then not used.
    if (!v.is_small() || __builtin_mul_overflow(c, v.small_value(), &c)) fits = false;
  }
  if (numeric == 0) return Pair{Coef{}, t, false};
  // With one numeric factor, fits can fail only because that factor is a rational or a large
  // integer, since multiplying by the initial 1 cannot overflow. So large is set here. For (1/2)·x
  // the node 1/2 is lent and the key is x.
  if (numeric == 1 && !fits) return Pair{Coef{1, std::nullopt, large}, product_rest(pool, f, numeric), true};
  if (!fits) return split_pair_general(pool, t);
  return Pair{Coef{c, std::nullopt}, product_rest(pool, f, numeric), true};
}

// Looks at the key itself and at its direct factors, not deeper. Used to refuse a cancellation
// such as 0^(-1) - 0^(-1).
bool key_has_zero_reciprocal(const ExprPool& pool, ExprId key) {
  if (is_zero_reciprocal(pool, key)) return true;
  if (pool.kind(key) != NodeKind::Mul) return false;
  for (ExprId f : pool.args(key))
    if (is_zero_reciprocal(pool, f)) return true;
  return false;
}

// Whether two pairs share a key; nothing when the walk stopped at a checkpoint. A sum of 10^5
// terms hashes every key, milliseconds of cache misses, so the walk is a checkpoint every 64.
std::optional<bool> has_repeated_key(const std::vector<Pair>& pairs) {
  // Short lists are sorted so that equal keys become neighbours, which avoids building a hash
  // table; they are also too short to need a checkpoint.
  if (pairs.size() <= 32) {
    std::vector<ExprId> keys;
    keys.reserve(pairs.size());
    for (const Pair& p : pairs) keys.push_back(p.key);
    sort_ids(keys);
    for (std::size_t i = 1; i < keys.size(); ++i)
      if (keys[i] == keys[i - 1]) return true;
    return false;
  }
  // Room is requested before the table is allocated, so that the budget can object before the
  // memory is taken.
  ensure_rule_room(pairs.size(), hash_table_bytes(pairs.size(), sizeof(ExprId)));
  absl::flat_hash_set<ExprId> seen;
  seen.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (!fold_operand_checkpoint(i)) return std::nullopt;
    // The first repeat settles the question, so the rest of the walk is skipped.
    if (!seen.insert(pairs[i].key).second) return true;
  }
  return false;
}

// Merges the coefficients of equal keys; nothing when nothing merges or merging is refused.
std::optional<IdList> collect_coefficients(const ExprPool& pool, const std::vector<Pair>& pairs) {
  bool zero_coeff = false;
  // Looks for a written zero coefficient first, because 0·x has to go even when its key occurs
  // once. Without one, a repeated key is needed for there to be any work.
  for (std::size_t i = 0; i < pairs.size() && !zero_coeff; ++i) {
    if (!fold_operand_checkpoint(i)) return std::nullopt;
    zero_coeff = pairs[i].has_c && pairs[i].c.sign(pool) == 0;
  }
  if (!zero_coeff) {
    const std::optional<bool> repeated = has_repeated_key(pairs);
    if (!repeated || !*repeated) return std::nullopt;
  }
  ensure_rule_room(pairs.size(), hash_table_bytes(pairs.size(), sizeof(std::pair<ExprId, std::size_t>)) +
                                     pairs.size() * (sizeof(ExprId) + sizeof(Coef) + sizeof(ExprId)));
  absl::flat_hash_map<ExprId, std::size_t> index;
  index.reserve(pairs.size());
  std::vector<ExprId> order;
  std::vector<Coef> sums;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (!fold_operand_checkpoint(i)) return std::nullopt;
    const Pair& p = pairs[i];
    // index maps a key to its slot in order and sums, two vectors that grow together. Output
    // therefore follows the first appearance of each key, not the hash table's order: 2·x + y +
    // 3·x gives slots x: 5, y: 1.
    auto [it, fresh] = index.try_emplace(p.key, order.size());
    if (fresh) {
      order.push_back(p.key);
      // A new slot starts from 0, not from Coef's default of 1, because the term's own coefficient
      // is added just below.
      sums.push_back(Coef{0, std::nullopt});
    }
    sums[it->second].add(pool, p.c);
  }
  bool any_zero = false;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (sums[i].sign(pool) != 0) continue;
    any_zero = true;
    // One key that would vanish although it contains a reciprocal of zero refuses the whole
    // collection, including merges of unrelated keys.
    if (key_has_zero_reciprocal(pool, order[i])) return std::nullopt;
  }
  if (!any_zero && order.size() >= pairs.size()) return std::nullopt;
  IdList out;
  out.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    // (each term interns its coefficient, thousands of bits of it in a long power's expansion)
    if (!fold_operand_checkpoint(i)) return std::nullopt;
    const Coef& c = sums[i];
    // Sums that cancelled are left out, so the list can come back empty; build_sum turns that into
    // 0. The sums here hold no lent value, as add() either stays in small or converts to big.
    if (c.sign(pool) == 0) continue;
    if (!c.big && c.small == 1) out.push_back(order[i]);
    else if (!c.big && is_one_int(pool, order[i])) out.push_back(pool.intern_integer(c.small));
    else if (!c.big) out.push_back(mul(pool, {pool.intern_integer(c.small), order[i]}));
    else out.push_back(scale_term(pool, *c.big, order[i]));
  }
  return out;
}

// Accepts lists of any length, because the constructor is called just for two or more terms: x +
// (-1)·x collects to nothing and becomes 0.
ExprId build_sum(const ExprPool& pool, IdList terms) {
  if (terms.empty()) return int_node(pool, 0);
  if (terms.size() == 1) return terms[0];
  return add(pool, std::move(terms));
}

}  // namespace

// Tells whether q^n is small enough to compute: |n| times the bit length of the larger of
// numerator and denominator may be at most 65536. For q = 10, which has 4 bits, that allows |n| up
// to 16384. The sign of n does not matter, as inverting only swaps the two parts.
bool pow_size_guard(const BigRat& q, const BigInt& n) {
  if (mpz_cmpabs_ui(n.get(), 0xFFFFFFFFul) > 0) return false;  // |n| >= 2^32
  const std::uint64_t bits =
      std::max(mpz_sizeinbase(mpq_numref(q.get()), 2), mpz_sizeinbase(mpq_denref(q.get()), 2));
  BigInt abs_n = n;
  mpz_abs(abs_n.get(), abs_n.get());
  return static_cast<std::uint64_t>(mpz_get_ui(abs_n.get())) * bits <= 65536u;
}

MaybeRewrite const_fold(ExprId id, const ExprPool& pool) {
  std::optional<ExprId> r;
  switch (pool.kind(id)) {
    case NodeKind::Rational: {
      const BigRat& q = pool.rational(id);
      // A rational node whose denominator is 1 is replaced by an Integer node, the form that the
      // integer tests elsewhere in these rules look for.
      if (q.is_integer()) r = integer_to_expr(pool, q.numerator());
      break;
    }
    case NodeKind::Add: r = fold_add(id, pool); break;
    case NodeKind::Mul: r = fold_mul(id, pool); break;
    case NodeKind::Pow: r = fold_pow(id, pool); break;
    case NodeKind::Func: r = fold_func(id, pool); break;
    default: break;
  }
  // A helper may hand back the very node it was given; reporting that as a step would let the
  // engine repeat it without progress.
  if (!r || *r == id) return std::nullopt;
  return one_step("const_fold", id, *r);
}

// Rewrites sqrt(n) for a positive perfect square of at most 64 bits; other arguments, zero
// included, are left alone. The root comes from integer Newton iteration, with no floating-point
// rounding.
MaybeRewrite sqrt_integer(ExprId id, const ExprPool& pool) {
  const auto a = func1(pool, id, "sqrt");
  if (!a || pool.kind(*a) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(*a);
  if (v.sign() <= 0) return std::nullopt;
  std::uint64_t n;
  if (v.is_small()) {
    n = static_cast<std::uint64_t>(v.small_value());
  } else {
    if (mpz_sizeinbase(v.mpz(), 2) > 64) return std::nullopt;
    n = static_cast<std::uint64_t>(mpz_get_ui(v.mpz()));
  }
  std::uint64_t h = n;
  // Starts at half of n rounded up, written so that it cannot overflow, and the estimates fall
  // until they stop decreasing. For n = 9 they go 5, 3, 3 and h ends at 3; for n = 2, h ends at 1,
  // and since 1·1 is not 2 the rule declines.
  std::uint64_t l = n - n / 2;
  while (l < h) {
    h = l;
    l = (h + n / h) / 2;
  }
  // h is the rounded-down root, so squaring it decides whether n was a perfect square. The 128-bit
  // product cannot wrap.
  if (static_cast<unsigned __int128>(h) * h != n) return std::nullopt;
  return one_step("sqrt_integer", id, pool.intern_integer(static_cast<std::int64_t>(h)));
}

MaybeRewrite collect_add_terms(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Add) return std::nullopt;
  const auto args = pool.args(id);
  if (args.size() < 2) return std::nullopt;
  // With a non-finite operand two vectors of pairs are alive at once, all and pairs, hence the
  // doubled request.
  ensure_rule_room(args.size(), args.size() * sizeof(Pair) * (pool.has_non_finite(id) ? 2 : 1));
  std::vector<Pair> pairs;
  // The pairs of a sum of 10^5 terms take milliseconds to free (megabytes, and a rational for
  // every coefficient that was not lent): the release thread frees them, so that neither a
  // rewrite nor a stop waits for it.
  ReleaseWhenLarge pairs_at_exit(pairs, kPairsReleaseLaterBytes, pair_bytes);
  pairs.reserve(args.size());
  IdList withheld;
  // The operands are in id order, so equal terms sit side by side: each run is split once.
  // Splitting a product interns a new one: a unit of the work meter per factor, so that a sum of
  // long products polls the budget between its checkpoints too (the stop ends the rule).
  WorkMeter meter;
  auto split_all = [&](std::vector<Pair>& out) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      meter.step(1 + static_cast<std::uint32_t>(pool.args(args[i]).size()));
      if (!fold_operand_checkpoint(i)) return false;
      // Copies the previous pair instead of splitting again. out stays parallel to args, one pair
      // per operand, which the withholding loop below depends on.
      if (i > 0 && args[i] == args[i - 1]) out.push_back(out.back());
      else out.push_back(split_pair(pool, args[i]));
    }
    return true;
  };
  if (!pool.has_non_finite(id)) {
    if (!split_all(pairs)) return std::nullopt;
  } else {
    // ∞ − ∞ is never cancelled: a non-finite key seen with both signs is left alone.
    std::vector<Pair> all;
    ReleaseWhenLarge all_at_exit(all, kPairsReleaseLaterBytes, pair_bytes);
    all.reserve(args.size());
    if (!split_all(all)) return std::nullopt;
    // Records the coefficient's sign per non-finite key. 2·∞ + 3·∞ agrees and may merge to 5·∞,
    // while ∞ + (-1)·∞ conflicts. A zero coefficient also counts as a conflict, and once a key is
    // marked 0 it stays so, because a later sign of ±1 differs from 0.
    absl::flat_hash_map<ExprId, int> sign_of;  // 0 marks a conflicting key
    for (const Pair& p : all) {
      if (!pool.has_non_finite(p.key)) continue;
      const int s = p.has_c ? p.c.sign(pool) : 1;
      auto [it, fresh] = sign_of.try_emplace(p.key, s);
      if (s == 0) it->second = 0;
      else if (!fresh && it->second != s) it->second = 0;
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
      auto it = sign_of.find(all[i].key);
      // The original operand is withheld, not the split pair, so it returns to the sum unchanged.
      if (it != sign_of.end() && it->second == 0) withheld.push_back(args[i]);
      else pairs.push_back(std::move(all[i]));
    }
  }
  auto collected = collect_coefficients(pool, pairs);
  if (!collected) return std::nullopt;
  collected->insert(collected->end(), withheld.begin(), withheld.end());
  const ExprId r = build_sum(pool, std::move(*collected));
  if (r == id) return std::nullopt;
  return one_step("collect_add_terms", id, r);
}

MaybeRewrite collect_mul_factors(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Mul) return std::nullopt;
  const auto args = pool.args(id);
  if (args.size() < 2) return std::nullopt;
  // Only integer exponents are split off. In x^(1/2)·x^(1/2) the base is the whole power x^(1/2),
  // and the factors merge to (x^(1/2))^2.
  auto base_of = [&](ExprId f) {
    if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer) return pool.pow_base(f);
    return f;
  };
  // Pre-test: a zeroth power, or two factors with one base.
  bool candidate = false;
  for (ExprId f : args)
    if (pool.kind(f) == NodeKind::Pow && is_zero_int(pool, pool.pow_exp(f))) candidate = true;
  if (!candidate) {
    std::vector<ExprId> bases;
    bases.reserve(args.size());
    for (ExprId f : args) bases.push_back(base_of(f));
    // Sorting is just for this test and ignores the order of factors, so a non-commutative product
    // can pass it and still be declined when the merge finds no equal neighbours.
    sort_ids(bases);
    for (std::size_t i = 1; i < bases.size() && !candidate; ++i) candidate = bases[i] == bases[i - 1];
  }
  if (!candidate) return std::nullopt;

  struct Factor {
    BigInt e;
    ExprId base;
    ExprId original;
  };
  std::vector<Factor> pairs;
  pairs.reserve(args.size());
  for (ExprId f : args) {
    if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer)
      pairs.push_back({pool.integer(pool.pow_exp(f)).to_bigint(), pool.pow_base(f), f});
    else
      pairs.push_back({BigInt(1), f, f});
  }
  // A negative power of zero must not be merged away: 0^2·0^(-1) would turn into 0^1 and hide the
  // division by zero.
  for (const Factor& p : pairs)
    if (is_zero_int(pool, p.base) && p.e.sign() < 0) return std::nullopt;

  const bool commutative = pool.is_commutative(id);
  IdList withheld;
  if (pool.has_non_finite(id)) {
    // The same bookkeeping as for sums, with the exponent's sign in place of the coefficient's:
    // ∞·∞^(-1) conflicts and must not become 1.
    absl::flat_hash_map<ExprId, int> sign_of;
    for (const Factor& p : pairs) {
      if (!pool.has_non_finite(p.base)) continue;
      const int s = p.e.sign();
      auto [it, fresh] = sign_of.try_emplace(p.base, s);
      if (s == 0) it->second = 0;
      else if (!fresh && it->second != s) it->second = 0;
    }
    bool conflict = false;
    for (const auto& [b, s] : sign_of) conflict |= s == 0;
    if (conflict) {
      // Withheld factors are put back at the end of the product, which would change its value if
      // the order of factors matters.
      if (!commutative) return std::nullopt;
      std::vector<Factor> kept;
      for (Factor& p : pairs) {
        auto it = sign_of.find(p.base);
        if (it != sign_of.end() && it->second == 0) withheld.push_back(p.original);
        else kept.push_back(std::move(p));
      }
      pairs = std::move(kept);
      if (pairs.size() < 2) return std::nullopt;
    }
  }

  std::vector<ExprId> order;
  std::vector<BigInt> exps;
  // Factors may be grouped across the whole product: x^2·y·x gives x: 3 and y: 1. A rewrite needs
  // a group that shrank the list or an exponent that came to 0.
  if (commutative) {
    absl::flat_hash_map<ExprId, std::size_t> index;
    for (const Factor& p : pairs) {
      auto [it, fresh] = index.try_emplace(p.base, order.size());
      if (fresh) {
        order.push_back(p.base);
        exps.emplace_back();
      }
      mpz_add(exps[it->second].get(), exps[it->second].get(), p.e.get());
    }
    bool zero = false;
    for (const BigInt& e : exps) zero |= e.sign() == 0;
    if (!zero && order.size() >= pairs.size()) return std::nullopt;
  } else {
    bool merged = false;
    for (const Factor& p : pairs) {
      // Without commutativity just direct neighbours merge: A·A·B becomes A^2·B, while A·B·A
      // stays. In B·A·A^(-1)·B the middle cancels, but the two B have separate slots, so joining
      // them takes another application.
      if (!order.empty() && order.back() == p.base) {
        mpz_add(exps.back().get(), exps.back().get(), p.e.get());
        merged = true;
      } else {
        order.push_back(p.base);
        exps.push_back(p.e);
      }
    }
    bool zero = false;
    for (const BigInt& e : exps) zero |= e.sign() == 0;
    if (!merged && !zero) return std::nullopt;
  }

  IdList out;
  std::vector<Fact> conditions;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const BigInt& e = exps[i];
    if (e.sign() == 0) {
      // The factors of this base cancelled: b^0 = 1 needs b ≠ 0, as pow_zero records.
      Fact f{FactKind::NonZero, Domain::Real, order[i]};
      // In the non-commutative case one base can hold several slots, so the same condition could
      // otherwise be recorded twice.
      if (std::find(conditions.begin(), conditions.end(), f) == conditions.end()) conditions.push_back(f);
      continue;
    }
    if (mpz_cmp_ui(e.get(), 1) == 0) out.push_back(order[i]);
    else out.push_back(pow(pool, order[i], integer_to_expr(pool, e)));
  }
  out.insert(out.end(), withheld.begin(), withheld.end());
  ExprId r;
  // When all factors cancel, the product is 1, with the conditions gathered above attached to the
  // step.
  if (out.empty()) r = int_node(pool, 1);
  else if (out.size() == 1) r = out[0];
  else r = mul(pool, std::move(out));
  if (r == id) return std::nullopt;
  return one_step("collect_mul_factors", id, r, std::move(conditions));
}

}  // namespace talvoro::simp
