// FLINT's uninterruptible calls in the factorisation of polynomials in several variables,
// timed on seeded random families beside the estimates that admit them (flint/flint_cost.hpp).
//
//   build/bench/flint_cost_bench [seed] [cases] [limit seconds] > out.jsonl
//   build/bench/flint_cost_bench [seed] [cases] [limit seconds] gcd > gcd.jsonl   (gcds alone)
//   python3 bench/flint_cost_fit.py out*.jsonl
//
// Families: products of one to four random polynomials dense in a box or in a simplex, sparse
// products of high degree, powers (for the squarefree decomposition), ((linear form)^k + monomial)
// products, tall bivariate polynomials, the shapes of the budget fuzz of factor_z, and sparse
// products in up to five variables. For each case one JSON line "factor": the shape read by the
// estimate (spans, deflated for the gcds; terms, bits, total degree, terms of the leading
// coefficient), the factor counts of four univariate images taken as the factoriser takes them,
// the estimate with its spread, and FLINT's time (thread CPU seconds) or the limit it ran past;
// and for the powers one line "gcd" per step of Yun's squarefree decomposition (gcds with
// cofactors). Each call runs in a child process stopped at the limit.
#include <flint/flint.h>
#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>
#include <flint/fmpz_mpoly_factor.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

#include "flint/flint_cost.hpp"
#include <flint/fmpz_poly_factor.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

static double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

struct G {
  std::mt19937_64 rng;
  flint_rand_t st;
  explicit G(unsigned long seed) : rng(seed) {
    flint_rand_init(st);
    flint_rand_set_seed(st, seed, seed * 7 + 1);
  }
  long uni(long a, long b) { return std::uniform_int_distribution<long>(a, b)(rng); }
  double real() { return std::uniform_real_distribution<double>(0, 1)(rng); }
  template <class T> T pick(std::initializer_list<T> l) { return *(l.begin() + uni(0, (long)l.size() - 1)); }
};

static void rand_coeff(fmpz_t c, G& g, long bits) {
  do {
    fmpz_randbits(c, g.st, bits);
  } while (fmpz_is_zero(c));
}

// dense in the box degs with fill probability p; the corner x_i^d_i terms and constant always present
static void rand_dense(fmpz_mpoly_t a, G& g, const std::vector<long>& degs, double p, long bits, const fmpz_mpoly_ctx_t ctx) {
  const size_t n = degs.size();
  fmpz_mpoly_zero(a, ctx);
  std::vector<ulong> e(n, 0);
  fmpz_t c;
  fmpz_init(c);
  while (true) {
    bool corner = true;
    int nz = 0;
    for (size_t v = 0; v < n; ++v) nz += e[v] != 0;
    corner = nz <= 1;
    if (corner || g.real() < p) {
      rand_coeff(c, g, bits);
      fmpz_mpoly_push_term_fmpz_ui(a, c, e.data(), ctx);
    }
    size_t v = 0;
    while (v < n && e[v] == (ulong)degs[v]) e[v++] = 0;
    if (v == n) break;
    ++e[v];
  }
  fmpz_clear(c);
  fmpz_mpoly_sort_terms(a, ctx);
  fmpz_mpoly_combine_like_terms(a, ctx);
}

// dense of total degree D with fill p
static void rand_total(fmpz_mpoly_t a, G& g, size_t n, long D, double p, long bits, const fmpz_mpoly_ctx_t ctx) {
  std::vector<long> degs(n, D);
  fmpz_mpoly_zero(a, ctx);
  std::vector<ulong> e(n, 0);
  fmpz_t c;
  fmpz_init(c);
  while (true) {
    long s = 0;
    int nz = 0;
    for (size_t v = 0; v < n; ++v) s += e[v], nz += e[v] != 0;
    if (s <= D && ((nz <= 1 && (s == D || s == 0)) || g.real() < p)) {
      rand_coeff(c, g, bits);
      fmpz_mpoly_push_term_fmpz_ui(a, c, e.data(), ctx);
    }
    size_t v = 0;
    while (v < n && e[v] == (ulong)D) e[v++] = 0;
    if (v == n) break;
    ++e[v];
  }
  fmpz_clear(c);
  fmpz_mpoly_sort_terms(a, ctx);
  fmpz_mpoly_combine_like_terms(a, ctx);
}

static void rand_sparse(fmpz_mpoly_t a, G& g, const std::vector<long>& degs, long terms, long bits, const fmpz_mpoly_ctx_t ctx) {
  const size_t n = degs.size();
  fmpz_mpoly_zero(a, ctx);
  std::vector<ulong> e(n, 0);
  fmpz_t c;
  fmpz_init(c);
  rand_coeff(c, g, bits);
  fmpz_mpoly_push_term_fmpz_ui(a, c, e.data(), ctx);
  for (size_t v = 0; v < n; ++v) {
    std::fill(e.begin(), e.end(), 0);
    e[v] = degs[v];
    if (g.real() < 0.5 && n > 1) e[(v + 1) % n] = g.uni(0, degs[(v + 1) % n]);
    rand_coeff(c, g, bits);
    fmpz_mpoly_push_term_fmpz_ui(a, c, e.data(), ctx);
  }
  for (long i = 0; i < terms; ++i) {
    for (size_t v = 0; v < n; ++v) e[v] = g.uni(0, degs[v]);
    rand_coeff(c, g, bits);
    fmpz_mpoly_push_term_fmpz_ui(a, c, e.data(), ctx);
  }
  fmpz_clear(c);
  fmpz_mpoly_sort_terms(a, ctx);
  fmpz_mpoly_combine_like_terms(a, ctx);
}

// sum of c_i x_i + c0, then ^k
static void linear_power(fmpz_mpoly_t a, G& g, size_t n, long k, long bits, const fmpz_mpoly_ctx_t ctx) {
  fmpz_mpoly_t l;
  fmpz_mpoly_init(l, ctx);
  std::vector<ulong> e(n, 0);
  fmpz_t c;
  fmpz_init(c);
  for (size_t v = 0; v <= n; ++v) {
    std::fill(e.begin(), e.end(), 0);
    if (v < n) e[v] = 1;
    fmpz_set_si(c, g.uni(-(1L << bits), 1L << bits));
    if (fmpz_is_zero(c)) fmpz_one(c);
    fmpz_mpoly_push_term_fmpz_ui(l, c, e.data(), ctx);
  }
  fmpz_mpoly_sort_terms(l, ctx);
  fmpz_mpoly_combine_like_terms(l, ctx);
  fmpz_mpoly_pow_ui(a, l, k, ctx);
  fmpz_mpoly_clear(l, ctx);
  fmpz_clear(c);
}

static void add_monomial(fmpz_mpoly_t a, G& g, size_t n, long maxdeg, long coef, const fmpz_mpoly_ctx_t ctx) {
  std::vector<ulong> e(n, 0);
  for (size_t v = 0; v < n; ++v) e[v] = g.real() < 0.5 ? g.uni(0, maxdeg) : 0;
  fmpz_mpoly_t m;
  fmpz_mpoly_init(m, ctx);
  fmpz_t c;
  fmpz_init_set_si(c, coef);
  fmpz_mpoly_push_term_fmpz_ui(m, c, e.data(), ctx);
  fmpz_mpoly_add(a, a, m, ctx);
  fmpz_mpoly_clear(m, ctx);
  fmpz_clear(c);
}

#include <functional>
#include <optional>

// spans of one or two polynomials, sorted descending (present variables only); deflated (each
// divided by the gcd of its exponents' differences) for the gcds, as the estimates read them
static std::vector<long> spans_of(std::initializer_list<const fmpz_mpoly_struct*> ps, const fmpz_mpoly_ctx_t ctx,
                                  bool deflate) {
  const slong n = ctx->minfo->nvars;
  std::vector<ulong> lo(n, ~0UL), hi(n, 0), stride(n, 0), e(n);
  for (auto* p : ps)
    for (slong i = 0; i < p->length; ++i) {
      fmpz_mpoly_get_term_exp_ui(e.data(), p, i, ctx);
      for (slong v = 0; v < n; ++v) {
        if (lo[v] != ~0UL) stride[v] = std::__gcd(stride[v], e[v] > lo[v] ? e[v] - lo[v] : lo[v] - e[v]);
        lo[v] = std::min(lo[v], e[v]);
        hi[v] = std::max(hi[v], e[v]);
      }
    }
  std::vector<long> s;
  if (!deflate) std::fill(stride.begin(), stride.end(), 1);
  for (slong v = 0; v < n; ++v)
    if (hi[v] > lo[v]) s.push_back((long)((hi[v] - lo[v]) / std::max<ulong>(stride[v], 1)));
  std::sort(s.rbegin(), s.rend());
  return s;
}

static std::string jlist(const std::vector<long>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "]";
}

// images as in the factoriser: mains = two present variables of largest degree; seeds 1, 2
static std::vector<long> image_counts(const fmpz_mpoly_t q, const fmpz_mpoly_ctx_t ctx) {
  const slong n = ctx->minfo->nvars;
  std::vector<slong> degs(n);
  fmpz_mpoly_degrees_si(degs.data(), q, ctx);
  std::vector<slong> present;
  for (slong v = 0; v < n; ++v) if (degs[v] > 0) present.push_back(v);
  std::vector<slong> mains = present;
  std::stable_sort(mains.begin(), mains.end(), [&](slong a, slong b) { return degs[a] > degs[b]; });
  if (mains.size() > 2) mains.resize(2);
  std::vector<long> out;
  for (slong seed : {1, 2})
    for (slong main : mains) {
      fmpz_mpoly_t c;
      fmpz_mpoly_init(c, ctx);
      fmpz_mpoly_set(c, q, ctx);
      fmpz_t val;
      fmpz_init(val);
      slong next = seed;
      for (slong v : present) {
        if (v == main) continue;
        fmpz_set_si(val, next);
        next = next > 0 ? -next - 1 : -next + 1;
        fmpz_mpoly_evaluate_one_fmpz(c, c, v, val, ctx);
      }
      fmpz_poly_t p;
      fmpz_poly_init(p);
      fmpz_t coef;
      fmpz_init(coef);
      std::vector<ulong> e(n);
      for (slong i = 0; i < c->length; ++i) {
        fmpz_mpoly_get_term_exp_ui(e.data(), c, i, ctx);
        fmpz_poly_get_coeff_fmpz(coef, p, e[main]);
        fmpz_add(coef, coef, c->coeffs + i);
        fmpz_poly_set_coeff_fmpz(p, e[main], coef);
      }
      long r = -1;
      if (fmpz_poly_degree(p) == degs[main]) {
        fmpz_poly_factor_t f;
        fmpz_poly_factor_init(f);
        fmpz_poly_factor(f, p);
        r = 0;
        for (slong i = 0; i < f->num; ++i) r += f->exp[i];
        fmpz_poly_factor_clear(f);
      }
      out.push_back(r);
      fmpz_poly_clear(p);
      fmpz_clear(coef);
      fmpz_clear(val);
      fmpz_mpoly_clear(c, ctx);
    }
  return out;
}

static long lc_terms(const fmpz_mpoly_t q, slong var, const fmpz_mpoly_ctx_t ctx) {
  fmpz_mpoly_univar_t u;
  fmpz_mpoly_univar_init(u, ctx);
  fmpz_mpoly_to_univar(u, q, var, ctx);
  long t = u->length > 0 ? (long)u->coeffs[0].length : 0;
  fmpz_mpoly_univar_clear(u, ctx);
  return t;
}
static std::string shape_json(const fmpz_mpoly_t q, const fmpz_mpoly_ctx_t ctx) {
  char buf[400];
  const slong nv = ctx->minfo->nvars;
  std::vector<slong> degs(nv);
  fmpz_mpoly_degrees_si(degs.data(), q, ctx);
  long lc_first = -1, lc_min = -1, lc_max = -1;
  for (slong v = 0; v < nv; ++v) {
    if (degs[v] <= 0) continue;
    long t = lc_terms(q, v, ctx);
    if (lc_first < 0) lc_first = t;
    if (lc_min < 0 || t < lc_min) lc_min = t;
    lc_max = std::max(lc_max, t);
  }
  std::string lc = ",\"lc_first\":" + std::to_string(lc_first) + ",\"lc_min\":" + std::to_string(lc_min) + ",\"lc_max\":" + std::to_string(lc_max);
  snprintf(buf, sizeof buf, "\"spans\":%s,\"terms\":%ld,\"bits\":%ld,\"tdeg\":%ld", jlist(spans_of({q}, ctx, false)).c_str(), (long)q->length,
           (long)FLINT_ABS(fmpz_mpoly_max_bits(q)), (long)fmpz_mpoly_total_degree_si(q, ctx));
  return std::string(buf) + lc;
}

static std::string run_child(double limit, const std::function<void(int)>& body) {
  int pfd[2];
  if (pipe(pfd) != 0) exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(pfd[0]);
    // Stopped at the limit in CPU time, not in wall-clock time: on a loaded machine the child
    // waits for a core, and a wall-clock stop would record as slow a call that only waited.
    const rlim_t cpu = (rlim_t)std::ceil(limit);
    const struct rlimit r = {cpu, cpu + 1};
    setrlimit(RLIMIT_CPU, &r);
    alarm((unsigned)(20 * limit));
    body(pfd[1]);
    _exit(0);
  }
  close(pfd[1]);
  std::string got;
  char rb[4096];
  ssize_t k;
  while ((k = read(pfd[0], rb, sizeof rb)) > 0) got.append(rb, (size_t)k);
  close(pfd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got;
}

static void wr(int fd, const std::string& s) { if (write(fd, s.data(), s.size()) < 0) _exit(1); }

// The time of the reference factorisation of flint_speed_ratio() (the best of three, thread CPU
// time) over its time on the reference machine: the speed of this machine at this moment, by
// which a record's times are divided before they are fitted.
static double speed_now() {
  fmpz_mpoly_ctx_t ctx;
  fmpz_mpoly_ctx_init(ctx, 2, ORD_LEX);
  fmpz_mpoly_t a, b, p;
  fmpz_mpoly_init(a, ctx);
  fmpz_mpoly_init(b, ctx);
  fmpz_mpoly_init(p, ctx);
  ulong e[2];
  for (ulong i = 0; i <= 5; ++i)
    for (ulong j = 0; j <= 5; ++j) {
      e[0] = i;
      e[1] = j;
      if (j <= 4) fmpz_mpoly_set_coeff_si_ui(a, (slong)((3 * i + 5 * j + 1) % 11) - 5, e, ctx);
      if (i <= 4) fmpz_mpoly_set_coeff_si_ui(b, (slong)((7 * i + 2 * j + 3) % 13) - 6, e, ctx);
    }
  fmpz_mpoly_mul(p, a, b, ctx);
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    fmpz_mpoly_factor_t f;
    fmpz_mpoly_factor_init(f, ctx);
    const double c0 = cpu_now();
    fmpz_mpoly_factor(f, p, ctx);
    best = std::min(best, cpu_now() - c0);
    fmpz_mpoly_factor_clear(f, ctx);
  }
  fmpz_mpoly_clear(a, ctx);
  fmpz_mpoly_clear(b, ctx);
  fmpz_mpoly_clear(p, ctx);
  fmpz_mpoly_ctx_clear(ctx);
  return best / 5.1e-4;
}

static long vm_peak_bytes() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmPeak:", 7) == 0) kb = atol(line + 7);
  fclose(f);
  return kb * 1024;
}

// Gcds of the content step of the factorisation, and of Yun's steps, on tall operands: pairs
// h·D1, h'·D2 with h = x^N + c (or x^N + c·x^k + 1) and D1, D2 dense of degree dx in x and up to
// 8 in one or two other variables, h' = h (a common tall factor) or x^N − c; and dense pairs
// G·A1, G·A2 or coprime A1, A2 in two to four variables. Each pair is timed twice, FLINT's gcd
// without cofactors ("cgcd") and with them ("gcd"), each in a child stopped at the limit, with
// the growth of its peak address space and the machine's speed at that moment.
static void tall_gcd_mode(unsigned long seed, long count, double limit) {
  G g(seed);
  for (long idx = 0; idx < count; ++idx) {
    const bool tall = g.real() < 0.7;
    const size_t n = tall ? (size_t)g.uni(2, 3) : (size_t)g.uni(2, 4);
    fmpz_mpoly_ctx_t ctx;
    fmpz_mpoly_ctx_init(ctx, (slong)n, ORD_LEX);
    fmpz_mpoly_t a, b, h, h2, d1, d2;
    for (fmpz_mpoly_struct* q : {a, b, h, h2, d1, d2}) fmpz_mpoly_init(q, ctx);
    const long bits = g.pick({2L, 8L, 64L, 200L});
    std::string name;
    if (tall) {
      name = "tall";
      const ulong N = (ulong)g.pick({1024L, 3000L, 16384L, 100000L, 262144L, 1000003L});
      const long c = g.pick({1L, -1L, 2L, 3L});
      std::vector<ulong> e(n, 0);
      e[0] = N;
      fmpz_mpoly_set_coeff_si_ui(h, 1, e.data(), ctx);
      e[0] = 0;
      fmpz_mpoly_set_coeff_si_ui(h, c, e.data(), ctx);
      if (g.real() < 0.3) {
        e[0] = (ulong)g.uni(1, (long)N - 1);
        fmpz_mpoly_set_coeff_si_ui(h, 1, e.data(), ctx);
      }
      if (g.real() < 0.6) {
        fmpz_mpoly_set(h2, h, ctx);
      } else {
        e[0] = N;
        fmpz_mpoly_set_coeff_si_ui(h2, 1, e.data(), ctx);
        e[0] = 0;
        fmpz_mpoly_set_coeff_si_ui(h2, -c, e.data(), ctx);
      }
      std::vector<long> degs(n);
      degs[0] = g.uni(0, 3);
      for (size_t v = 1; v < n; ++v) degs[v] = g.uni(1, 8);
      rand_dense(d1, g, degs, 1.0, bits, ctx);
      rand_dense(d2, g, degs, 1.0, bits, ctx);
      fmpz_mpoly_mul(a, h, d1, ctx);
      fmpz_mpoly_mul(b, h2, d2, ctx);
    } else {
      name = "dense";
      const long top = n == 2 ? 60 : n == 3 ? 16 : 8;
      std::vector<long> degs(n);
      for (size_t v = 0; v < n; ++v) degs[v] = g.uni(1, top);
      rand_dense(d1, g, degs, g.pick({1.0, 0.5}), bits, ctx);
      rand_dense(d2, g, degs, g.pick({1.0, 0.5}), bits, ctx);
      if (g.real() < 0.6) {
        for (size_t v = 0; v < n; ++v) degs[v] = g.uni(1, top / 2);
        rand_dense(h, g, degs, 1.0, bits, ctx);
        fmpz_mpoly_mul(a, h, d1, ctx);
        fmpz_mpoly_mul(b, h, d2, ctx);
      } else {
        fmpz_mpoly_set(a, d1, ctx);
        fmpz_mpoly_set(b, d2, ctx);
      }
    }
    char buf[512];
    snprintf(buf, sizeof buf, "\"idx\":%ld,\"seed\":%lu,\"fam\":\"%s\",\"n\":%zu,\"spans\":%s,\"ta\":%ld,\"tb\":%ld,\"bits\":%ld",
             idx, seed, name.c_str(), n, jlist(spans_of({a, b}, ctx, true)).c_str(), (long)a->length, (long)b->length,
             (long)std::max(FLINT_ABS(fmpz_mpoly_max_bits(a)), FLINT_ABS(fmpz_mpoly_max_bits(b))));
    const std::string id = buf;
    for (const bool cofactors : {false, true}) {
      const std::optional<talvoro::FlintCallEstimate> est =
          cofactors ? talvoro::mpoly_gcd_cofactors_estimate(a, b, ctx) : talvoro::mpoly_gcd_estimate(a, b, ctx);
      std::string got = run_child(limit, [&](int fd) {
        const double ratio = speed_now();
        fmpz_mpoly_t gg, abar, bbar;
        fmpz_mpoly_init(gg, ctx);
        fmpz_mpoly_init(abar, ctx);
        fmpz_mpoly_init(bbar, ctx);
        char b2[160];
        snprintf(b2, sizeof b2, "\"ratio\":%.4g", ratio);
        wr(fd, b2);
        const long peak0 = vm_peak_bytes();
        const double c0 = cpu_now();
        if (cofactors)
          fmpz_mpoly_gcd_cofactors(gg, abar, bbar, a, b, ctx);
        else
          fmpz_mpoly_gcd(gg, a, b, ctx);
        const double c1 = cpu_now();
        snprintf(b2, sizeof b2, ",\"tg\":%ld,\"t\":%.5g,\"peak\":%ld", (long)gg->length, c1 - c0, vm_peak_bytes() - peak0);
        wr(fd, b2);
      });
      if (got.find("\"t\"") == std::string::npos) got += ",\"timeout\":" + std::to_string(limit);
      printf("{\"kind\":\"%s\",%s,\"est\":%.5g,\"spread\":%.4g,\"est_bytes\":%.4g,%s}\n", cofactors ? "gcd" : "cgcd",
             id.c_str(), est ? est->seconds : -1.0, est ? est->spread : -1.0, est ? est->bytes : -1.0, got.c_str());
      fflush(stdout);
    }
    for (fmpz_mpoly_struct* q : {a, b, h, h2, d1, d2}) fmpz_mpoly_clear(q, ctx);
    fmpz_mpoly_ctx_clear(ctx);
  }
}

int main(int argc, char** argv) {
  const unsigned long seed = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1;
  const long count = argc > 2 ? atol(argv[2]) : 100;
  const double limit = argc > 3 ? atof(argv[3]) : 4.0;
  if (argc > 4 && std::string(argv[4]) == "gcd") {
    tall_gcd_mode(seed, count, limit);
    return 0;
  }
  G g(seed);
  for (long idx = 0; idx < count; ++idx) {
    const int fam = (int)g.uni(0, 8);
    size_t n = (size_t)g.uni(2, 5);
    if (fam == 6 || fam == 7) n = (size_t)g.uni(2, 3);
    fmpz_mpoly_ctx_t ctx;
    fmpz_mpoly_ctx_init(ctx, (slong)n, ORD_LEX);
    std::vector<fmpz_mpoly_struct> fs;
    fs.reserve(8);
    auto newp = [&]() {
      fs.emplace_back();
      fmpz_mpoly_init(&fs.back(), ctx);
      return &fs.back();
    };
    std::string name;
    const long maxdeg_by_n[6] = {0, 0, 40, 12, 6, 4};
    long bits = g.pick({2L, 3L, 5L, 8L, 16L, 32L, 64L, 128L, 256L});
    if (fam == 0 || fam == 1) {
      name = fam == 0 ? "prod_dense" : "prod_total";
      long k = g.uni(1, 4);
      double p = g.pick({1.0, 0.6, 0.3, 0.1});
      for (long i = 0; i < k; ++i) {
        auto* a = newp();
        if (fam == 0) {
          std::vector<long> degs(n);
          for (size_t v = 0; v < n; ++v) degs[v] = g.uni(1, maxdeg_by_n[n] / k + 1);
          if (n == 2 && g.real() < 0.3) degs[0] = g.uni(20, 300 / k);
          rand_dense(a, g, degs, p, bits, ctx);
        } else {
          long D = g.uni(1, (n == 2 ? 60 : n == 3 ? 20 : n == 4 ? 10 : 7) / k + 1);
          rand_total(a, g, n, D, p, bits, ctx);
        }
      }
    } else if (fam == 2) {
      name = "prod_sparse";
      long k = g.uni(1, 3);
      long top = g.pick({3L, 10L, 30L, 60L});
      for (long i = 0; i < k; ++i) {
        auto* a = newp();
        std::vector<long> degs(n);
        for (size_t v = 0; v < n; ++v) degs[v] = g.uni(1, top);
        rand_sparse(a, g, degs, g.uni(2, 25), bits, ctx);
      }
    } else if (fam == 3) {
      name = "power";
      auto* a = newp();
      std::vector<long> degs(n);
      for (size_t v = 0; v < n; ++v) degs[v] = g.uni(1, 4);
      if (g.real() < 0.5) linear_power(a, g, n, 1, 2, ctx); else rand_sparse(a, g, degs, g.uni(1, 6), g.pick({2L, 4L, 16L}), ctx);
      long e = g.uni(2, n == 2 ? 80 : n == 3 ? 25 : 8);
      fmpz_mpoly_pow_ui(a, a, e, ctx);
      if (g.real() < 0.5) {
        auto* b = newp();
        for (size_t v = 0; v < n; ++v) degs[v] = g.uni(1, 5);
        rand_sparse(b, g, degs, g.uni(1, 8), 4, ctx);
        if (g.real() < 0.5) fmpz_mpoly_pow_ui(b, b, g.uni(2, 4), ctx);
      }
    } else if (fam == 4) {
      name = "structured";
      long k = g.uni(2, n == 2 ? 200 : n == 3 ? 14 : n == 4 ? 8 : 6);
      long shape = g.uni(0, 2);
      if (shape == 0 || n > 2) {
        long kk = std::min(k, 14L);
        for (int i = 0; i < 2; ++i) {
          auto* a = newp();
          linear_power(a, g, n, kk, 2, ctx);
          add_monomial(a, g, n, 2, g.uni(1, 5), ctx);
        }
      } else {
        auto* a = newp();
        linear_power(a, g, n, k, 1, ctx);
        add_monomial(a, g, n, shape == 1 ? 0 : 2, g.pick({1L, -1L, 2L, 3L}), ctx);
      }
    } else if (fam == 5) {
      name = "tall_bivariate";
      n = 2;
      fmpz_mpoly_ctx_clear(ctx);
      fmpz_mpoly_ctx_init(ctx, 2, ORD_LEX);
      if (g.uni(0, 1) == 0) {
        auto* a = newp();
        rand_dense(a, g, {g.uni(2, 300), g.uni(1, 12)}, 1.0, 4, ctx);
      } else {
        long d3 = g.uni(1, 4);
        auto* a = newp();
        rand_dense(a, g, {g.uni(2, 40), d3}, 1.0, 4, ctx);
        auto* b = newp();
        rand_dense(b, g, {g.uni(2, 40), d3}, 1.0, 4, ctx);
      }
    } else if (fam == 6) {
      // the fuzz's ((L1)^k + m)((L2)^k + m') in three variables, and (x+y+z+1)^k + m
      name = "fuzz_linear";
      long k = g.uni(2, 16);
      int pieces = g.uni(1, 2);
      for (int i = 0; i < pieces; ++i) {
        auto* a = newp();
        linear_power(a, g, n, k, 1, ctx);
        add_monomial(a, g, n, 2, g.pick({1L, 3L}), ctx);
      }
    } else if (fam == 7) {
      // ((x + y + 1)^k + 1) and products of a small power with a binomial: the near-cap shapes
      name = "near_cap";
      long k = g.uni(10, 240);
      auto* a = newp();
      linear_power(a, g, n, k, 1, ctx);
      add_monomial(a, g, n, 0, 1, ctx);
    } else {
      name = "sparse_many";
      long k = g.uni(2, 3);
      for (long i = 0; i < k; ++i) {
        auto* a = newp();
        std::vector<long> degs(n);
        for (size_t v = 0; v < n; ++v) degs[v] = g.uni(1, g.pick({4L, 8L, 16L}));
        rand_sparse(a, g, degs, g.uni(2, 8), bits, ctx);
      }
    }
    fmpz_mpoly_t q;
    fmpz_mpoly_init(q, ctx);
    fmpz_mpoly_one(q, ctx);
    for (auto& f : fs) fmpz_mpoly_mul(q, q, &f, ctx);
    fmpz_t cont;
    fmpz_init(cont);
    _fmpz_vec_content(cont, q->coeffs, q->length);
    if (fmpz_sgn(q->coeffs) < 0) fmpz_neg(cont, cont);
    fmpz_mpoly_scalar_divexact_fmpz(q, q, cont, ctx);
    if (q->length < 2) { fmpz_mpoly_clear(q, ctx); for (auto& f : fs) fmpz_mpoly_clear(&f, ctx); fmpz_mpoly_ctx_clear(ctx); fmpz_clear(cont); continue; }
    char buf[512];
    snprintf(buf, sizeof buf, "\"idx\":%ld,\"seed\":%lu,\"fam\":\"%s\",\"n\":%zu,\"k\":%zu,", idx, seed, name.c_str(), n, fs.size());
    const std::string id = buf;
    const std::vector<long> images = image_counts(q, ctx);
    // the factorisation
    std::string got = run_child(limit, [&](int fd) {
      const double ratio = speed_now();
      fmpz_mpoly_factor_t f;
      fmpz_mpoly_factor_init(f, ctx);
      double c0 = cpu_now();
      int ok = fmpz_mpoly_factor(f, q, ctx);
      double c1 = cpu_now();
      long nf = 0;
      for (slong i = 0; i < f->num; ++i) nf += fmpz_get_si(f->exp + i);
      char b[200];
      snprintf(b, sizeof b, "\"ok\":%d,\"t\":%.5g,\"nf\":%ld,\"nfd\":%ld,\"ratio\":%.4g", ok, c1 - c0, nf, (long)f->num, ratio);
      wr(fd, b);
    });
    if (got.empty()) got = "\"timeout\":" + std::to_string(limit);
    long least = 0;
    for (long r : images)
      if (r > 0 && (least == 0 || r < least)) least = r;
    const std::optional<talvoro::FlintCallEstimate> est =
        talvoro::mpoly_factor_estimate(q, ctx, static_cast<std::uint64_t>(least));
    snprintf(buf, sizeof buf, "\"est\":%.5g,\"spread\":%.4g,", est ? est->seconds : -1.0, est ? est->spread : -1.0);
    printf("{\"kind\":\"factor\",%s%s,\"images\":%s,%s%s}\n", id.c_str(), shape_json(q, ctx).c_str(), jlist(images).c_str(), buf, got.c_str());
    fflush(stdout);
    // Yun's gcds with cofactors in the variable of largest degree, each timed
    got = name != "power" ? std::string() : run_child(limit, [&](int fd) {
      const double ratio = speed_now();
      const slong nv = ctx->minfo->nvars;
      std::vector<slong> degs(nv);
      fmpz_mpoly_degrees_si(degs.data(), q, ctx);
      slong main = 0;
      for (slong v = 1; v < nv; ++v) if (degs[v] > degs[main]) main = v;
      fmpz_mpoly_t a, b, gg, abar, bbar, t;
      fmpz_mpoly_init(a, ctx); fmpz_mpoly_init(b, ctx); fmpz_mpoly_init(gg, ctx); fmpz_mpoly_init(abar, ctx); fmpz_mpoly_init(bbar, ctx); fmpz_mpoly_init(t, ctx);
      fmpz_mpoly_set(a, q, ctx);
      fmpz_mpoly_derivative(b, q, main, ctx);
      for (int step = 0; step < 200; ++step) {
        std::string line = "{\"kind\":\"gcd\"," + id + "\"step\":" + std::to_string(step) + ",\"spans\":" + jlist(spans_of({a, b}, ctx, true)) +
                           ",\"ta\":" + std::to_string(a->length) + ",\"tb\":" + std::to_string(b->length) +
                           ",\"bits\":" + std::to_string(std::max(FLINT_ABS(fmpz_mpoly_max_bits(a)), FLINT_ABS(fmpz_mpoly_max_bits(b))));
        const std::optional<talvoro::FlintCallEstimate> est = talvoro::mpoly_gcd_cofactors_estimate(a, b, ctx);
        line += ",\"est\":" + std::to_string(est ? est->seconds : -1.0) + ",\"spread\":" + std::to_string(est ? est->spread : -1.0) +
                ",\"ratio\":" + std::to_string(ratio);
        wr(fd, line);  // the features go first, so a timeout leaves a censored record
        double c0 = cpu_now();
        fmpz_mpoly_gcd_cofactors(gg, abar, bbar, a, b, ctx);
        double c1 = cpu_now();
        snprintf(buf, sizeof buf, ",\"tg\":%ld,\"tabar\":%ld,\"t\":%.5g}\n", (long)gg->length, (long)abar->length, c1 - c0);
        wr(fd, buf);
        if (step == 0 && fmpz_mpoly_is_fmpz(gg, ctx)) break;
        if (step == 0) {
          fmpz_mpoly_swap(a, abar, ctx);  // c = q / g
          fmpz_mpoly_derivative(t, a, main, ctx);
          fmpz_mpoly_sub(b, bbar, t, ctx);
        } else {
          fmpz_mpoly_swap(a, abar, ctx);
          fmpz_mpoly_derivative(t, a, main, ctx);
          fmpz_mpoly_sub(b, bbar, t, ctx);
        }
        if (fmpz_mpoly_is_fmpz(a, ctx)) break;
      }
    });
    // complete lines only, plus a censored one
    size_t start = 0;
    while (start < got.size()) {
      size_t end = got.find('\n', start);
      if (end == std::string::npos) {
        printf("%s,\"timeout\":%g}\n", got.substr(start).c_str(), limit);
        break;
      }
      printf("%s\n", got.substr(start, end - start).c_str());
      start = end + 1;
    }
    fflush(stdout);
    fmpz_mpoly_clear(q, ctx);
    for (auto& f : fs) fmpz_mpoly_clear(&f, ctx);
    fmpz_clear(cont);
    fmpz_mpoly_ctx_clear(ctx);
  }
}
