#include "ntheory/integer_split.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <unistd.h>

#include <flint/fmpz.h>
#include <flint/fmpz_factor.h>
#include <flint/mpn_extras.h>
#include <flint/qsieve.h>
#include <flint/ulong_extras.h>

#include "ntheory/gf2_block_lanczos.hpp"
#include "ntheory/primality_proof.hpp"

namespace talvoro {

namespace {

// ---------------------------------------------------------------------------------------------
// Elliptic-curve method
// ---------------------------------------------------------------------------------------------

// {bits, B1, curves}: the stage-one bound and the number of curves that find a prime factor of
// `bits` bits with probability about 1/3 (FLINT's tuning of its smooth-part search; the
// stage-two bound is 100·B1).
constexpr ulong kEcmTuning[][3] = {
    {0, 0, 0},           {2, 1, 1},           {4, 3, 1},           {6, 5, 1},           {8, 7, 1},
    {10, 9, 2},          {12, 11, 2},         {14, 13, 2},         {16, 15, 2},         {18, 17, 2},
    {20, 19, 5},         {22, 25, 8},         {24, 32, 10},        {26, 47, 11},        {28, 67, 13},
    {30, 102, 13},       {32, 126, 13},       {34, 207, 15},       {36, 293, 16},       {38, 415, 17},
    {40, 610, 18},       {42, 920, 18},       {44, 1270, 20},      {46, 1800, 20},      {48, 2650, 20},
    {50, 3850, 21},      {52, 5300, 22},      {54, 8500, 22},      {56, 10000, 26},     {58, 12000, 33},
    {60, 14000, 42},     {62, 15000, 57},     {64, 16500, 72},     {66, 18000, 87},     {68, 22000, 102},
    {70, 26000, 117},    {72, 30000, 131},    {74, 40000, 146},    {76, 50000, 161},    {78, 60000, 175},
    {80, 70000, 190},    {82, 80000, 205},    {84, 100000, 220},   {86, 140000, 240},   {88, 190000, 255},
    {90, 240000, 291},   {92, 280000, 318},   {94, 320000, 345},   {96, 370000, 372},   {98, 420000, 400},
    {100, 470000, 430}};

// Primorials 2, 2·3, 2·3·5, …: the giant step of stage two is the largest one below √B2.
constexpr ulong kPrimorials[] = {2ULL,
                                 6ULL,
                                 30ULL,
                                 210ULL,
                                 2310ULL,
                                 30030ULL,
                                 510510ULL,
                                 9699690ULL,
                                 223092870ULL,
                                 6469693230ULL,
                                 200560490130ULL,
                                 7420738134810ULL,
                                 304250263527210ULL,
                                 13082761331670030ULL,
                                 614889782588491410ULL};

// Primes of stage one per checkpoint, and giant steps of stage two per checkpoint.
constexpr ulong kStageOneChunk = 256;
constexpr ulong kStageTwoChunk = 16;

// The size in bits of the prime factors the elliptic curves look for in n: a third of n's size
// less 17 bits (beyond that the sieve is the faster way), at least 2 and at most 100.
slong ecm_bound_bits(const fmpz_t n) {
  const slong nbits = static_cast<slong>(fmpz_bits(n));
  return std::min<slong>(std::max<slong>(nbits / 3 - 17, 2), 100);
}

// The rows of the tuning table a search for factors of up to `bits` bits visits: the size
// searched grows by 6 bits per level.
std::vector<std::size_t> ecm_rows(slong bits) {
  std::vector<std::size_t> rows;
  if (bits < 16) return rows;
  const slong bits2 = (bits + 1) / 2;
  for (slong i = 9 + bits2 % 3; i <= bits2; i += 3) rows.push_back(static_cast<std::size_t>(i));
  return rows;
}

std::vector<std::size_t> ecm_schedule(const fmpz_t n) { return ecm_rows(ecm_bound_bits(n)); }

// Stage-two data for one pair of bounds: the giant step P (a primorial), the range
// mmin..mmax of giant-step multiples, and for each multiple m and odd j ≤ (P + 1)/2 prime to P
// whether m·P + j or m·P − j is prime; those are the pairs whose differences are multiplied.
struct StageTwoTables {
  ulong P = 0, mmin = 0, mmax = 0, maxj = 0;
  std::vector<unsigned char> coprime;
  std::vector<unsigned char> cells;
  std::vector<unsigned char*> rows;
};

std::expected<void, BudgetError> build_stage_two(StageTwoTables& t, ulong b1, ulong b2) {
  const ulong max_p = n_sqrt(b2);
  std::size_t j = 1;
  while (j < std::size(kPrimorials) && kPrimorials[j] < max_p) ++j;
  t.P = kPrimorials[j - 1];
  t.mmin = (b1 + t.P / 2) / t.P;
  t.mmax = ((b2 - t.P / 2) + t.P - 1) / t.P;
  t.maxj = (t.P + 1) / 2;
  const ulong mdiff = t.mmax - t.mmin + 1;
  if (auto room = check_allocation(mdiff * (t.maxj + 1 + sizeof(void*))); !room) return room;
  t.coprime.assign(t.maxj + 1, 0);
  for (ulong k = 1; k <= t.maxj; k += 2) t.coprime[k] = n_gcd(k, t.P) == 1;
  t.cells.assign(mdiff * (t.maxj + 1), 0);
  t.rows.resize(mdiff);
  for (ulong i = 0; i < mdiff; ++i) {
    if (i % 64 == 0) {
      if (auto c = ntheory_checkpoint(); !c) return c;
    }
    unsigned char* row = t.cells.data() + i * (t.maxj + 1);
    t.rows[i] = row;
    const ulong base = (i + t.mmin) * t.P;
    for (ulong k = 1; k <= t.maxj; k += 2) {
      if (!t.coprime[k]) continue;
      if (n_is_prime(base + k) || (base > k && n_is_prime(base - k))) row[k] = 1;
    }
  }
  return {};
}

// FLINT's ECM state (temporaries, the current point, the curve's (a + 2)/4, the modulus'
// inverse), released on every path.
struct EcmState {
  ecm_t e;
  explicit EcmState(ulong n_size) {
    flint_thread_guard();
    fmpz_factor_ecm_init(e, n_size);
  }
  ~EcmState() {
    e->GCD_table = nullptr;
    e->prime_table = nullptr;
    fmpz_factor_ecm_clear(e);
  }
  EcmState(const EcmState&) = delete;
  EcmState& operator=(const EcmState&) = delete;
};

// Whether the gcd g (gl limbs, of the normalised values) is a proper divisor: neither the
// normalised one nor n itself.
bool proper_gcd(const ulong* g, slong gl, const ulong* n, const ecm_s* e) {
  if (gl == 1 && g[0] == e->one[0]) return false;
  if (gl == static_cast<slong>(e->n_size) && mpn_cmp(g, n, static_cast<mp_size_t>(e->n_size)) == 0) return false;
  return gl > 0;
}

// Stage two from the point left by stage one: the product over prime pairs m·P ± j in
// (B1, B2] of x(mPQ)·z(jQ) − z(mPQ)·x(jQ), then its gcd with n. Returns the gcd's size in limbs
// when it is a proper divisor (written to f), else 0.
std::expected<slong, BudgetError> ecm_stage_two(ulong* f, const StageTwoTables& t, ulong* n, ecm_s* e) {
  const ulong sz = e->n_size;
  const ulong half = t.maxj >> 1;
  std::vector<ulong> buf(11 * sz, 0);
  ulong* qx = buf.data();
  ulong* qz = qx + sz;
  ulong* rx = qz + sz;
  ulong* rz = rx + sz;
  ulong* qdx = rz + sz;
  ulong* qdz = qdx + sz;
  ulong* q0x2 = qdz + sz;
  ulong* q0z2 = q0x2 + sz;
  ulong* a = q0z2 + sz;
  ulong* b = a + sz;
  ulong* g = b + sz;
  std::vector<ulong> arrx((half + 1) * sz, 0), arrz((half + 1) * sz, 0);
  g[0] = e->one[0];
  // Baby steps: arr[k] = (2k + 1)·Q0 for the odd multiples up to maxj.
  flint_mpn_copyi(arrx.data(), e->x, static_cast<slong>(sz));
  flint_mpn_copyi(arrz.data(), e->z, static_cast<slong>(sz));
  fmpz_factor_ecm_double(q0x2, q0z2, arrx.data(), arrz.data(), n, e);
  fmpz_factor_ecm_add(arrx.data() + sz, arrz.data() + sz, q0x2, q0z2, arrx.data(), arrz.data(), arrx.data(),
                      arrz.data(), n, e);
  for (ulong k = 2; k <= half; ++k) {
    if (k % 256 == 0) {
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    }
    fmpz_factor_ecm_add(arrx.data() + k * sz, arrz.data() + k * sz, arrx.data() + (k - 1) * sz,
                        arrz.data() + (k - 1) * sz, q0x2, q0z2, arrx.data() + (k - 2) * sz,
                        arrz.data() + (k - 2) * sz, n, e);
  }
  // Giant steps: Q = P·Q0, R = mmin·Q, with the difference Qd = R − Q for the addition chain.
  fmpz_factor_ecm_mul_montgomery_ladder(qx, qz, e->x, e->z, t.P, n, e);
  fmpz_factor_ecm_mul_montgomery_ladder(rx, rz, qx, qz, t.mmin, n, e);
  fmpz_factor_ecm_mul_montgomery_ladder(qdx, qdz, qx, qz, t.mmin - 1, n, e);
  const mp_size_t msz = static_cast<mp_size_t>(sz);
  for (ulong i = t.mmin; i <= t.mmax; ++i) {
    if ((i - t.mmin) % kStageTwoChunk == 0) {
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    }
    const unsigned char* row = t.rows[i - t.mmin];
    for (ulong k = 1; k <= t.maxj; k += 2) {
      if (row[k] != 1) continue;
      flint_mpn_mulmod_preinvn(a, rx, arrz.data() + (k >> 1) * sz, msz, n, e->ninv, e->normbits);
      flint_mpn_mulmod_preinvn(b, rz, arrx.data() + (k >> 1) * sz, msz, n, e->ninv, e->normbits);
      flint_mpn_submod_n(a, a, b, n, msz);
      flint_mpn_mulmod_preinvn(g, g, a, msz, n, e->ninv, e->normbits);
    }
    flint_mpn_copyi(a, rx, msz);
    flint_mpn_copyi(b, rz, msz);
    fmpz_factor_ecm_add(rx, rz, rx, rz, qx, qz, qdx, qdz, n, e);
    flint_mpn_copyi(qdx, a, msz);
    flint_mpn_copyi(qdz, b, msz);
  }
  mp_size_t gs = msz;
  MPN_NORM(g, gs);
  if (gs == 0) return 0;
  const slong gl = flint_mpn_gcd_full(f, n, msz, g, gs);
  return proper_gcd(f, gl, n, e) ? gl : 0;
}

// The curves of one tuning row on n: a proper factor, or 0.
std::expected<FlintInt, ArithmeticError> ecm_row(const fmpz_t n_in, std::size_t row, flint_rand_t state) {
  FlintInt found;
  if (row >= std::size(kEcmTuning) || !COEFF_IS_MPZ(*n_in) || fmpz_size(n_in) < 2) return found;
  const ulong b1 = kEcmTuning[row][1];
  const ulong b2 = 100 * b1;
  const ulong curves = kEcmTuning[row][2];
  const ulong n_size = fmpz_size(n_in);

  StageTwoTables tables;
  if (auto t = build_stage_two(tables, b1, b2); !t) return std::unexpected(t.error());

  EcmState state_guard(n_size);
  ecm_s* e = state_guard.e;
  // n shifted left so that its top limb is normalised; every residue is held shifted the same.
  std::vector<ulong> n(n_size);
  const mpz_ptr m = COEFF_TO_PTR(*n_in);
  e->normbits = flint_clz(m->_mp_d[n_size - 1]);
  if (e->normbits != 0)
    mpn_lshift(n.data(), m->_mp_d, static_cast<mp_size_t>(n_size), static_cast<unsigned>(e->normbits));
  else
    flint_mpn_copyi(n.data(), m->_mp_d, static_cast<slong>(n_size));
  flint_mpn_preinvn(e->ninv, n.data(), static_cast<mp_size_t>(n_size));
  e->one[0] = ulong(1) << e->normbits;
  e->GCD_table = tables.coprime.data();
  e->prime_table = tables.rows.data();

  const ulong num = n_prime_pi(b1);
  const ulong* primes = n_primes_arr_readonly(num);
  FlintInt sig, nm8;
  fmpz_sub_ui(nm8.get(), n_in, 8);
  std::vector<ulong> mpsig(n_size), fac(n_size + 1);
  for (ulong c = 0; c < curves; ++c) {
    if (auto k = ntheory_checkpoint(); !k) return std::unexpected(k.error());
    // Suyama's parametrisation by a random σ in [7, n − 2].
    fmpz_randm(sig.get(), state, nm8.get());
    fmpz_add_ui(sig.get(), sig.get(), 7);
    // σ < n, so σ shifted like n still fits in n's limbs.
    fmpz_get_ui_array(mpsig.data(), static_cast<slong>(n_size), sig.get());
    if (e->normbits != 0)
      mpn_lshift(mpsig.data(), mpsig.data(), static_cast<mp_size_t>(n_size), static_cast<unsigned>(e->normbits));
    slong gl = fmpz_factor_ecm_select_curve(fac.data(), mpsig.data(), n.data(), e);
    if (gl == -1) continue;  // a singular curve
    if (gl == 0) {
      // Stage one: Q0 ← p^⌊log_p B1⌋ · Q0 for every prime p ≤ B1, a chunk of primes at a time.
      // A point at infinity modulo n itself (z = 0) ends the curve without a factor.
      auto at_infinity = [&] {
        mp_size_t zs = static_cast<mp_size_t>(n_size);
        MPN_NORM(e->z, zs);
        return zs == 0;
      };
      bool lost = false;
      for (ulong i = 0; i < num && gl == 0 && !lost; i += kStageOneChunk) {
        if (auto k = ntheory_checkpoint(); !k) return std::unexpected(k.error());
        gl = fmpz_factor_ecm_stage_I(fac.data(), primes + i, std::min(kStageOneChunk, num - i), b1, n.data(), e);
        lost = gl == 0 && at_infinity();
      }
      if (gl == 0 && !lost) {
        auto two = ecm_stage_two(fac.data(), tables, n.data(), e);
        if (!two) return std::unexpected(two.error());
        gl = *two;
      }
    }
    if (gl <= 0) continue;
    // The gcd of normalised residues is 2^normbits times the gcd of the true ones (n is odd).
    mp_size_t fs = static_cast<mp_size_t>(gl);
    if (e->normbits != 0) mpn_rshift(fac.data(), fac.data(), fs, static_cast<unsigned>(e->normbits));
    MPN_NORM(fac.data(), fs);
    fmpz_set_ui_array(found.get(), fac.data(), fs);
    if (fmpz_cmp_ui(found.get(), 1) > 0 && fmpz_cmp(found.get(), n_in) < 0 && fmpz_divisible(n_in, found.get()))
      return found;
    fmpz_zero(found.get());
  }
  return found;
}

}  // namespace

std::size_t ecm_level_count(const fmpz_t n) { return ecm_schedule(n).size(); }

std::expected<FlintInt, ArithmeticError> ecm_level(const fmpz_t n, std::size_t level, flint_rand_t state) {
  const auto rows = ecm_schedule(n);
  if (level >= rows.size()) return FlintInt();
  return ecm_row(n, rows[level], state);
}

// ---------------------------------------------------------------------------------------------
// Quadratic sieve
// ---------------------------------------------------------------------------------------------

namespace {

// FLINT's sieve state and the file its relations are written to, released on every path
// (including a stop in the middle of sieving): the file is closed and removed.
class SieveState {
 public:
  qs_t qs;
  bool linalg_live = false;  // relation and matrix storage allocated
  bool poly_live = false;    // polynomial data (and the target A) allocated
  bool target_live = false;  // only the target A allocated (after a factor-base change)
  bool file_made = false;
  bool mutex_live = false;

  explicit SieveState(const fmpz_t n) {
    flint_thread_guard();
    const flint_bitcnt_t bits = fmpz_bits(n);
    std::size_t i = 1;
    for (; i < QS_TUNE_SIZE; ++i)
      if (qsieve_tune[i][0] > bits) break;
    --i;
    qsieve_init_with_tune(qs, n, qsieve_tune[i][1], static_cast<slong>(qsieve_tune[i][2]),
                          static_cast<slong>(qsieve_tune[i][3]), static_cast<slong>(qsieve_tune[i][4]),
                          qsieve_tune[i][5]);
    qs->siqs = nullptr;
    qs->num_handles = 0;
    qs->handles = nullptr;
    qs->matrix = nullptr;
    qs->Y_arr = nullptr;
  }
  ~SieveState() {
    if (qs->siqs != nullptr) std::fclose(reinterpret_cast<FILE*>(qs->siqs));
    if (file_made) std::remove(qs->fname);
#if FLINT_USES_PTHREAD
    if (mutex_live) pthread_mutex_destroy(&qs->mutex);
#endif
    if (poly_live)
      qsieve_poly_clear(qs);
    else if (target_live)
      fmpz_clear(qs->target_A);
    if (linalg_live) qsieve_linalg_clear(qs);
    qsieve_clear(qs);
  }
  SieveState(const SieveState&) = delete;
  SieveState& operator=(const SieveState&) = delete;
};

// The relations are kept in a file, as FLINT's sieve routines read and write them.
NumberTheoryError relation_file_error() {
  return NumberTheoryError::out_of_range("factorint: the quadratic sieve could not write its relation file in /tmp");
}

// Factors from the Knuth–Schroeppel search or the factor base: a small prime p dividing n.
std::vector<FlintInt> small_prime_split(const fmpz_t n, ulong p) {
  std::vector<FlintInt> out(2);
  fmpz_set_ui(out[0].get(), p);
  fmpz_divexact_ui(out[1].get(), n, p);
  return out;
}

// Refines {n} by the gcds found: every part that a gcd splits properly is replaced by the two
// pieces, so the parts keep n as their product.
std::vector<FlintInt> refine_by(const fmpz_t n, const std::vector<FlintInt>& divisors) {
  std::vector<FlintInt> parts(1);
  fmpz_set(parts[0].get(), n);
  FlintInt g, q;
  for (const FlintInt& d : divisors) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      fmpz_gcd(g.get(), parts[i].get(), d.get());
      if (fmpz_is_one(g.get()) || fmpz_equal(g.get(), parts[i].get())) continue;
      fmpz_divexact(q.get(), parts[i].get(), g.get());
      fmpz_swap(parts[i].get(), g.get());
      parts.push_back(q);
    }
  }
  return parts;
}

// Partial relations with the same large prime pair into full ones (the single-large-prime
// variation); FLINT's hash of the large primes.
// (a 32-bit product, so the index stays below 2^20).
constexpr std::uint32_t kHashMultiplier = 2654435761U;
ulong large_prime_hash(ulong p) { return static_cast<ulong>((static_cast<std::uint32_t>(p) * kHashMultiplier) >> 12); }

// The relations read back from the file, released on every path: entries of `read` with a
// large prime own their storage, full ones were moved into `merged` with the pairs combined.
struct RelationLists {
  std::vector<relation_t> read;
  std::vector<relation_t> merged;
  ~RelationLists() {
    for (relation_t& r : read) {
      if (r.lp == 1) continue;
      flint_free(r.small);
      flint_free(r.factor);
      fmpz_clear(r.Y);
    }
    for (relation_t& r : merged) {
      flint_free(r.small);
      flint_free(r.factor);
      fmpz_clear(r.Y);
    }
  }
};

// Reads the relations written so far, keeps the full ones and the partial ones whose large prime
// occurs at least twice, merges pairs, and once there are enough puts them into the matrix.
// Returns 1 when the matrix is ready, 0 when more relations are needed (the file is then open
// for appending), −1 when a large prime divides kn (it is left in qs->small_factor).
std::expected<int, ArithmeticError> process_relations(qs_s* qs) {
  qs->siqs = reinterpret_cast<FLINT_FILE*>(std::fopen(qs->fname, "rb"));
  if (qs->siqs == nullptr) return std::unexpected(relation_file_error());
  FILE* file = reinterpret_cast<FILE*>(qs->siqs);
  RelationLists lists;
  for (std::size_t count = 0;; ++count) {
    if (count % 1024 == 0) {
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    }
    slong write_size = 0;
    ulong prime = 0;
    if (std::fread(&write_size, sizeof(slong), 1, file) != 1) break;
    if (std::fread(&prime, sizeof(ulong), 1, file) != 1) return std::unexpected(relation_file_error());
    hash_t* entry = qsieve_get_table_entry(qs, prime);
    if (prime == 1 || entry->count >= 2) {
      lists.read.push_back(qsieve_parse_relation(qs));
      lists.read.back().lp = prime;
    } else {
      // Skip the rest of this record: its size counts the two words just read.
      const long rest = static_cast<long>(write_size) - static_cast<long>(sizeof(slong) + sizeof(ulong));
      if (rest < 0 || std::fseek(file, rest, SEEK_CUR) != 0) return std::unexpected(relation_file_error());
    }
  }
  std::fclose(file);
  qs->siqs = nullptr;

  // (The removal reports one relation for an empty list.)
  const slong distinct = lists.read.size() < 2 ? static_cast<slong>(lists.read.size())
                                                : qsieve_remove_duplicates(lists.read.data(), static_cast<slong>(lists.read.size()));
  // Entries past `distinct` were freed by the duplicate removal.
  lists.read.resize(static_cast<std::size_t>(distinct));
  for (slong v = 1; v <= qs->vertices; ++v) qs->hash_table[large_prime_hash(qs->table[v].prime)] = 0;
  qs->vertices = 0;
  lists.merged.reserve(lists.read.size());
  for (std::size_t i = 0; i < lists.read.size(); ++i) {
    if (i % 1024 == 0) {
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    }
    relation_t& r = lists.read[i];
    if (r.lp == 1) {
      lists.merged.push_back(r);
      continue;
    }
    hash_t* entry = qsieve_get_table_entry(qs, r.lp);
    if (entry->count == 0) {
      entry->count = i;
    } else {
      if (fmpz_fdiv_ui(qs->kn, r.lp) == 0) {
        qs->small_factor = r.lp;
        return -1;
      }
      lists.merged.push_back(qsieve_merge_relation(qs, r, lists.read[entry->count]));
    }
  }
  const slong needed = qs->num_primes + static_cast<slong>(qs->ks_primes) + qs->extra_rels;
  if (static_cast<slong>(lists.merged.size()) < needed) {
    qs->edges -= 100;
    qs->siqs = reinterpret_cast<FLINT_FILE*>(std::fopen(qs->fname, "ab"));
    if (qs->siqs == nullptr) return std::unexpected(relation_file_error());
    return 0;
  }
  if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
  std::qsort(lists.merged.data(), static_cast<std::size_t>(needed), sizeof(relation_t), qsieve_compare_relation);
  qsieve_insert_relation(qs, lists.merged.data(), needed);
  return 1;
}

}  // namespace

std::expected<std::vector<FlintInt>, ArithmeticError> quadratic_sieve_split(const fmpz_t n) {
  SieveState st(n);
  qs_s* qs = st.qs;
  FlintRandom rand_state;

  // A multiplier k making many small primes quadratic residues of kn.
  if (const ulong p = qsieve_knuth_schroeppel(qs); p != 0) return small_prime_split(n, p);
  fmpz_mul_ui(qs->kn, qs->n, qs->k);
  qs->bits = fmpz_bits(qs->kn);

  if (const ulong p = qsieve_primes_init(qs); p != 0) return small_prime_split(n, p);
  st.target_live = true;

  // The relation store: a hash table of 2^20 words, the relation buffer and the matrix.
  {
    const double per_relation = 64.0 + 16.0 * 60.0;
    const double bytes = 9.0 * 1048576.0 + 2.0 * per_relation * static_cast<double>(qs->num_primes + qs->ks_primes) +
                         static_cast<double>(qs->sieve_size);
    if (auto room = check_allocation(static_cast<std::uint64_t>(bytes)); !room) return std::unexpected(room.error());
  }
  qsieve_linalg_init(qs);
  st.linalg_live = true;

  std::vector<unsigned char> sieve(static_cast<std::size_t>(qs->sieve_size) + sizeof(ulong));
#if FLINT_USES_PTHREAD
  pthread_mutex_init(&qs->mutex, nullptr);
  st.mutex_live = true;
#endif
  std::strcpy(qs->fname, "/tmp/siqsXXXXXX");
  const int fd = mkstemp(qs->fname);
  if (fd == -1) return std::unexpected(relation_file_error());
  st.file_made = true;
  qs->siqs = reinterpret_cast<FLINT_FILE*>(fdopen(fd, "wb"));
  if (qs->siqs == nullptr) {
    ::close(fd);
    return std::unexpected(relation_file_error());
  }

  auto set_second_prime = [qs] {
    slong j = qs->small_primes;
    for (; j < qs->num_primes; ++j)
      if (qs->factor_base[j].p > BLOCK_SIZE) break;
    qs->second_prime = j;
  };
  set_second_prime();

  FlintInt x, y;
  while (true) {
    bool more_primes = false;
    if (qs->s != 0) {
      qsieve_reinit_A(qs);
    } else {
      const int ok = qsieve_init_A(qs);
      st.poly_live = true;
      st.target_live = false;
      if (!ok) more_primes = true;
    }
    while (!more_primes) {
      // Every polynomial B of the current A, one sieve and scan at a time.
      const slong iterations = slong(1) << (qs->s - 1);
      qs->index_j = 0;
      qsieve_init_poly_first(qs);
      for (slong j = 0; j < iterations; ++j) {
        if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
        if (j > 0) qsieve_init_poly_next(qs, j);
        qsieve_poly_copy(qs->poly, qs);
        if (qs->sieve_size < 2 * BLOCK_SIZE)
          qsieve_do_sieving(qs, sieve.data(), qs->poly);
        else
          qsieve_do_sieving2(qs, sieve.data(), qs->poly);
        qsieve_evaluate_sieve(qs, sieve.data(), qs->poly);
      }
      qs->num_cycles = qs->edges + qs->components - qs->vertices;
      const slong wanted = static_cast<slong>(1.10 * static_cast<double>(qs->num_primes)) +
                           static_cast<slong>(qs->ks_primes) + qs->extra_rels;
      if (qs->full_relation + qs->num_cycles >= wanted) {
        if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
        if (std::fclose(reinterpret_cast<FILE*>(qs->siqs)) != 0) {
          qs->siqs = nullptr;
          return std::unexpected(relation_file_error());
        }
        qs->siqs = nullptr;
        auto processed = process_relations(qs);
        if (!processed) return std::unexpected(processed.error());
        const int ok = *processed;
        if (ok == -1) return small_prime_split(n, qs->small_factor);
        if (ok != 0) {
          // Enough relations: a light filter of the matrix, its null space over GF(2) by block
          // Lanczos, and for each null vector the congruence X² ≡ Y² (mod kn).
          const slong num_primes = qs->num_primes;
          qs->num_primes += static_cast<slong>(qs->ks_primes);
          slong ncols = qs->num_primes + qs->extra_rels;
          slong nrows = qs->num_primes;
          if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
          reduce_matrix(qs, &nrows, &ncols, qs->matrix);
          std::unique_ptr<uint64_t, FlintFree> nullrows;
          while (!nullrows) {
            auto found = checked_block_lanczos(rand_state.state, nrows, 0, ncols, qs->matrix);
            if (!found) return std::unexpected(found.error());
            nullrows = std::move(*found);
          }
          uint64_t mask = 0;
          for (slong i = 0; i < ncols; ++i) mask |= nullrows.get()[i];
          std::vector<FlintInt> divisors;
          for (int i = 0; i < 64; ++i) {
            if ((mask & (uint64_t(1) << i)) == 0) continue;
            if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
            qsieve_square_root(x.get(), y.get(), qs, nullrows.get(), ncols, i, qs->kn);
            fmpz_sub(x.get(), x.get(), y.get());
            fmpz_gcd(x.get(), x.get(), qs->n);
            if (!fmpz_equal(x.get(), qs->n) && !fmpz_is_one(x.get())) divisors.push_back(x);
          }
          if (!divisors.empty()) return refine_by(n, divisors);
          // Only trivial congruences: start the relations afresh with a larger factor base.
          qs->siqs = reinterpret_cast<FLINT_FILE*>(std::fopen(qs->fname, "wb"));
          if (qs->siqs == nullptr) return std::unexpected(relation_file_error());
          qs->num_primes = num_primes;
          more_primes = true;
          break;
        }
      }
      if (!qsieve_next_A(qs)) more_primes = true;
    }
    // Out of A values, or the congruences failed: enlarge the factor base by a tenth.
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    const ulong delta = std::max<ulong>(static_cast<ulong>(qs->num_primes) / 10, 100);
    qsieve_poly_clear(qs);
    st.poly_live = false;
    const ulong p = qsieve_primes_increment(qs, delta);
    st.target_live = true;
    set_second_prime();
    qs->s = 0;
    if (p != 0) return small_prime_split(n, p);
    qsieve_linalg_realloc(qs);
  }
}

// ---------------------------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------------------------

std::expected<std::vector<FlintInt>, ArithmeticError> split_composite(const fmpz_t n, EcmProgress* progress) {
  FlintRandom rs;
  // A cofactor keeps the bound of the number it came from: the primes of the size searched so
  // far are still the likely ones.
  progress->bound_bits = std::max<slong>(progress->bound_bits, ecm_bound_bits(n));
  for (const std::size_t row : ecm_rows(progress->bound_bits)) {
    if (row < progress->next_row) continue;
    auto f = ecm_row(n, row, rs.state);
    if (!f) return std::unexpected(f.error());
    if (!fmpz_is_zero(f->get())) {
      // The cofactor may hold more factors of this size: it resumes at the same row.
      progress->next_row = row;
      std::vector<FlintInt> out(2);
      fmpz_swap(out[0].get(), f->get());
      fmpz_divexact(out[1].get(), n, out[0].get());
      return out;
    }
    progress->next_row = row + 1;
  }
  return quadratic_sieve_split(n);
}

}  // namespace talvoro
