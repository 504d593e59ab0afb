// The error catalogue: one static row per error code of the core.
//
// Each row names the code, the error type that owns it, the remediation shown for it (absent for
// some codes) and the class of failure. The rows stand grouped by owning type, each type's codes
// in ascending order; a type may own two separate runs (SolverError). The table is built at
// compile time and never changes; the codes are unique, which the checks below enforce, so a
// lookup by code has at most one answer.
//
// Most error types carry their own remediation texts and never read this table; for several
// codes the table's wording differs from the type's. The finite-field, number-field, coding,
// stabilizer and theta errors (and errors wrapping them) take their remediation from here by code.
#include <cstddef>
#include <iterator>

#include "kernel/error.hpp"

namespace talvoro {
namespace {

// Each row is filled by position: code, owning type, remediation, kind. A row with no fixed text
// gives std::nullopt as its third value, as E-INT-002 does, so that a lookup reports no
// remediation and not an empty one. Long texts are written as adjacent literals that the compiler
// joins, so the space between two words must stand inside one of the pieces. Numbers may have
// gaps, such as E-HOLO-004 followed by E-HOLO-006. The grouping and the ascending order are
// conventions that no check below tests. Adding or removing a row also means changing the row
// count asserted under the table.
constexpr CatalogueEntry kErrorCatalogue[] = {
    {"E-POLY-001", "ConversionError",
     "remove the unsupported symbol, or declare it as a parameter",
     ErrorKind::InvalidInput},
    {"E-POLY-002", "ConversionError",
     "all coefficients must be rational integers; rationalize or substitute",
     ErrorKind::InvalidInput},
    {"E-POLY-003", "ConversionError",
     "only non-negative integer exponents are supported in poly_normal",
     ErrorKind::InvalidInput},
    {"E-POLY-004", "ConversionError",
     "reduce the degree (e.g. substitute t = x^k), or keep the expression symbolic",
     ErrorKind::InvalidInput},
    {"E-POLY-005", "ConversionError",
     "substitute a concrete integer for the exponent before calling poly_normal",
     ErrorKind::InvalidInput},
    {"E-POLY-006", "ConversionError",
     "only polynomial expressions are supported; remove transcendental functions",
     ErrorKind::Unsupported},
    {"E-POLY-007", "ConversionError",
     "ensure the denominator is non-zero before converting",
     ErrorKind::Impossible},

    {"E-POLY-008", "FactorError",
     "factorization is only defined for non-zero polynomials",
     ErrorKind::InvalidInput},
    {"E-POLY-009", "FactorError",
     "use a prime modulus p ≥ 2 that fits in a machine word (FLINT nmod); ℤ/nℤ for composite n is "
     "not a field",
     ErrorKind::InvalidInput},
    {"E-POLY-010", "FactorError",
     "report the polynomial as a minimal failing example",
     ErrorKind::InternalDefect},

    {"E-DIFF-001", "DiffError",
     "register the function in PrimitiveRegistry, or use diff_forward with a custom rule",
     ErrorKind::Unsupported},
    {"E-DIFF-002", "DiffError",
     "a power is differentiated only with an integer or rational exponent; write u^v as "
     "exp(v*log(u)), which differentiates by the chain rule",
     ErrorKind::InvalidInput},
    {"E-DIFF-003", "DiffError",
     "register the function in PrimitiveRegistry with diff_forward implemented",
     ErrorKind::Unsupported},
    {"E-DIFF-004", "DiffError",
     "substitute concrete values first; diff_forward requires integer exponents",
     ErrorKind::InvalidInput},

    {"E-SIMPLIFY-001", "AssumptionError",
     "remove the conflicting refinement or create a separate AssumptionContext",
     ErrorKind::Impossible},

    {"E-SERIES-001", "SeriesError",
     "ensure all functions are registered primitives with differentiation rules",
     ErrorKind::Unsupported},
    {"E-SERIES-002", "SeriesError",
     "pass order >= 1 (exclusive truncation degree in x)",
     ErrorKind::InvalidInput},

    {"E-SERIES-003", "SeriesRefusal",
     "ask for a lower order, raise the budget, or rewrite the expression so its repeated "
     "derivatives close",
     ErrorKind::ResourceLimit},
    {"E-SERIES-004", "SeriesRefusal",
     "the expansion point is a branch point, an essential singularity, or a removable one this "
     "engine cannot cancel: cancel the singular factor by hand, expand about a nearby regular "
     "point, or use `limit` for the single value you need",
     ErrorKind::Impossible},

    {"E-SERIES-005", "PuiseuxError",
     "a logarithm of a vanishing quantity (`sqrt(x)*log x`) needs a Puiseux-log/transseries type "
     "this engine does not have, and an essential singularity has no truncation exponent at all: "
     "factor the log term out by hand, or expand about a nearby regular point. A ramification "
     "index past the verifiable range is the third reading — a Python `Fraction` exponent reaches "
     "the kernel through `f64` and is not the fraction you wrote; build it with "
     "`pow_expr(pool.rational(p, q))`",
     ErrorKind::Impossible},
    {"E-SERIES-006", "PuiseuxError",
     "ask for a lower order, or expand about a point where the function is real and its heads "
     "have numeric kernels; an unverified expansion is withheld rather than returned",
     ErrorKind::Unsupported},

    {"E-INT-001", "IntegrationError",
     "the integrator covers rational functions (Hermite reduction, Rothstein-Trager logarithms and "
     "RootSum), the Risch algorithm over towers of exponentials and logarithms and their radical and "
     "algebraic extensions, substitution and by-parts rules, and tables for trigonometric, hyperbolic "
     "and other elementary integrands; this integrand is outside all of them: rewrite it (for "
     "example trigonometric functions as exponentials) or use a numeric integrator",
     ErrorKind::Unsupported},
    {"E-INT-002", "IntegrationError", std::nullopt, ErrorKind::Impossible},
    {"E-INT-003", "IntegrationError",
     "v1.1 supports sqrt(P(x)) only; higher-degree radicals (cbrt, nth-root) are planned for v2.0",
     ErrorKind::Unsupported},
    {"E-INT-004", "IntegrationError",
     "this integrand has no closed-form antiderivative in terms of elementary functions; use a "
     "numeric integrator or elliptic-integral library",
     ErrorKind::Impossible},

    {"E-MAT-001", "MatrixError",
     "ensure all rows have the same column count and operand dimensions match",
     ErrorKind::InvalidInput},
    {"E-MAT-002", "MatrixError",
     "determinant and inverse require a square matrix; use the pseudo-inverse for rectangular "
     "matrices",
     ErrorKind::InvalidInput},
    {"E-MAT-003", "MatrixError",
     "check your system of equations for linear dependence; if the entries are symbolic, "
     "substitute concrete values for the parameters",
     ErrorKind::Impossible},
    {"E-MAT-004", "MatrixError",
     "rewrite the entries into a form whose determinant's vanishing is decidable, or substitute "
     "concrete values",
     ErrorKind::Unsupported},

    {"E-EIGEN-001", "EigenError",
     "pass a square n×n matrix",
     ErrorKind::InvalidInput},
    {"E-EIGEN-002", "EigenError",
     "ensure det(λI−M) is a ℤ-polynomial in the fresh λ variable",
     ErrorKind::InvalidInput},
    {"E-EIGEN-003", "EigenError",
     "report the polynomial as a minimal failing example",
     ErrorKind::InternalDefect},
    {"E-EIGEN-004", "EigenError",
     "irreducible characteristic factors of degree > 2 require a future algebraic-number extension",
     ErrorKind::Unsupported},
    {"E-EIGEN-005", "EigenError",
     "the matrix is defective or the eigenbasis is incomplete",
     ErrorKind::Impossible},
    {"E-EIGEN-006", "EigenError",
     "nullspace elimination failed; try a purely rational or ℚ(i) spectrum",
     ErrorKind::Unsupported},
    {"E-EIGEN-007", "EigenError",
     "eigenvector matrix is singular; check multiplicities",
     ErrorKind::Impossible},

    {"E-EIGEN-008", "SpectrumRefusal",
     "substitute concrete numbers for any symbolic entries, or use real_roots / numeric "
     "eigenvalues for this matrix",
     ErrorKind::Impossible},

    {"E-LINALG-001", "LinearAlgebraError",
     "pass a square matrix",
     ErrorKind::InvalidInput},
    {"E-LINALG-002", "LinearAlgebraError",
     "try a matrix with rational entries or a ℚ-splitting spectrum",
     ErrorKind::Unsupported},
    {"E-LINALG-003", "LinearAlgebraError",
     "Cholesky requires a symmetric positive definite matrix",
     ErrorKind::Impossible},
    {"E-LINALG-004", "LinearAlgebraError",
     "entries must simplify to rationals so det(λI−M) is a polynomial in λ",
     ErrorKind::InvalidInput},
    {"E-LINALG-005", "LinearAlgebraError", std::nullopt, ErrorKind::InternalDefect},
    {"E-LINALG-006", "LinearAlgebraError",
     "minimal polynomial has an irreducible factor of degree > 2",
     ErrorKind::Unsupported},
    {"E-LINALG-007", "LinearAlgebraError",
     "use entries this routine can work over: rational or integer entries for Smith-based "
     "decompositions, and entries whose vanishing is decidable for elimination",
     ErrorKind::Unsupported},
    {"E-LINALG-008", "LinearAlgebraError",
     "no verified similarity transform is available for this matrix; substitute concrete values "
     "for any parameters",
     ErrorKind::Impossible},
    {"E-LINALG-009", "LinearAlgebraError",
     "convert symbolic entries to rationals before calling this routine",
     ErrorKind::InvalidInput},
    {"E-LINALG-010", "LinearAlgebraError",
     "rewrite the entry into a form whose vanishing is decidable, or substitute concrete values "
     "for the parameters",
     ErrorKind::Unsupported},

    {"E-LINALG-011", "MatrixExpRefusal",
     "substitute concrete numbers for any symbolic entries, or state the assumption that makes "
     "the eigenvalue gap non-zero",
     ErrorKind::Unsupported},

    {"E-ODE-001", "OdeError",
     "the number of state variables must equal the number of right-hand-side expressions",
     ErrorKind::InvalidInput},
    {"E-ODE-002", "OdeError",
     "use lower_to_first_order() to reduce higher-order ODEs to first-order form",
     ErrorKind::InvalidInput},
    {"E-ODE-003", "OdeError",
     "check that all functions in the ODE are differentiable; unknown functions block lowering",
     ErrorKind::Unsupported},

    {"E-ODE-010", "DsolveError", std::nullopt, ErrorKind::Unsupported},
    {"E-ODE-011", "DsolveError", std::nullopt, ErrorKind::InvalidInput},
    {"E-ODE-012", "DsolveError", std::nullopt, ErrorKind::InvalidInput},
    {"E-ODE-013", "DsolveError",
     "the ODE was classified, but the integrator did not find the integral the method needs; the "
     "message names the class, the integrand and the integrator's reason (undecided, or proved "
     "non-elementary)",
     ErrorKind::Unsupported},
    {"E-ODE-014", "DsolveError",
     "supply a particular solution, or expect a closed form outside the "
     "elementary/special-function vocabulary this solver emits",
     ErrorKind::Unsupported},

    {"E-ODE-020", "NumericOdeError", std::nullopt, ErrorKind::InvalidInput},
    {"E-ODE-021", "NumericOdeError", std::nullopt, ErrorKind::ResourceLimit},
    {"E-ODE-022", "NumericOdeError", std::nullopt, ErrorKind::ResourceLimit},
    {"E-ODE-023", "NumericOdeError", std::nullopt, ErrorKind::InvalidInput},
    {"E-ODE-024", "NumericOdeError", std::nullopt, ErrorKind::Unsupported},
    {"E-ODE-025", "NumericOdeError", std::nullopt, ErrorKind::InvalidInput},
    {"E-ODE-026", "NumericOdeError", std::nullopt, ErrorKind::InvalidInput},

    {"E-ODE-030", "DsolveSystemError",
     "each right-hand side must be affine in the state variables; nonlinear systems have no "
     "closed-form matrix exponential",
     ErrorKind::InvalidInput},
    {"E-ODE-031", "DsolveSystemError",
     "y' = A(t)·y needs a Magnus/Peano series, not e^{At}; freeze the coefficients or use a "
     "numeric integrator",
     ErrorKind::Unsupported},
    {"E-ODE-032", "DsolveSystemError",
     "the characteristic polynomial of A has no closed-form roots here; substitute concrete "
     "values for the symbolic entries, or reduce the system to 2×2/3×3 or a triangular shape",
     ErrorKind::Unsupported},
    {"E-ODE-033", "DsolveSystemError",
     "a required integral of the forcing term did not close in elementary form; no "
     "unevaluated-integral output is returned",
     ErrorKind::Unsupported},
    {"E-ODE-034", "DsolveSystemError", std::nullopt, ErrorKind::InvalidInput},

    {"E-ODE-040", "SeriesOdeError",
     "ensure p, q, r are analytic at x₀ with rational Taylor coefficients",
     ErrorKind::Unsupported},
    {"E-ODE-041", "SeriesOdeError",
     "series_solve handles ordinary and regular-singular points only",
     ErrorKind::Impossible},
    {"E-ODE-042", "SeriesOdeError",
     "the indicial equation has irrational roots, outside the ℚ-recurrence path",
     ErrorKind::Unsupported},
    {"E-ODE-043", "SeriesOdeError",
     "supply a non-zero coefficient for y''",
     ErrorKind::InvalidInput},
    {"E-ODE-044", "SeriesOdeError",
     "the candidate series did not satisfy the ODE exactly; it is withheld",
     ErrorKind::InternalDefect},
    {"E-ODE-045", "SeriesOdeError",
     "the logarithmic second solution is intractable for this equation; only the first solution "
     "is returned (SymPy also struggles with this case)",
     ErrorKind::Unsupported},

    {"E-DAE-001", "DaeError",
     "ensure all functions are differentiable before calling pantelides()",
     ErrorKind::Unsupported},
    {"E-DAE-002", "DaeError",
     "DAE index exceeds depth-10 limit; reformulate the model",
     ErrorKind::InvalidInput},
    {"E-DAE-003", "DaeError",
     "check constraint count against variable count",
     ErrorKind::InvalidInput},

    {"E-DIFFALG-001", "DiffAlgError",
     "ensure the DAE is polynomial in its state and derivative symbols",
     ErrorKind::Unsupported},
    {"E-DIFFALG-002", "DiffAlgError",
     "declare all jet variables; remove transcendental functions",
     ErrorKind::InvalidInput},
    {"E-DIFFALG-003", "DiffAlgError", std::nullopt, ErrorKind::InvalidInput},

    {"E-SOLVE-001", "SolverError",
     "write the equations as polynomials or rational functions of the declared variables (an "
     "equation in one exp, log or trigonometric function is undone by its inverse); a square root "
     "or fractional power of a variable is neither: name it as a new variable, y with y^2 = x for "
     "sqrt(x), and solve for both",
     ErrorKind::InvalidInput},
    {"E-SOLVE-002", "SolverError",
     "degree > 2 univariate solving is not yet implemented symbolically; retry with numeric=True "
     "or method=\"homotopy\"",
     ErrorKind::Unsupported},
    {"E-SOLVE-003", "SolverError",
     "provide one equation per variable for zero-dimensional system solving",
     ErrorKind::InvalidInput},

    {"E-SOLVE-004", "TriangularizeRefusal",
     "this ideal needs a splitting triangular decomposition (Lazard–Kalkbrener on the initials), "
     "which is not implemented; use GroebnerBasis::compute or primary_decomposition instead",
     ErrorKind::Unsupported},

    {"E-SOLVE-005", "UndefinedEquation",
     "a denominator simplifies to zero, so the equation denotes no function; check the equation "
     "for a subtraction that cancels",
     ErrorKind::InvalidInput},

    {"E-SOLVE-010", "SolverError",
     "no usable GPU device is available to this build; solve the system on the CPU instead",
     ErrorKind::ResourceLimit},
    {"E-SOLVE-011", "SolverError",
     "the CRT reconstruction did not stabilise within its prime budget; solve a smaller system, "
     "or solve over the rationals directly",
     ErrorKind::ResourceLimit},

    {"E-IDEAL-001", "PrimaryDecompositionError",
     "pass at least one generator",
     ErrorKind::InvalidInput},
    {"E-IDEAL-002", "PrimaryDecompositionError",
     "all generators must be polynomials in the same variable list",
     ErrorKind::InvalidInput},
    {"E-IDEAL-003", "PrimaryDecompositionError",
     "the saturation split recursed past its depth limit; simplify the generating set",
     ErrorKind::ResourceLimit},
    {"E-IDEAL-004", "PrimaryDecompositionError",
     "report the generating set as a minimal failing example",
     ErrorKind::InternalDefect},

    {"E-IDEAL-005", "IdealRefusal",
     "radical is certified for monomial, principal and zero-dimensional ideals; intersect the "
     "associated primes of a primary decomposition if one is available",
     ErrorKind::Unsupported},
    {"E-IDEAL-006", "IdealRefusal",
     "primary decomposition is certified for monomial and principal ideals, for saturation/CRT "
     "splits of them, and for shape-position zero-dimensional ideals; no general algorithm is "
     "implemented",
     ErrorKind::Unsupported},

    {"E-HOMOTOPY-002", "HomotopyError",
     "raise HomotopyOpts::max_bezout_paths or switch to polyhedral continuation",
     ErrorKind::Unsupported},
    {"E-HOMOTOPY-003", "HomotopyError",
     "try HomotopyOpts::gamma_angle_seed or rescale equations",
     ErrorKind::ResourceLimit},
    {"E-HOMOTOPY-004", "HomotopyError",
     "adjust dt_initial, relax tolerances, or increase max_tracker_steps",
     ErrorKind::ResourceLimit},
    {"E-HOMOTOPY-005", "HomotopyError",
     "add equations that cut the solution set down to finitely many points, or solve the system "
     "with method=\"groebner\", which returns the Groebner basis of a positive-dimensional system",
     ErrorKind::InvalidInput},
    {"E-HOMOTOPY-006", "HomotopyError",
     "solve the system exactly with method=\"groebner\", or remove repeated factors from the equations so "
     "that every solution is simple",
     ErrorKind::Unsupported},

    {"E-JIT-001", "JitError",
     "rewrite the expression with nodes the native compiler supports, or evaluate it with the "
     "interpreter backend",
     ErrorKind::Unsupported},
    {"E-JIT-002", "JitError",
     "native code generation is not available here; evaluate the expression with the interpreter "
     "backend instead",
     ErrorKind::ResourceLimit},
    {"E-JIT-003", "JitError",
     "native compilation failed; evaluate the expression with the interpreter backend, and report "
     "it if it should have compiled",
     ErrorKind::ResourceLimit},
    {"E-JIT-004", "JitError", std::nullopt, ErrorKind::InvalidInput},

    {"E-JIT-005", "UnboundSymbolsError",
     "add every free symbol of the expression to the input list, or substitute a value for each "
     "parameter before compiling",
     ErrorKind::InvalidInput},

    {"E-CAD-001", "CadError",
     "use a purely polynomial constraint in one or two real variables with at most a 2-quantifier "
     "prefix; deeper nesting and full multivariate QE are incremental",
     ErrorKind::Unsupported},

    {"E-CUDA-001", "CudaError",
     "this build has no usable CUDA device or runtime; run the computation on the CPU instead",
     ErrorKind::ResourceLimit},
    {"E-CUDA-002", "CudaError",
     "the CUDA path does not cover this case; run the computation on the CPU instead",
     ErrorKind::Unsupported},
    {"E-CUDA-003", "CudaError",
     "this build has no usable CUDA device or runtime; run the computation on the CPU instead",
     ErrorKind::ResourceLimit},
    {"E-CUDA-004", "CudaError",
     "the CUDA path does not cover this case; run the computation on the CPU instead",
     ErrorKind::Unsupported},
    {"E-CUDA-005", "CudaError",
     "this build has no usable CUDA device or runtime; run the computation on the CPU instead",
     ErrorKind::ResourceLimit},
    {"E-CUDA-006", "CudaError",
     "this build has no usable CUDA device or runtime; run the computation on the CPU instead",
     ErrorKind::ResourceLimit},

    {"E-POOL-002", "PoolError",
     "a built-in function name has a fixed number of arguments; use a different name for a "
     "user-defined function of another arity",
     ErrorKind::InvalidInput},

    {"E-IO-001", "IoError", std::nullopt, ErrorKind::ResourceLimit},
    {"E-IO-002", "IoError",
     "file is not an talvoro pool; check the path or regenerate with ExprPool::checkpoint()",
     ErrorKind::InvalidInput},
    {"E-IO-003", "IoError",
     "run the `talvoro migrate-pool` CLI to upgrade the file, or regenerate from source",
     ErrorKind::InvalidInput},
    {"E-IO-004", "IoError",
     "file was truncated (likely a crash during checkpoint); rerun from source and checkpoint "
     "again",
     ErrorKind::ResourceLimit},
    {"E-IO-005", "IoError", std::nullopt, ErrorKind::InvalidInput},
    {"E-IO-006", "IoError", std::nullopt, ErrorKind::InvalidInput},
    {"E-IO-007", "IoError", std::nullopt, ErrorKind::InvalidInput},
    {"E-IO-008", "IoError", std::nullopt, ErrorKind::InvalidInput},
    {"E-IO-009", "IoError", std::nullopt, ErrorKind::InvalidInput},

    {"E-MOD-001", "ModularError",
     "use a prime modulus p ≥ 2, e.g. 101, 1009, 32749",
     ErrorKind::InvalidInput},
    {"E-MOD-002", "ModularError",
     "ensure all images share the same variable ordering and modulus",
     ErrorKind::InvalidInput},
    {"E-MOD-003", "ModularError",
     "provide at least one (MultiPolyFp, prime) pair",
     ErrorKind::InvalidInput},
    {"E-MOD-004", "ModularError",
     "provide more modular images so the prime product M exceeds 2 * max_coeff²",
     ErrorKind::Unsupported},

    {"E-LAT-001", "LatticeError",
     "pass a non-empty matrix of integer rows, all of equal length",
     ErrorKind::InvalidInput},
    {"E-LAT-002", "LatticeError",
     "every row must lie in ℤ^m for fixed ambient dimension m",
     ErrorKind::InvalidInput},
    {"E-LAT-003", "LatticeError",
     "pick δ strictly between ¼ and 1; the default δ = ¾ is standard",
     ErrorKind::InvalidInput},
    {"E-LAT-004", "LatticeError",
     "check for rank deficiency; try a smaller basis or report a minimal reproducer",
     ErrorKind::Unsupported},

    {"E-LAT-005", "LatticeGeometryError",
     "a Gram matrix has one row and one column per basis vector",
     ErrorKind::InvalidInput},
    {"E-LAT-006", "LatticeGeometryError",
     "supply the full symmetric matrix G[i][j] = <b_i, b_j>",
     ErrorKind::InvalidInput},
    {"E-LAT-007", "LatticeGeometryError",
     "basis rows must be linearly independent and a Gram matrix positive definite",
     ErrorKind::InvalidInput},
    {"E-LAT-008", "LatticeGeometryError",
     "exact SVP/CVP is exponential in the rank; project to a sublattice or use LLL instead of "
     "enumeration",
     ErrorKind::Unsupported},
    {"E-LAT-009", "LatticeGeometryError",
     "raise the enumeration node budget, lower the norm bound, or reduce the basis first",
     ErrorKind::ResourceLimit},
    {"E-LAT-010", "LatticeGeometryError",
     "scale the lattice to an integral Gram matrix, or ask for the minimum rather than a theta "
     "series",
     ErrorKind::Unsupported},
    {"E-LAT-011", "LatticeGeometryError",
     "supply a vector with one entry per ambient coordinate",
     ErrorKind::InvalidInput},
    {"E-LAT-012", "LatticeGeometryError",
     "check the documented parameter range for this lattice constructor",
     ErrorKind::InvalidInput},
    {"E-LAT-013", "LatticeGeometryError",
     "build the lattice from a basis if you need ambient coordinates",
     ErrorKind::InvalidInput},
    {"E-LAT-014", "LatticeGeometryError",
     "this is a bug: please report it with the lattice that produced it",
     ErrorKind::InternalDefect},

    {"E-LOGIC-001", "LogicError",
     "pass a predicate or quantified Expr; use pool.gt/… or And/Or/Not",
     ErrorKind::InvalidInput},

    {"E-PSLQ-001", "PslqError",
     "pass at least two constants that might admit a linear dependence",
     ErrorKind::InvalidInput},
    {"E-PSLQ-002", "PslqError",
     "literals must not truncate to zero — use higher precision or decimal strings",
     ErrorKind::InvalidInput},
    {"E-PSLQ-003", "PslqError",
     "allocate at least 64 MPFR bits; ≈664 bits ≈ 200 decimal digits",
     ErrorKind::InvalidInput},

    {"E-RSOLVE-001", "RsolveError",
     "write the recurrence as a sum of pool.func(seq, [n ± integer]) shifts plus a polynomial in "
     "n, then call rsolve(equation, n, seq_name)",
     ErrorKind::InvalidInput},
    {"E-RSOLVE-002", "RsolveError",
     "each addend may contain at most one sequence application; avoid products like n*f(n)",
     ErrorKind::InvalidInput},
    {"E-RSOLVE-003", "RsolveError",
     "clear denominators; the rhs must be a polynomial in the recurrence index",
     ErrorKind::InvalidInput},
    {"E-RSOLVE-004", "RsolveError",
     "order > 2 non-homogeneous systems and some characteristic factorizations are not "
     "implemented yet",
     ErrorKind::Unsupported},
    {"E-RSOLVE-005", "RsolveError",
     "pass exactly order-many initial samples as a dict n → Expr value",
     ErrorKind::InvalidInput},

    {"E-DIOPH-001", "DiophantineError",
     "pass a single polynomial equation in the listed symbols with integer/rational coefficients",
     ErrorKind::InvalidInput},
    {"E-DIOPH-002", "DiophantineError",
     "rewrite so all coefficients are integers (no fractional parameters)",
     ErrorKind::InvalidInput},
    {"E-DIOPH-003", "DiophantineError",
     "supported: linear two-variable, x²+y²=n, x²−D·y²=N (no xy term); huge integers may need a "
     "smaller instance",
     ErrorKind::Unsupported},
    {"E-DIOPH-004", "DiophantineError",
     "check divisibility for linear equations; for quadratics verify solvability over ℤ",
     ErrorKind::Impossible},

    {"E-PROD-001", "ProductError",
     "supported: ∏ q(k) for q ∈ ℚ(k) factoring into ℤ-linear terms; no irreducible quadratics in k",
     ErrorKind::Unsupported},
    {"E-PROD-002", "ProductError",
     "supported: ∏ q(k) for q ∈ ℚ(k) factoring into ℤ-linear terms; no irreducible quadratics in k",
     ErrorKind::InternalDefect},
    {"E-PROD-003", "ProductError",
     "supported: ∏ q(k) for q ∈ ℚ(k) factoring into ℤ-linear terms; no irreducible quadratics in k",
     ErrorKind::Unsupported},
    {"E-PROD-004", "ProductError",
     "supported: ∏ q(k) for q ∈ ℚ(k) factoring into ℤ-linear terms; no irreducible quadratics in k",
     ErrorKind::InvalidInput},

    {"E-NT-001", "NumberTheoryError",
     "pass arbitrary-precision integers as decimal strings without spaces",
     ErrorKind::InvalidInput},
    {"E-NT-002", "NumberTheoryError",
     "check parity, positivity, and defined ranges",
     ErrorKind::Impossible},
    {"E-NT-003", "NumberTheoryError",
     "verify solvability: residue in ⟨base⟩, or quadratic residue for k=2",
     ErrorKind::Impossible},
    {"E-NT-004", "NumberTheoryError",
     "use a prime field modulus where the FLINT primitives apply",
     ErrorKind::Impossible},
    {"E-NT-005", "NumberTheoryError",
     "use sqrt (k=2) or primes with gcd(k,p−1)=1; Tonelli–Shanks chains are deferred",
     ErrorKind::Unsupported},

    {"E-NT-006", "ArithmeticError",
     "reduce the argument, or call FLINT directly if the wait is acceptable",
     ErrorKind::ResourceLimit},

    {"E-PARSE-001", "ParseError",
     "correct the input at the place the message names, then parse it again",
     ErrorKind::InvalidInput},
    {"E-PARSE-002", "ParseError",
     "correct the input at the place the message names, then parse it again",
     ErrorKind::InvalidInput},
    {"E-PARSE-003", "ParseError",
     "correct the input at the place the message names, then parse it again",
     ErrorKind::InvalidInput},
    {"E-PARSE-004", "ParseError",
     "shorten the input or reduce its nesting, or parse it in smaller pieces; the parser bounds "
     "the work it does on one input",
     ErrorKind::ResourceLimit},

    {"E-EVAL-001", "EvalError",
     "bind every free symbol before evaluation",
     ErrorKind::InvalidInput},
    {"E-EVAL-002", "EvalError",
     "use mode='f64' or 'complex' for float literals",
     ErrorKind::InvalidInput},
    {"E-EVAL-003", "EvalError",
     "only integer exponents are supported in exact mode",
     ErrorKind::InvalidInput},
    {"E-EVAL-004", "EvalError",
     "0 to a negative power is undefined",
     ErrorKind::Impossible},
    {"E-EVAL-005", "EvalError",
     "register the function or use a supported evaluation mode",
     ErrorKind::Unsupported},
    {"E-EVAL-006", "EvalError",
     "this expression form is not evaluable in the requested mode",
     ErrorKind::Unsupported},
    {"E-EVAL-007", "EvalError",
     "check predicate arity",
     ErrorKind::InvalidInput},
    {"E-EVAL-008", "EvalError",
     "predicate truth value is not uniform over the input domain",
     ErrorKind::Impossible},
    {"E-EVAL-009", "EvalError",
     "result is not finite",
     ErrorKind::Impossible},
    {"E-EVAL-010", "EvalError",
     "interval evaluation failed or branch is indeterminate",
     ErrorKind::Impossible},
    {"E-EVAL-011", "EvalError",
     "principal Arg/log branch cut — expression stays unevaluated at this point",
     ErrorKind::Impossible},
    {"E-EVAL-012", "EvalError",
     "the exponent is an exact integer whose power the requested representation cannot hold — "
     "reduce the exponent, or evaluate a base of 0 or ±1 where the answer is the parity alone",
     ErrorKind::ResourceLimit},

    {"E-RESIDUE-001", "ResidueError",
     "input must be a rational function of the variable over ℚ",
     ErrorKind::InvalidInput},
    {"E-RESIDUE-002", "ResidueError",
     "denominator must be non-zero",
     ErrorKind::Impossible},
    {"E-RESIDUE-003", "ResidueError",
     "pole order exceeds supported bound; essential singularities are out of scope",
     ErrorKind::Unsupported},
    {"E-RESIDUE-004", "ResidueError",
     "division by zero during Laurent coefficient extraction",
     ErrorKind::Impossible},

    {"E-BUDGET-001", "BudgetError",
     "raise Budget(wall_ms=...), or accept a heuristic/numeric result for this candidate instead "
     "of an exact one",
     ErrorKind::ResourceLimit},
    {"E-BUDGET-002", "BudgetError",
     "raise Budget(max_steps=...), or accept a partial/heuristic result for this candidate "
     "instead of an exact one",
     ErrorKind::ResourceLimit},
    {"E-BUDGET-003", "BudgetError",
     "the cancellation flag stays set until it is cleared: call clear_cancel() from Python, or "
     "the core's clear_cancel, before starting the next candidate",
     ErrorKind::ResourceLimit},
    {"E-BUDGET-004", "BudgetError",
     "raise Budget(max_bytes=...), or ask for a smaller problem (fewer unknowns, a lower "
     "order/degree) — the exact coefficients, not the shape of the system, are what grew",
     ErrorKind::ResourceLimit},
    {"E-BUDGET-005", "BudgetError",
     "raise the process address-space limit (ulimit -v, or the container/cgroup memory limit), or "
     "ask for a smaller problem — this refusal replaces the uncatchable abort that would "
     "otherwise follow",
     ErrorKind::ResourceLimit},
    {"E-BUDGET-006", "BudgetError",
     "ask for a smaller result (a smaller exponent, degree or shape) — no limit setting can make "
     "this one fit; this refusal replaces the uncatchable abort that would otherwise follow",
     ErrorKind::ResourceLimit},

    {"E-DEPTH-001", "DepthLimitError",
     "rebuild the expression with less nesting (a balanced n-ary Add is shallow where a chain of "
     "binary ones is not), or process it in smaller pieces",
     ErrorKind::ResourceLimit},

    {"E-SOS-001", "SosError",
     "positivity certificates are for polynomials in the listed variables; expand or clear "
     "denominators first, and pass every symbol that occurs as a variable",
     ErrorKind::InvalidInput},
    {"E-SOS-002", "SosError",
     "record this as unknown, not as a closed branch: read the 'what the search actually did' "
     "trace in the message first — a line marked NOT SEARCHED is a size ceiling that fired, not a "
     "search that came up empty — then raise basis_degree (unconstrained) or level (constrained); "
     "this is not a proof that no SOS decomposition exists, and still less that the inequality is "
     "false — talvoro.decide is the complete (and far more expensive) fallback",
     ErrorKind::Unsupported},
    {"E-SOS-003", "SosError",
     "the witness point in the message satisfies the constraints and makes the target negative; "
     "the claim is false as stated",
     ErrorKind::InvalidInput},
    {"E-SOS-004", "SosError",
     "pass at least one variable, and keep basis_degree/level within the supported range",
     ErrorKind::InvalidInput},
    {"E-SOS-005", "SosError",
     "internal: report the target and constraints as a minimal failing example",
     ErrorKind::InternalDefect},

    {"E-HOLO-001", "HolonomicError",
     "rewrite the term as R(n,k)*z**k*w**n*prod(gamma(a*n + b*k + c)**e) with integer a, b and "
     "rational c; supported function heads are gamma, factorial, binomial, pochhammer",
     ErrorKind::InvalidInput},
    {"E-HOLO-002", "HolonomicError",
     "raise max_order and/or max_degree in ZeilbergerOpts; if the term genuinely has no such "
     "recurrence within reach, Zeilberger's algorithm does not apply",
     ErrorKind::ResourceLimit},
    {"E-HOLO-003", "HolonomicError",
     "internal: report the term as a minimal failing example",
     ErrorKind::InternalDefect},
    {"E-HOLO-004", "HolonomicError",
     "n and k must be distinct symbols; max_order and max_degree must be positive",
     ErrorKind::InvalidInput},
    {"E-HOLO-006", "HolonomicError",
     "the modulus must be p**k with p prime, k >= 1 and p**k < 2**62; for a composite modulus, "
     "evaluate at each prime power and recombine by CRT",
     ErrorKind::InvalidInput},
    {"E-HOLO-007", "HolonomicError",
     "no modulus repairs this: the recurrence itself leaves Z_p at that index. Supply more "
     "initial terms so the evaluation starts past it, use a recurrence whose leading coefficient "
     "does not vanish there, or accept that the sequence is not p-integral and rescale it",
     ErrorKind::InvalidInput},
    {"E-HOLO-008", "HolonomicError",
     "lower k, use a smaller prime, or ask for an index the recurrence reaches without crossing "
     "so many singular steps",
     ErrorKind::ResourceLimit},
    {"E-HOLO-020", "HolonomicError",
     "write the summand with qbinomial(N, K), qpochhammer(u, d, v), powers of q with a degree-2 "
     "exponent in n and k, and rational functions of q, q**n and q**k; a bare n or k outside an "
     "exponent is not q-hypergeometric",
     ErrorKind::InvalidInput},
    {"E-HOLO-021", "HolonomicError",
     "raise max_order and/or max_degree; if the sum genuinely satisfies no such q-recurrence, "
     "q-Zeilberger does not apply",
     ErrorKind::ResourceLimit},
    {"E-HOLO-022", "HolonomicError",
     "internal: report the term as a minimal failing example",
     ErrorKind::InternalDefect},
    {"E-HOLO-023", "HolonomicError",
     "q, n and k must be three distinct symbols; max_order and max_degree must be at least 1; a "
     "q-Pochhammer base step must be at least 1",
     ErrorKind::InvalidInput},
    {"E-HOLO-024", "HolonomicError",
     "the term is q-hypergeometric in shape but its shift quotient is not a rational function of "
     "q**n and q**k — e.g. (q; q**2)_k shifted in k. No algorithm in this family applies; close "
     "the branch",
     ErrorKind::Unsupported},
    {"E-HOLO-040", "HolonomicError",
     "rewrite the term as R(n,j,k)*z1**j*z2**k*w**n*prod(gamma(a*n+b*j+c*k+d)**e) with integer a, "
     "b, c; supported function heads are gamma, factorial, binomial, pochhammer",
     ErrorKind::InvalidInput},
    {"E-HOLO-041", "HolonomicError",
     "raise max_order, max_a_degree and/or max_cert_degree in Telescoping2dOpts; if the term "
     "genuinely has no such double-sum certificate within reach — or needs a certificate "
     "denominator this module's fixed-denominator ansatz cannot represent — this method does not "
     "apply",
     ErrorKind::ResourceLimit},
    {"E-HOLO-042", "HolonomicError",
     "n, j and k must be three distinct symbols",
     ErrorKind::InvalidInput},
    {"E-HOLO-060", "HolonomicError",
     "check the arguments against the documented requirements of the operation: distinct symbols, "
     "and orders, degrees and bounds within their ranges",
     ErrorKind::InvalidInput},
    {"E-HOLO-061", "HolonomicError",
     "the input lies outside the class this holonomic method handles; rewrite it into a supported "
     "form, or use another method",
     ErrorKind::Unsupported},
    {"E-HOLO-062", "HolonomicError",
     "raise the order and degree bounds, or ask for a smaller instance; the computation stopped "
     "at its size limit",
     ErrorKind::ResourceLimit},
    {"E-HOLO-063", "HolonomicError",
     "internal: report the input as a minimal failing example",
     ErrorKind::InternalDefect},
    {"E-HOLO-064", "HolonomicError",
     "check the arguments against the documented requirements of the operation: distinct symbols, "
     "and orders, degrees and bounds within their ranges",
     ErrorKind::InvalidInput},

    {"E-SMT-002", "SmtError",
     "check talvoro.smt.supported(formula) before exporting; the fragment is polynomial "
     "(in)equalities over Int/Real symbols plus boolean structure and quantifiers, and float "
     "literals are refused because they are not the exact question they look like",
     ErrorKind::Unsupported},

    {"E-ASYMPT-001", "AsymptoticError",
     "pass n_terms >= 1",
     ErrorKind::InvalidInput},
    {"E-ASYMPT-002", "AsymptoticError",
     "the function may not be analytic/Laurent-expandable at infinity; try a simpler form or "
     "fewer terms",
     ErrorKind::InvalidInput},
    {"E-ASYMPT-003", "AsymptoticError",
     "ensure all functions are registered primitives with differentiation rules",
     ErrorKind::InvalidInput},
    {"E-ASYMPT-004", "AsymptoticError",
     "the expansion could not be numerically verified at large x; the function may have an "
     "oscillatory or non-power-scale tail",
     ErrorKind::InvalidInput},
    {"E-ASYMPT-005", "AsymptoticError",
     "exp/log scale hierarchies and Gamma/Stirling asymptotics are out of scope for "
     "asymptotic_expand; power-scale (rational/algebraic) and single log/exp peels are supported. "
     "For the asymptotics of a *sum* use experimental.euler_maclaurin, which also reaches "
     "Stirling via the sum of log k",
     ErrorKind::Unsupported},

    {"E-FPS-001", "FpsError",
     "q(0) = 0 makes p/q singular at the origin: divide out the common factor of x, or expand "
     "about a point where q does not vanish",
     ErrorKind::Impossible},
    {"E-FPS-002", "FpsError",
     "the expression has a pole at x = 0, so its expansion is a Laurent series and not a formal "
     "power series; multiply by the polar factor first, or use series/puiseux_series",
     ErrorKind::Impossible},
    {"E-FPS-003", "FpsError",
     "Fps carries exact rational coefficients only; substitute rationals for the symbolic "
     "parameters",
     ErrorKind::InvalidInput},
    {"E-FPS-004", "FpsError",
     "composition, exp and reversion need f(0) = 0; subtract the constant term, e.g. exp(f) = "
     "exp(f(0))*exp(f - f(0))",
     ErrorKind::Impossible},
    {"E-FPS-005", "FpsError",
     "log and the default n-th root need f(0) = 1 to pick a branch; factor the constant term out, "
     "e.g. log(f) = log(f(0)) + log(f/f(0))",
     ErrorKind::InvalidInput},
    {"E-FPS-006", "FpsError",
     "the multiplicative inverse needs f(0) != 0; when f vanishes to order k, divide x^k out first",
     ErrorKind::Impossible},
    {"E-FPS-007", "FpsError",
     "the underlying Taylor expansion failed; ensure every function has a differentiation rule "
     "and the expansion point is regular",
     ErrorKind::InvalidInput},

    {"E-TRANSFORM-001", "TransformError",
     "laplace_transform is table-based: reduce f(t) to a sum of constants, t^n, e^{a·t}, "
     "sin/cos/sinh/cosh of b·t, Heaviside/Dirac shifts, and products of those with e^{a·t} or t^n",
     ErrorKind::Unsupported},
    {"E-TRANSFORM-002", "TransformError",
     "inverse_laplace_transform inverts a proper rational F(s) whose denominator factors into "
     "poles of degree ≤ 2 (times an optional delay e^{−a·s}); an improper part would invert to "
     "derivatives of δ, which are declined rather than fabricated",
     ErrorKind::Unsupported},
    {"E-TRANSFORM-003", "TransformError",
     "pass distinct symbols for the time and frequency variables",
     ErrorKind::InvalidInput},
    {"E-TRANSFORM-004", "TransformError",
     "the unilateral transform integrates over t ≥ 0 only, so a step or impulse edge at a < 0 — "
     "or an advance factor e^{+a·s} on the inverse — is outside what it can see; no wider table "
     "fixes this. Shift the edge to a ≥ 0, or use a bilateral transform",
     ErrorKind::Impossible},
    {"E-TRANSFORM-011", "TransformError",
     "fourier_transform is table-based: reduce f(x) to Gaussians, two-sided and one-sided "
     "exponentials, Lorentzians, rect/sinc, Dirac deltas, constants and polynomials, and "
     "modulations e^{2πi a x} of those",
     ErrorKind::Unsupported},
    {"E-TRANSFORM-012", "TransformError",
     "pass distinct symbols for the space and frequency variables",
     ErrorKind::InvalidInput},
    {"E-TRANSFORM-013", "TransformError",
     "the rate named in the message is a number that is not positive, or is proven non-positive "
     "by the ambient assumptions, so the defining integral does not converge — no wider table "
     "fixes this. Supply a positive rate, or leave it symbolic and read the hypothesis off "
     "`side_conditions`",
     ErrorKind::Impossible},
    {"E-TRANSFORM-101", "TransformError",
     "z_transform is table-based: reduce a[n] to sums of constants, n, n², aⁿ, sin/cos of ωn, and "
     "products of those with aⁿ or n",
     ErrorKind::Unsupported},
    {"E-TRANSFORM-102", "TransformError",
     "inverse_z_transform inverts X(z) whose partial-fraction terms are A·z^p/(z − a)^k with k ≤ "
     "2; a constant term would invert to the Kronecker delta δ[n], for which there is no "
     "primitive here, so it is declined rather than fabricated",
     ErrorKind::Unsupported},
    {"E-TRANSFORM-103", "TransformError",
     "pass distinct symbols for the index and frequency variables",
     ErrorKind::InvalidInput},

    {"E-INTERP-001", "SparseInterpError", std::nullopt, ErrorKind::InvalidInput},
    {"E-INTERP-002", "SparseInterpError", std::nullopt, ErrorKind::InvalidInput},
    {"E-INTERP-003", "SparseInterpError", std::nullopt, ErrorKind::InvalidInput},
    {"E-INTERP-004", "SparseInterpError", std::nullopt, ErrorKind::Impossible},

    {"E-INTERP-010", "SparseGcdError", std::nullopt, ErrorKind::Unsupported},
    {"E-INTERP-011", "SparseGcdError", std::nullopt, ErrorKind::InvalidInput},
    {"E-INTERP-012", "SparseGcdError", std::nullopt, ErrorKind::InternalDefect},

    {"E-LIMIT-001", "LimitError",
     "increase truncation order indirectly by simplifying the expression, or rewrite using "
     "standard limits",
     ErrorKind::InvalidInput},
    {"E-LIMIT-002", "LimitError",
     "ensure primitives have differentiation rules, or simplify before taking the limit",
     ErrorKind::InvalidInput},
    {"E-LIMIT-003", "LimitError",
     "pass dir=\"+\" (from above) or dir=\"-\" (from below) for the one-sided limit",
     ErrorKind::InvalidInput},
    {"E-LIMIT-004", "LimitError",
     "try manual algebra (quotient form, cancellations) or split into simpler sub-expressions",
     ErrorKind::ResourceLimit},
    {"E-LIMIT-005", "LimitError",
     "limit could not be computed — try manual algebra, or the expression may involve oscillation "
     "or non-comparable growth not yet handled",
     ErrorKind::Unsupported},
    {"E-LIMIT-006", "LimitError",
     "state the sign of the parameter — `Assumptions.refine(pool.gt(k, pool.integer(0)))`, or "
     "declare it with `Domain.Positive` — and retry inside `talvoro.context(assumptions=…)`",
     ErrorKind::InvalidInput},

    {"E-NFM-001", "NormalFormError", std::nullopt, ErrorKind::InvalidInput},
    {"E-NFM-002", "NormalFormError", std::nullopt, ErrorKind::Unsupported},

    {"E-REC-001", "LinearRecurrenceError", std::nullopt, ErrorKind::Unsupported},
    {"E-REC-002", "LinearRecurrenceError", std::nullopt, ErrorKind::InvalidInput},

    {"E-RES-001", "ResultantError", std::nullopt, ErrorKind::InvalidInput},
    {"E-RES-003", "ResultantError", std::nullopt, ErrorKind::InvalidInput},

    {"E-ROOT-001", "RealRootError", std::nullopt, ErrorKind::InvalidInput},
    {"E-ROOT-002", "RealRootError", std::nullopt, ErrorKind::Impossible},

    {"E-SUM-001", "SumError", std::nullopt, ErrorKind::InvalidInput},
    {"E-SUM-002", "SumError", std::nullopt, ErrorKind::InvalidInput},
    {"E-SUM-003", "SumError", std::nullopt, ErrorKind::InvalidInput},

    {"E-PARAMGB-001", "ParamGroebnerError",
     "pass at least one polynomial",
     ErrorKind::InvalidInput},
    {"E-PARAMGB-002", "ParamGroebnerError",
     "build every generator against the same variable and parameter lists",
     ErrorKind::InvalidInput},
    {"E-PARAMGB-003", "ParamGroebnerError",
     "supply exactly one value per parameter, in the parameter list's order",
     ErrorKind::InvalidInput},
    {"E-PARAMGB-004", "ParamGroebnerError",
     "compute the basis directly over ℚ at that parameter point, or move the vanishing factors "
     "into the generators and recompute",
     ErrorKind::Impossible},

    {"E-PROB-001", "ProbError",
     "pass a parameter inside the distribution's constraint, or leave it symbolic (a symbolic "
     "parameter is carried as a side condition on `constraints` rather than decided)",
     ErrorKind::InvalidInput},
    {"E-PROB-002", "ProbError",
     "reduce the query to a supported shape: a polynomial or exponential `f` for `expectation`, "
     "an affine combination for `expectation_affine`",
     ErrorKind::Unsupported},
    {"E-PROB-003", "ProbError",
     "the named integral has no antiderivative this integrator found; integrate it numerically, "
     "or ask for a moment/CDF that is in the closed-form table",
     ErrorKind::Unsupported},
    {"E-PROB-004", "ProbError",
     "the closed form needs a special function this library does not implement; use an integer "
     "shape parameter where that collapses the special function to a finite sum (Erlang, "
     "integer-parameter Beta), or integrate numerically",
     ErrorKind::Unsupported},
    {"E-PROB-005", "ProbError",
     "an unconfirmed closed form is withheld rather than returned; report the distribution and "
     "query as a minimal failing example",
     ErrorKind::InternalDefect},
    {"E-PROB-006", "ProbError",
     "the integral defining this expectation does not converge — there is no value to return; "
     "restrict `f` so that `f(x)·p(x)` is integrable over the support",
     ErrorKind::Impossible},

    {"E-VALIDATED-001", "ValidatedError", std::nullopt, ErrorKind::Unsupported},
    {"E-VALIDATED-002", "ValidatedError", std::nullopt, ErrorKind::InvalidInput},
    {"E-VALIDATED-003", "ValidatedError", std::nullopt, ErrorKind::Impossible},
    {"E-VALIDATED-004", "ValidatedError", std::nullopt, ErrorKind::Impossible},
    {"E-VALIDATED-005", "ValidatedError", std::nullopt, ErrorKind::InvalidInput},

    {"E-VEC-001", "VectorError",
     "the field contains a function with no differentiation rule; register it in "
     "PrimitiveRegistry or rewrite the component",
     ErrorKind::Unsupported},
    {"E-VEC-002", "VectorError",
     "pass three distinct coordinate symbols, e.g. Coordinates::cylindrical(rho, phi, z)",
     ErrorKind::InvalidInput},
    {"E-VEC-003", "VectorError",
     "build each coordinate with `pool.symbol(..)` before constructing Coordinates",
     ErrorKind::InvalidInput},
    {"E-VEC-004", "VectorError",
     "these formulas hold only for orthogonal charts; supply an orthogonal embedding, or work in "
     "Cartesian coordinates and transform the result by hand",
     ErrorKind::Impossible},
    {"E-VEC-005", "VectorError",
     "restrict the chart to a region where the scale factor is non-zero, or re-parametrise; a "
     "chart that collapses a direction has no unique orthonormal frame there",
     ErrorKind::Impossible},

    {"E-QUAT-001", "QuaternionError",
     "use a non-zero quaternion; if the components are symbolic, substitute concrete values or "
     "declare the parameters so the norm can be decided",
     ErrorKind::Impossible},
    {"E-QUAT-002", "QuaternionError",
     "the rotation is the identity — report the angle as 0 and pick whatever axis your convention "
     "prefers, explicitly, at the call site",
     ErrorKind::Impossible},
    {"E-QUAT-003", "QuaternionError",
     "pass a 3×3 matrix of numbers with RᵀR = I and det R = +1; a reflection (det = −1) is not a "
     "rotation and has no quaternion",
     ErrorKind::InvalidInput},

    {"E-GFQ-001", "FiniteFieldError",
     "GF(q) needs a prime characteristic: pass a prime p, or factor the modulus and work over "
     "each prime factor separately. Z/nZ for composite n is a ring with zero divisors and has no "
     "well-defined rank or nullspace",
     ErrorKind::InvalidInput},
    {"E-GFQ-002", "FiniteFieldError",
     "the nmod/fq_nmod backend is word-sized: use a prime below 2^64. A multi-precision prime "
     "field would need FLINT's fmpz_mod_mat, which is not wrapped",
     ErrorKind::Unsupported},
    {"E-GFQ-003", "FiniteFieldError",
     "the extension degree must lie in 1..=64; degree 1 is the prime field itself",
     ErrorKind::InvalidInput},
    {"E-GFQ-004", "FiniteFieldError",
     "supply a polynomial of degree >= 1 that is irreducible over GF(p); coefficients ascend, so "
     "x^3+x+1 over GF(2) is [1, 1, 0, 1]. A reducible modulus would make the quotient a ring with "
     "zero divisors",
     ErrorKind::InvalidInput},
    {"E-GFQ-005", "FiniteFieldError",
     "an element of GF(p^k) has at most k coefficients over the prime subfield; reduce it modulo "
     "the defining polynomial at the call site if that is what was meant",
     ErrorKind::InvalidInput},
    {"E-GFQ-006", "FiniteFieldError",
     "rebuild both operands over the same FiniteField; two fields of the same order but different "
     "defining polynomials are isomorphic, not interchangeable — an element's coordinates mean "
     "different things in each",
     ErrorKind::InvalidInput},
    {"E-GFQ-007", "FiniteFieldError",
     "check the shapes: A*B needs A.ncols == B.nrows, add and sub need identical shapes, and "
     "solve needs A.nrows == B.nrows",
     ErrorKind::InvalidInput},
    {"E-GFQ-008", "FiniteFieldError",
     "determinant, charpoly and inverse are defined only for square matrices; for a rectangular "
     "one use rank, rref or nullspace",
     ErrorKind::InvalidInput},
    {"E-GFQ-009", "FiniteFieldError",
     "the matrix is singular over this field: use nullspace to see the kernel, or solve, which "
     "returns a particular solution whenever one exists",
     ErrorKind::Impossible},
    {"E-GFQ-010", "FiniteFieldError",
     "the right-hand side is outside the column space, so no solution exists; check that "
     "rank([A|b]) == rank(A)",
     ErrorKind::Impossible},
    {"E-GFQ-011", "FiniteFieldError",
     "indices are zero-based and must satisfy i < nrows and j < ncols",
     ErrorKind::InvalidInput},
    {"E-GFQ-012", "FiniteFieldError",
     "the requested shape exceeds what the FLINT backend can allocate; a dense matrix over GF(q) "
     "costs at least one machine word per entry",
     ErrorKind::ResourceLimit},

    {"E-GRP-001", "GroupError",
     "supply each of 0..n exactly once as an image; points are 0-based, so a cycle copied from "
     "GAP or the ATLAS needs `Permutation::from_cycles_one_based`",
     ErrorKind::InvalidInput},
    {"E-GRP-002", "GroupError",
     "embed the smaller permutation with `Permutation::extend_degree(n)` before composing, or "
     "rebuild both at the common degree",
     ErrorKind::InvalidInput},
    {"E-GRP-003", "GroupError",
     "points are 0-based: the valid range is 0..degree",
     ErrorKind::InvalidInput},
    {"E-GRP-004", "GroupError",
     "use `order()`, `contains()` or `random_element()` instead of listing the elements, or raise "
     "the cap with `elements_with_cap` if the list really fits in memory",
     ErrorKind::ResourceLimit},
    {"E-GRP-005", "GroupError",
     "orbits and orbit representatives are available at any degree; only the stabilizer chain "
     "(and therefore `order`, `contains` and `elements`) is capped",
     ErrorKind::ResourceLimit},
    {"E-GRP-006", "GroupError",
     "these constructors build the natural degree-n action; below the stated minimum that action "
     "is not faithful, so build the group by hand on the point set you actually mean",
     ErrorKind::Unsupported},

    {"E-FFLD-001", "FunctionFieldError",
     "supply c₂·y² + c₁(x)·y + c₀(x) with c₂ a non-zero rational constant, whose discriminant c₁² "
     "− 4c₂c₀ is non-constant; higher-degree plane curves are not modelled",
     ErrorKind::Unsupported},
    {"E-FFLD-002", "FunctionFieldError",
     "move the model to odd degree by sending a rational root of a(x) to infinity, or use genus() "
     "alone, which is model-independent",
     ErrorKind::Unsupported},
    {"E-FFLD-003", "FunctionFieldError",
     "restrict to divisors supported on rational places, or work with the divisor class (Mumford "
     "form), which represents conjugate places implicitly",
     ErrorKind::Unsupported},
    {"E-FFLD-004", "FunctionFieldError",
     "check the sign and the model: the place must satisfy y² = a(x) in the *normalised* "
     "coordinates reported by FunctionField::curve()",
     ErrorKind::InvalidInput},
    {"E-FFLD-005", "FunctionFieldError",
     "replace D by D − deg(D)·∞ before asking for its class",
     ErrorKind::InvalidInput},
    {"E-FFLD-006", "FunctionFieldError",
     "record the result as undecided — never as non-torsion; a larger prime search or a different "
     "model may settle it",
     ErrorKind::Unsupported},
    {"E-FFLD-007", "FunctionFieldError",
     "this is a verdict: no multiple of the divisor is principal, so stop looking for one",
     ErrorKind::Impossible},
    {"E-FFLD-008", "FunctionFieldError",
     "pass a non-zero function; div(0) is not defined",
     ErrorKind::InvalidInput},
    {"E-FFLD-009", "FunctionFieldError",
     "rebuild both operands over the same FunctionField",
     ErrorKind::InvalidInput},
    {"E-FFLD-010", "FunctionFieldError",
     "reduce the multiplicities or the degree of the divisor; the Cantor and linear-algebra steps "
     "here are bounded by a machine word",
     ErrorKind::ResourceLimit},
    {"E-FFLD-011", "FunctionFieldError",
     "report this as a bug with the curve and divisor that produced it; the answer was withheld "
     "rather than returned wrong",
     ErrorKind::InternalDefect},

    {"E-STAB-001", "StabilizerError",
     "the Pauli and stabilizer surface is GF(2) only; qudit stabilizer codes are a different "
     "theory, not a widening of this one. Only MatrixGroup is defined over general GF(q)",
     ErrorKind::Unsupported},
    {"E-STAB-002", "StabilizerError",
     "symplectic vectors have length 2n in (x | z) layout, and Sp membership needs a square "
     "matrix of even size; check which half of the vector you filled",
     ErrorKind::InvalidInput},
    {"E-STAB-003", "StabilizerError",
     "qubit counts are not padded with identities automatically; rebuild both operators on the "
     "same number of qubits",
     ErrorKind::InvalidInput},
    {"E-STAB-004", "StabilizerError",
     "a stabilizer group is abelian: the two named generators anticommute, so they share no +1 "
     "eigenspace. Check the (x | z) layout first — a (z | x) transcription commutes for a "
     "different code",
     ErrorKind::Impossible},
    {"E-STAB-005", "StabilizerError",
     "the CSS condition H_X · H_Zᵀ = 0 fails at the named entry; the X-type generator from that "
     "row of H_X anticommutes with the Z-type one from that row of H_Z",
     ErrorKind::Impossible},
    {"E-STAB-006", "StabilizerError",
     "the named generators multiply to −I, so the stabilized subspace is {0}; negate one of them, "
     "or drop the dependent generator",
     ErrorKind::Impossible},
    {"E-STAB-007", "StabilizerError",
     "an [[n, 0]] code has no logical qubits, so N(S) \\ S is empty and there is no minimum "
     "distance to report",
     ErrorKind::Impossible},
    {"E-STAB-008", "StabilizerError",
     "minimum distance is NP-hard and the only algorithm here is exhaustive; raise the cap with "
     "minimum_distance_with_cap if 2^(n+k) really is affordable, or take distance_upper_bound() "
     "and report it as a bound",
     ErrorKind::ResourceLimit},
    {"E-STAB-009", "StabilizerError",
     "reduce the qubit count; every symplectic vector here is dense and the centralizer "
     "computation is cubic in n",
     ErrorKind::ResourceLimit},
    {"E-STAB-010", "StabilizerError",
     "Pauli bits must be 0 or 1, letters must be I, X, Y or Z, and a stabilizer generator must be "
     "Hermitian — parse a string such as \"-XZZXI\" or use PauliOperator::hermitian, which picks "
     "the phase for you",
     ErrorKind::InvalidInput},
    {"E-STAB-011", "StabilizerError",
     "use order(), which is a closed-form product and has no size limit, instead of listing the "
     "elements; enumeration scans all q^(d²) matrices",
     ErrorKind::ResourceLimit},
    {"E-STAB-012", "StabilizerError",
     "rebuild both operands over the same FiniteField; two GF(q) of the same order with different "
     "defining polynomials are not interchangeable",
     ErrorKind::InvalidInput},
    {"E-STAB-013", "StabilizerError",
     "report this as a bug with the generators or check matrices that produced it; the answer was "
     "withheld rather than returned wrong",
     ErrorKind::InternalDefect},

    {"E-CODE-001", "CodingError",
     "give the code a positive length; a generator or parity-check matrix needs at least one "
     "column",
     ErrorKind::InvalidInput},
    {"E-CODE-002", "CodingError",
     "pass a minimum distance in 1..=n; d = 0 bounds nothing and d > n describes an empty code",
     ErrorKind::InvalidInput},
    {"E-CODE-003", "CodingError",
     "read the embedded E-GFQ code: the finite-field backend refused the elimination, usually for "
     "a field mismatch or a shape that does not conform",
     ErrorKind::Impossible},
    {"E-CODE-004", "CodingError",
     "reduce k, or accept that q^k codewords cannot be enumerated; there is no partial answer, "
     "because a truncated search reports an upper bound on d as if it were d",
     ErrorKind::ResourceLimit},
    {"E-CODE-005", "CodingError",
     "reduce n below MAX_LP_LENGTH; the Delsarte programme is dense and exact, so its cost is "
     "superlinear in the length",
     ErrorKind::ResourceLimit},
    {"E-CODE-006", "CodingError",
     "check the weight distribution: a linear code has A_0 = 1, no negative multiplicity, and a "
     "MacWilliams sum divisible by |C| at every index",
     ErrorKind::InvalidInput},
    {"E-CODE-007", "CodingError",
     "report this as a bug with n, d and q; the uncertified bound was withheld rather than "
     "returned, because an upper bound that is too small rules out codes that exist",
     ErrorKind::InternalDefect},
    {"E-CODE-008", "CodingError",
     "use an alphabet size of at least 2; for the enumeration paths the field must also be small "
     "enough to list element by element",
     ErrorKind::InvalidInput},

    {"E-NUMF-001", "NumberFieldError",
     "supply at least one non-zero coefficient; coefficients ascend in degree, so x^2 - 2 is [-2, "
     "0, 1]",
     ErrorKind::InvalidInput},
    {"E-NUMF-002", "NumberFieldError",
     "the defining polynomial must have degree in 1..=1024; degree 0 would make Q[x]/(f) the zero "
     "ring rather than a field, and degree 1 is Q itself",
     ErrorKind::InvalidInput},
    {"E-NUMF-003", "NumberFieldError",
     "pass an irreducible polynomial — the error names a proper factor. Factor f and build one "
     "field per irreducible factor: Q[x]/(f) for reducible f has zero divisors, so inverses and "
     "norms there would be wrong rather than merely unavailable",
     ErrorKind::InvalidInput},
    {"E-NUMF-004", "NumberFieldError",
     "write each coefficient as a decimal integer or a fraction \"p/q\", without spaces",
     ErrorKind::InvalidInput},
    {"E-NUMF-005", "NumberFieldError",
     "zero has no inverse; test with is_zero() before dividing. In a genuine number field zero is "
     "the only non-invertible element, which is why the defining polynomial is checked",
     ErrorKind::Impossible},
    {"E-NUMF-006", "NumberFieldError",
     "rebuild both operands over one NumberField; two fields with different canonical defining "
     "polynomials are treated as different even when isomorphic, because an element's coordinates "
     "mean different things in each",
     ErrorKind::InvalidInput},
    {"E-NUMF-007", "NumberFieldError",
     "an element of a degree-d field has at most d coordinates in the power basis 1, a, a^2, ...; "
     "reduce modulo the defining polynomial at the call site if that is what was meant",
     ErrorKind::InvalidInput},
    {"E-NUMF-008", "NumberFieldError",
     "Q(zeta_n) needs n >= 1 with phi(n) <= 1024; note phi(n) is the degree, so n = 2048 is "
     "allowed (degree 1024) while n = 3^7 is not",
     ErrorKind::InvalidInput},

    {"E-THETA-001", "ThetaError",
     "build against FLINT >= 3.1 for the modular functions and >= 3.4 for genus-g Riemann theta; "
     "`riemann_theta_available()` and `arb_backend_available()` report what this build has",
     ErrorKind::Unsupported},
    {"E-THETA-002", "ThetaError",
     "the installed FLINT's ball struct layout differs from the one this binary was compiled "
     "against; rebuild talvoro against the FLINT it will run with, and report the measured sizes "
     "as a bug",
     ErrorKind::InternalDefect},
    {"E-THETA-003", "ThetaError",
     "ask for a working precision between 2 and 1048576 bits",
     ErrorKind::InvalidInput},
    {"E-THETA-004", "ThetaError",
     "theta returns 4^g values, so the output alone is exponential in the genus; genus 1 and 2 "
     "are the tested regime",
     ErrorKind::ResourceLimit},
    {"E-THETA-005", "ThetaError",
     "the argument z needs exactly g entries and the period matrix g*g (or g(g+1)/2 for the upper "
     "triangle)",
     ErrorKind::InvalidInput},
    {"E-THETA-006", "ThetaError",
     "build the period matrix with SiegelMatrix::from_upper_triangle, which fills the lower half "
     "by copying; symmetry is checked as ball identity, so two separately-computed enclosures of "
     "one number are two different inputs",
     ErrorKind::InvalidInput},
    {"E-THETA-007", "ThetaError",
     "this means `not proved`, never `proved false`: raise the working precision, or tighten the "
     "input balls until Im(tau) is certainly positive definite",
     ErrorKind::Impossible},
    {"E-THETA-008", "ThetaError",
     "characteristics run over 0..4^g; build the index with theta_characteristic_index rather "
     "than by hand",
     ErrorKind::InvalidInput},
    {"E-THETA-009", "ThetaError",
     "the modular functions need Im(tau) certainly > 0; as with E-THETA-007 a refusal means `not "
     "proved`",
     ErrorKind::Impossible},
    {"E-THETA-010", "ThetaError",
     "read `achieved_bits`: a value far below the request may come good at higher precision, but "
     "a quantity that is exactly zero has no relative accuracy at any precision — use "
     "Precision::Bits and ComplexBall::contains_zero there",
     ErrorKind::ResourceLimit},
    {"E-THETA-011", "ThetaError",
     "the result could not be bounded at all; check for a pole (Weierstrass p at a lattice point) "
     "or an input ball that was already indeterminate",
     ErrorKind::Impossible},
    {"E-THETA-012", "ThetaError",
     "the midpoint or radius has an exponent outside the range that moves between FLINT and MPFR "
     "without rounding; rescale the problem",
     ErrorKind::ResourceLimit},

    {"E-MATGRP-001", "MatGroupError",
     "group elements are d x d matrices; pass a square matrix",
     ErrorKind::InvalidInput},
    {"E-MATGRP-002", "MatGroupError",
     "build the matrix at the group's degree; vectors are 1 x d row vectors, because the action "
     "is v -> v*M",
     ErrorKind::InvalidInput},
    {"E-MATGRP-003", "MatGroupError",
     "use the same FiniteField object the group was built with; two isomorphic fields with "
     "different defining polynomials are different fields here",
     ErrorKind::InvalidInput},
    {"E-MATGRP-004", "MatGroupError",
     "check the determinant of every generator; a singular matrix generates no group",
     ErrorKind::Impossible},
    {"E-MATGRP-005", "MatGroupError",
     "these algorithms store explicit transversals and are built for small degrees; large-degree "
     "matrix groups need constructive recognition, which is not implemented",
     ErrorKind::ResourceLimit},
    {"E-MATGRP-006", "MatGroupError",
     "an orbit on vectors is bounded by q^d - 1, so this caps q^d and not |G|; use the projective "
     "action, whose orbits are (q-1) times smaller",
     ErrorKind::ResourceLimit},
    {"E-MATGRP-007", "MatGroupError",
     "raise the budget with MatGroup::with_budget if the group really is this large; no order is "
     "reported, because an incomplete chain reports a proper divisor of the true one",
     ErrorKind::ResourceLimit},
    {"E-MATGRP-008", "MatGroupError",
     "use order(), contains() or random_element() instead of listing the elements, or raise the "
     "cap with elements_with_cap",
     ErrorKind::ResourceLimit},
    {"E-MATGRP-009", "MatGroupError",
     "order, membership and the orbit of a given vector never enumerate GF(q); the projective "
     "point list, the classical constructors and the centre do",
     ErrorKind::ResourceLimit},
    {"E-MATGRP-010", "MatGroupError",
     "build the group from explicit generators with MatGroup::new; the constructors here cover "
     "GL, SL, Sp and Singer cycles only",
     ErrorKind::Unsupported},
    {"E-MATGRP-011", "MatGroupError",
     "a large centralizing algebra means a very reducible module; split it first, or take the "
     "centre of a smaller group",
     ErrorKind::ResourceLimit},
    {"E-MATGRP-012", "MatGroupError",
     "pass a non-zero row vector; the zero vector spans no line and is fixed by every matrix",
     ErrorKind::Impossible},
    {"E-MATGRP-013", "MatGroupError",
     "this is a bug: please report it with the generators that produced it",
     ErrorKind::InternalDefect},

    {"E-FPGRP-001", "FpGroupError",
     "build words with `FreeGroup::word`, `FreeGroup::parse` or `Word::generator`, whose letters "
     "are checked against the rank",
     ErrorKind::InvalidInput},
    {"E-FPGRP-002", "FpGroupError",
     "generator names must be non-empty and pairwise distinct, and the rank must be at most "
     "MAX_FREE_RANK",
     ErrorKind::InvalidInput},
    {"E-FPGRP-003", "FpGroupError",
     "the syntax is a product of powers of generator names and parenthesised sub-words, e.g. "
     "`a^2`, `(a*b)^5`, `a*b^-1*a^-1*b`; `1` is the identity",
     ErrorKind::InvalidInput},
    {"E-FPGRP-004", "FpGroupError",
     "raise `max_cosets` if the group may simply be large, or use `abelian_invariants()` — which "
     "always terminates — to look for an infinite cyclic factor; do NOT read this as evidence "
     "either way about finiteness",
     ErrorKind::ResourceLimit},
    {"E-FPGRP-005", "FpGroupError",
     "ask for `abelian_invariants()` rather than `order()`, or pass to a finite-index subgroup or "
     "a finite quotient",
     ErrorKind::Impossible},
    {"E-FPGRP-006", "FpGroupError",
     "lower the cap, or reduce the number of generators — the table is 2 * rank words wide per "
     "coset",
     ErrorKind::ResourceLimit},
    {"E-FPGRP-007", "FpGroupError",
     "cosets are 0-based: the valid range is 0..index()",
     ErrorKind::InvalidInput},
    {"E-FPGRP-008", "FpGroupError",
     "only H^0, H^1 and H^2 are implemented; H^2 is the one that classifies central extensions, "
     "and higher degrees need a resolution this module does not build",
     ErrorKind::Unsupported},
    {"E-FPGRP-009", "FpGroupError",
     "use a smaller group or a smaller module: the degree-(d+1) cochain group has rank(M) * "
     "|G|^(d+1) generators, so the cost is cubic in |G| for H^2",
     ErrorKind::ResourceLimit},
    {"E-FPGRP-010", "FpGroupError",
     "invariants are non-negative (0 means a Z summand, d >= 1 means Z/d), and there must be one "
     "square rank-by-rank action matrix per group generator",
     ErrorKind::InvalidInput},
    {"E-FPGRP-011", "FpGroupError",
     "check that every relator's matrix product is the identity on M and that each generator's "
     "matrix maps the relation lattice into itself; for a trivial action use `GModule::trivial`, "
     "which cannot fail either check",
     ErrorKind::Impossible},
    {"E-FPGRP-012", "FpGroupError",
     "this is a bug: please report it with the presentation that produced it",
     ErrorKind::InternalDefect},
    {"E-FPGRP-013", "FpGroupError",
     "exponents nest, so the cap is on the length of the resulting word and not on any one "
     "exponent; reduce the exponent or the length of the base word",
     ErrorKind::ResourceLimit},
    {"E-FPGRP-014", "FpGroupError",
     "the table is |G|^2 words and |G|^2 transversal traces; use `permutation_group()`, whose "
     "degree is |G| rather than |G|^2, or take a smaller quotient",
     ErrorKind::ResourceLimit},

    {"E-CHAR-001", "CharacterError",
     "use `order()` and the stabilizer chain instead, or raise the cap with "
     "`ConjugacyClasses::of_with_cap` if |G| elements really fit in memory; there is no partial "
     "class partition on offer",
     ErrorKind::ResourceLimit},
    {"E-CHAR-002", "CharacterError",
     "the ceiling bounds memory, not patience: the class lookup holds one degree-n images array "
     "per group element. Work with a smaller group, or with a quotient or subgroup whose table "
     "you actually need",
     ErrorKind::ResourceLimit},
    {"E-CHAR-003", "CharacterError",
     "exp G drives the field, so a large cyclic factor is the usual cause; the cap is on phi(exp "
     "G) and not on |G| at all, so a group of small exponent passes this ceiling at any order and "
     "meets the |G| cap instead, while a cyclic group of order 1000 is refused here despite being "
     "small",
     ErrorKind::ResourceLimit},
    {"E-CHAR-004", "CharacterError",
     "this is a search-bound miss rather than a mathematical obstruction — Dirichlet guarantees "
     "such a prime exists; report the group as a bug",
     ErrorKind::InternalDefect},
    {"E-CHAR-005", "CharacterError",
     "test with `PermutationGroup::contains` first; note that points are 0-based here and "
     "composition is left-to-right, so a generator transcribed from GAP needs "
     "`Permutation::from_cycles_one_based`",
     ErrorKind::InvalidInput},
    {"E-CHAR-006", "CharacterError",
     "class indices run over 0..len(), with class 0 always the identity class",
     ErrorKind::InvalidInput},
    {"E-CHAR-007", "CharacterError",
     "this is a defect in talvoro, not in the input: the orthogonality relations are implied by "
     "the group axioms, so a violation means the table is wrong. Report the generators as a "
     "minimal failing example",
     ErrorKind::InternalDefect},
    {"E-CHAR-008", "CharacterError",
     "report the generators as a minimal failing example; with p prime to |G| and p = 1 mod exp G "
     "the class algebra is split semisimple, so this cannot happen for a correct implementation",
     ErrorKind::InternalDefect},
    {"E-CHAR-009", "CharacterError",
     "report the generators as a minimal failing example",
     ErrorKind::InternalDefect},
};

// A code is "E-", an area prefix of upper-case letters, "-" and exactly three digits.
constexpr bool well_formed_code(std::string_view code) {
  // Seven is the length of the shortest possible code: "E-", one letter, "-" and three digits, as
  // in "E-A-001". The length test has to come first, because size() is unsigned and the
  // subtraction on the next line would wrap round to a huge index for a text shorter than four
  // characters. "E-001" has five characters and is refused here, before any indexing takes place.
  if (code.size() < 7 || !code.starts_with("E-")) return false;
  // The second dash is located from the end, since the area prefix varies in length while the
  // number does not. "E-POLY-001" has 10 characters, which puts the dash at index 6;
  // "E-DIFFALG-001" has 13, which puts it at index 9. With the minimum length of seven, the index
  // is at least 3, so it can't fall on the dash of the leading "E-".
  const std::size_t dash = code.size() - 4;
  // This test is what fixes the number at three digits. With two digits, "E-POLY-01" has 9
  // characters, so index 5 is read and holds 'Y'. With four, "E-POLY-0001" has 11 characters, so
  // index 7 is read and holds '0'. Both are refused.
  if (code[dash] != '-') return false;
  // The prefix runs from index 2 up to, but not including, the second dash, and it has at least
  // one character because of the length test above. Lower-case letters, digits and further dashes
  // all fail: "E-H2-001" stops at the '2', and "E-A-B-001" stops at the inner dash. Plain range
  // comparisons can run during constant evaluation and don't depend on the locale, unlike the
  // character tests of the C library. They do rely on 'A' to 'Z' being contiguous, as they are in
  // ASCII.
  for (std::size_t i = 2; i < dash; ++i)
    if (code[i] < 'A' || code[i] > 'Z') return false;
  // Exactly three characters remain after the dash, so this loop runs three times; for
  // "E-POLY-001" it reads indices 7, 8 and 9. The language guarantees that '0' to '9' are
  // consecutive, so the range test is exact. The value of the number is not restricted, and "000"
  // would pass.
  for (std::size_t i = dash + 1; i < code.size(); ++i)
    if (code[i] < '0' || code[i] > '9') return false;
  // A true result speaks of the form alone and not of membership in the table: "E-ZZZ-999" is well
  // formed although no row carries it.
  return true;
}

// Checks the form of each row and the uniqueness of its code in a single walk over the table. The
// answer is one bool, so a failure does not say which row or which rule caused it. The function
// must stay usable in a constant expression, because the static_assert below evaluates it while
// compiling; a call to something that is not constexpr on the path taken would break the build.
constexpr bool codes_well_formed_and_unique() {
  // The bound is taken from the array itself, so the walk covers added rows without an edit here.
  // The separate literal count asserted below is a different matter and does need one.
  constexpr std::size_t n = std::size(kErrorCatalogue);
  // The outer index picks a row, and the inner loop compares it with the rows after it. For 389
  // rows that makes 389 * 388 / 2 = 75466 comparisons when no duplicate exists. The work is spent
  // by the compiler and not at run time, but it grows with the square of the table, and compilers
  // limit how many steps one constant evaluation may take. A much larger table could meet that
  // limit before any rule is broken.
  for (std::size_t i = 0; i < n; ++i) {
    // The row is bound by reference, which is allowed in a constant expression here because the
    // table has static storage and is itself constexpr. The later rows are read straight from the
    // same array.
    const CatalogueEntry& row = kErrorCatalogue[i];
    // The form is tested before the row is compared with later ones, so the outer walk stops at
    // the first malformed row it reaches. The owner only has to be non-empty: a misspelt type name
    // passes, and so does a row placed in the wrong group. The remediation and the kind are not
    // examined, and a missing remediation is legal.
    if (!well_formed_code(row.code) || row.owner.empty()) return false;
    // Starting at i + 1 visits each pair once; with three rows the pairs are (0,1), (0,2) and
    // (1,2). Starting at 0 would compare a row with itself and make the check fail for any table.
    // Comparing only neighbours would not be enough, because the order of the rows is not enforced
    // and two equal codes could stand far apart. Plain text equality is sufficient since the
    // number has a fixed width: a second spelling such as "E-INT-1" beside "E-INT-001" is already
    // refused by the form test. For the last row the inner loop has nothing to visit.
    for (std::size_t j = i + 1; j < n; ++j)
      if (row.code == kErrorCatalogue[j].code) return false;
  }
  // The lookup at the end of the file rests on this result: it returns at the first matching row,
  // which is correct for the whole table only because no second row can match.
  return true;
}

// The literal count pins the size of the table, so a row lost or added by accident, for example in
// a merge, stops the build. A deliberate change has to update the number in the same edit. The
// count alone does not notice one row being replaced by another, since the total stays at 389.
static_assert(std::size(kErrorCatalogue) == 389);
// This evaluates the whole check during compilation, so a malformed or duplicate code can't reach
// a running program, and the lookups need no validation of their own. The assertion carries no
// message and the function returns only a bool, so when it fails, the rows edited last are the
// place to look first.
static_assert(codes_well_formed_and_unique());

}  // namespace

// The array converts to a span that holds its address and length, so no row is copied. The array
// has static storage, which keeps the span valid for the whole run, and its elements are const, so
// callers can read the rows but not change them through it. The array itself sits in the unnamed
// namespace and can't be named from another source file, so this function is how other code walks
// the complete rows. They come in the order written above, which is not sorted by code; a caller
// that needs sorted codes has to sort its own copy.
std::span<const CatalogueEntry> error_catalogue() { return kErrorCatalogue; }

// A linear scan with an exact byte comparison: no trimming and no case folding, so "e-gfq-003"
// or "E-GFQ-003 " finds nothing. A few hundred short comparisons; nothing calls this in a loop.
std::optional<std::string_view> remediation_for_code(std::string_view code) {
  // The scan can't simply be replaced by a binary search, because the table is grouped by area and
  // type and not sorted by code: "E-POLY-010" stands before "E-DIFF-001". The first match ends the
  // search, which is enough because codes are unique. The row's optional is returned as it stands,
  // so "E-MAT-001" gives its text while "E-INT-002" is found and still gives nothing. A returned
  // view refers to the table's static text and not to the argument, so it stays valid after the
  // caller's code string is gone. An empty argument matches no row, as a well-formed code has at
  // least seven characters.
  for (const CatalogueEntry& row : kErrorCatalogue)
    if (row.code == code) return row.remediation;
  // An unknown code ends here with the same empty result as a known code whose row has no text:
  // "E-INT-999" and "E-INT-002" look alike to the caller. Code that must tell the two apart has to
  // search the rows of error_catalogue() itself.
  return std::nullopt;
}

}  // namespace talvoro
