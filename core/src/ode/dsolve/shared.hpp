// The small operations that the constant-coefficient, second-order and linear-system solvers
// share: list operations over rows of expressions and of f64, the non-zero tests, the sign of
// an expression read from the caller's facts, texts for messages and notes.
//
// Every list operation works on a half-open index range lo..hi and produces its results in
// index order; an index outside its list is the fatal assertion "index out of range".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/fact.hpp"
#include "matrix/matrix.hpp"
#include "numeric/complex_eval.hpp"
#include "ode/dsolve/records.hpp"

namespace talvoro {

class ExprPool;

using ExprRows = std::vector<IdList>;
using F64Rows = std::vector<std::vector<double>>;

// The entries (row, j) for j in lo..hi.
IdList matrix_row_slice(const Matrix& m, std::size_t row, std::size_t lo, std::size_t hi);
// rows[k][i]·v[i] for i in lo..hi, unsimplified.
IdList row_vector_products(const ExprPool& pool, const ExprRows& rows, std::size_t k, const IdList& v, std::size_t lo,
                           std::size_t hi);
// For k in lo..hi: the k-th component of rows·v (the first n columns), simplified with expansion.
IdList matrix_vector_product(const ExprPool& pool, const ExprRows& rows, const IdList& v, std::size_t n, std::size_t lo,
                             std::size_t hi);
// The diagonal entries i in lo..hi, simplified with expansion.
IdList diagonal_simplified(const ExprPool& pool, const Matrix& m, std::size_t lo, std::size_t hi);
// 1, base, base², … for the exponents lo..hi (1 unsimplified, the others simplified).
IdList power_list(const ExprPool& pool, ExprId base, std::size_t lo, std::size_t hi);
// rhs[k] / rows[k][k] for k in lo..hi, without a pivot test.
std::vector<double> diagonal_quotients(std::span<const double> rhs, const F64Rows& rows, std::size_t lo,
                                       std::size_t hi);

// A Symbol reachable through Add, Mul, Pow and Func ("pi" and "I" count).
bool contains_symbol(const ExprPool& pool, ExprId expr);
// A numeric literal whose f64 value is not 0 (NaN included), or a symbol-free expression that
// the zero test proves non-zero.
bool is_provably_nonzero_constant(const ExprPool& pool, ExprId expr);

enum class FactSign : std::uint8_t { Positive = 0, Negative = 1, NonZero = 2, Unknown = 3 };
// The sign of expr from the facts: a NonZero fact on a rational multiple gives NonZero; a
// Positive fact on a multiple q·expr gives Positive for q > 0 and Negative otherwise (and ends
// the scan); Unknown when no fact relates.
FactSign sign_from_facts(std::span<const Fact> facts, const ExprPool& pool, ExprId expr);

// The largest of floor and the moduli of the values (NaN moduli ignored).
double max_modulus(double floor, std::span<const Cplx> first, std::span<const Cplx> second);

// A text longer than 400 bytes cut to at most 400 bytes at a character boundary.
std::string truncate_message(std::string text);
// Appends the note unless an equal text is already there.
void push_note(DsolveContext& context, std::string text);
// Appends the NonZero fact unless an equal one is already there.
void push_nonzero_condition(DsolveContext& context, ExprId expr);

}  // namespace talvoro
