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

/* The residues of coefficients x_k = hi_k·2^48 + lo_k (0 ≤ hi_k, lo_k < 2^48) modulo four primes:
   d[i][k] = x_k mod p[i] for k < count, with two48[i] = 2^48 mod p[i]. */
void talvoro_fft_small_residues4(double* const* d, const double* hi, const double* lo, ulong count,
                                 const double* p, const double* pinv, const double* two48)
{
    for (int i = 0; i < 4; i++)
    {
        double* di = d[i];
        const double pi = p[i], ui = pinv[i], ci = two48[i];
        for (ulong k = 0; k < count; k++)
        {
            double r = talvoro_mulmod(hi[k], ci, pi, ui) + lo[k];
            r -= r >= pi ? pi : 0.0;
            di[k] = r;
        }
    }
}

/* Garner's form of the residues d[j][k] (integers in (−2p_j, 2p_j), the output of the inverse
   transforms), in place: afterwards d[j][k] = t_j in [0, p_j) with
   x_k = t_0 + p_0·(t_1 + p_1·(t_2 + p_2·t_3)) the number of residues d[j][k] below p_0·p_1·p_2·p_3.
   inv[4·j + i] = p_i^-1 mod p_j for i < j. */
void talvoro_fft_small_garner4(double* const* d, ulong from, ulong to, const double* p, const double* pinv,
                               const double* inv)
{
    double* d0 = d[0];
    double* d1 = d[1];
    double* d2 = d[2];
    double* d3 = d[3];
    const double p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
    const double u0 = pinv[0], u1 = pinv[1], u2 = pinv[2], u3 = pinv[3];
    const double i10 = inv[4], i20 = inv[8], i21 = inv[9], i30 = inv[12], i31 = inv[13], i32 = inv[14];
    for (ulong k = from; k < to; k++)
    {
        const double t0 = talvoro_reduce(d0[k], p0, u0);
        const double t1 = talvoro_mulmod(talvoro_reduce(d1[k], p1, u1) - t0, i10, p1, u1);
        double t2 = talvoro_mulmod(talvoro_reduce(d2[k], p2, u2) - t0, i20, p2, u2);
        t2 = talvoro_mulmod(t2 - t1, i21, p2, u2);
        double t3 = talvoro_mulmod(talvoro_reduce(d3[k], p3, u3) - t0, i30, p3, u3);
        t3 = talvoro_mulmod(t3 - t1, i31, p3, u3);
        t3 = talvoro_mulmod(t3 - t2, i32, p3, u3);
        d0[k] = t0;
        d1[k] = t1;
        d2[k] = t2;
        d3[k] = t3;
    }
}
