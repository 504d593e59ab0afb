// Precompiled for the algebra library: the common external headers and FLINT's most used ones.
#pragma once
#include "common.hpp"

#include <flint/flint.h>
#include <flint/fmpz.h>
#include <flint/fmpq.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpq_poly.h>
#include <flint/nmod_poly.h>
#include <flint/arb.h>
#include <flint/acb.h>
