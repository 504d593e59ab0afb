/* The pieces of FLINT's small-prime transform that the stepped integer product (mpn_mul_steps.cpp)
   runs one at a time, and its loops over the transform's points. FLINT's header for the transform
   is C only and needs the vector instructions that FLINT's transform was built for, so this file
   is C, compiled with those instructions (its loops over points are vectorised with them), and
   hands out plain pointers: the transform context of one of FLINT's primes (its twiddle tables are
   shared with FLINT's own products on this thread) and FLINT's scratch buffer of the thread,
   which its own integer products reuse from call to call instead of faulting fresh pages in. */
#include <math.h>

#include <flint/fft_small.h>

void* talvoro_fft_small_prime(unsigned i, ulong* prime)
{
    mpn_ctx_struct* R = get_default_mpn_ctx();
    *prime = R->ffts[i].mod.n;
    return R->ffts + i;
}

unsigned talvoro_fft_small_prime_count(void)
{
    return MPN_CTX_NCRTS;
}

void* talvoro_fft_small_buffer(ulong bytes)
{
    return mpn_ctx_fit_buffer(get_default_mpn_ctx(), bytes);
}

/* a·b mod p for integers |a| < 2^51, 0 ≤ b < p < 2^50, in [0, p): h + l = a·b exactly (l by a fused
   multiply-add), q the quotient rounded, h − q·p and then + l exact integers of fewer than 53 bits
   with |h − q·p + l| < p. */
static inline double talvoro_mulmod(double a, double b, double p, double pinv)
{
    const double h = a * b;
    const double l = fma(a, b, -h);
    const double q = rint(h * pinv);
    double r = fma(-q, p, h) + l;
    r += r < 0.0 ? p : 0.0;
    r -= r >= p ? p : 0.0;
    return r;
}

/* x mod p in [0, p) for an integer |x| < 2^52. */
static inline double talvoro_reduce(double x, double p, double pinv)
{
    double r = fma(-rint(x * pinv), p, x);
    r += r < 0.0 ? p : 0.0;
    r -= r >= p ? p : 0.0;
    return r;
}

/* The residues of coefficients x_k = x[0][k] + x[1][k]·2^48 + ... + x[m − 1][k]·2^(48(m − 1)) (digits
   below 2^48) modulo np primes: d[i][k] = x_k mod p[i] for k < count, with
   pow48[8·i + j] = 2^(48·j) mod p[i] (in (−p/2, p/2]). */
void talvoro_fft_small_residues(double* const* d, int np, const double* const* x, int m, ulong count,
                                const double* p, const double* pinv, const double* pow48)
{
    for (int i = 0; i < np; i++)
    {
        double* di = d[i];
        const double pi = p[i], ui = pinv[i];
        const double* x0 = x[0];
        for (ulong k = 0; k < count; k++)
            di[k] = x0[k];
        for (int j = 1; j < m; j++)
        {
            const double* xj = x[j];
            const double c = pow48[8 * i + j];
            for (ulong k = 0; k < count; k++)
            {
                double r = di[k] + talvoro_mulmod(xj[k], c, pi, ui);
                r -= r >= pi ? pi : 0.0;
                di[k] = r;
            }
        }
    }
}

/* Garner's form of the residues d[j][k] (integers in (−2p_j, 2p_j), the output of the inverse
   transforms) for from ≤ k < to, in place: afterwards d[j][k] = t_j in [0, p_j) with
   x_k = t_0 + p_0·(t_1 + p_1·(t_2 + ...)) the number of residues d[j][k] below p_0·...·p_(np−1).
   inv[8·j + i] = p_i^-1 mod p_j for i < j (in (−p_j/2, p_j/2]). In blocks of points that stay in
   the cache through the np² / 2 passes. */
void talvoro_fft_small_garner(double* const* d, int np, ulong from, ulong to, const double* p, const double* pinv,
                              const double* inv)
{
    for (ulong s = from; s < to; s += 1024)
    {
        const ulong e = FLINT_MIN(to, s + 1024);
        for (int j = 0; j < np; j++)
        {
            double* dj = d[j];
            const double pj = p[j], uj = pinv[j];
            for (ulong k = s; k < e; k++)
                dj[k] = talvoro_reduce(dj[k], pj, uj);
            for (int i = 0; i < j; i++)
            {
                const double* di = d[i];
                const double c = inv[8 * j + i];
                for (ulong k = s; k < e; k++)
                    dj[k] = talvoro_mulmod(dj[k] - di[k], c, pj, uj);
            }
        }
    }
}
