/* The pieces of FLINT's small-prime transform that the stepped integer product (mpn_mul_steps.cpp)
   runs one at a time. FLINT's header for them is C only and needs the vector instructions that
   FLINT's transform was built for, so this file is C, compiled with those instructions, and
   hands out plain pointers: the transform context of one of FLINT's primes (its twiddle tables
   are shared with FLINT's own products on this thread) and FLINT's scratch buffer of the thread,
   which its own integer products reuse from call to call instead of faulting fresh pages in. */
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
