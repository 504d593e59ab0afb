// The Python classes of the polynomial area: UniPoly, MultiPoly, their factorisation results
// UniPolyFactorization and MultiPolyFactorization, RationalFunction, and MultiPolyFp.
//
// Every object is immutable from Python and owns its core value. A MultiPoly, RationalFunction
// or MultiPolyFp object may hold a strong reference to the ExprPool object of its variables:
// its str() then names the variables by their symbols; without one they are written by
// position (x0, x1, …). A UniPoly holds no pool. Everything here requires the interpreter lock.
#pragma once

#include <optional>

#include "bind/function.hpp"
#include "bind/ref.hpp"
#include "flint/factor_error.hpp"
#include "modular/modular.hpp"
#include "poly/conversion_error.hpp"
#include "poly/multipoly.hpp"
#include "poly/rational_function.hpp"

namespace talvoro {
struct UniPoly;
}  // namespace talvoro

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

struct MultiPolyObject {
  MultiPoly poly;
  PyRef pool;  // the ExprPool object of the variables, or empty
};

struct MultiPolyFpObject {
  MultiPolyFp poly;
  PyRef pool;
};

PyRef uni_poly_class();
PyRef multi_poly_class();
PyRef uni_poly_factorization_class();
PyRef multi_poly_factorization_class();
PyRef rational_function_class();
PyRef multi_poly_fp_class();

// New objects. `pool` may be empty.
PyRef new_uni_poly(UniPoly p);
PyRef new_multi_poly(MultiPoly p, Borrowed pool);
PyRef new_multi_poly_fp(MultiPolyFp p, Borrowed pool);

// The value of an object of the class, or nullptr with the "cannot be converted" TypeError.
const UniPoly* uni_poly_arg(Borrowed obj);
const MultiPolyObject* multi_poly_arg(Borrowed obj);
const MultiPolyFpObject* multi_poly_fp_arg(Borrowed obj);

// ConversionError (E-POLY-001 … 007) as its Python exception.
PyRef conversion_error_to_pyerr(const ConversionError& e);
// FactorError as its Python exception; a budget stop parked by the factoriser comes first.
PyRef poly_factor_error_to_pyerr(const FactorError& e);

// The one-variable MultiPoly over [var] of a UniPoly: {[] → c0, [i] → ci}, zeros left out.
MultiPoly unipoly_to_multipoly(const UniPoly& u);
// The `verification` dict of the factorisation classes.
PyRef factorization_verification_record(bool verified);

}  // namespace talvoro::py
