// The Python class `DerivedResult`: the result record of most symbolic operations.
//
// A record holds the value shown to the user together with the evidence for it: the derivation
// log of the rewrite steps that produced it, the variable of a differentiation, and at most one
// certificate source naming what a proof of the result would be about. Python reads it through
// properties and through a versioned dictionary envelope (`to_dict`, `to_json`).
//
// Records are made by the operations that compute them (new_derived_result) and never change;
// two texts derived from the log (the derivation text and the rendered steps) are computed on
// first use and kept. Python cannot call the class. Everything here requires the interpreter
// lock.
#pragma once

#include <array>
#include <string>
#include <vector>
#include <cstdint>
#include <optional>

#include "bind/ref.hpp"
#include "kernel/expr.hpp"
#include "logic/certificate.hpp"
#include "simplify/derivation.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

// The versions of the dictionary envelope (to_dict, to_json): its "schema_version" and
// "steps_schema_version". The class repeats them as SCHEMA_VERSION and STEPS_SCHEMA_VERSION,
// the module as RESULT_SCHEMA_VERSION and STEPS_SCHEMA_VERSION.
inline constexpr std::uint32_t kResultSchemaVersion = 1;
inline constexpr std::uint32_t kStepsSchemaVersion = 1;

// The certificate source of a sum: the summand and the index, and the tagged extra value that
// tells the kind: absent for an indefinite sum, the lower and upper bound of a definite one.
struct GosperSource {
  std::array<ExprId, 2> ids;
  std::optional<std::array<ExprId, 2>> bounds;
};

struct DerivedRecord {
  DerivationLog log;
  ExprId result = 0;                // the final expression of the derivation, as computed
  std::optional<ExprId> variable;   // set by differentiation
  PyRef pool;                       // the ExprPool object of every id here
  ExprId value = 0;                 // the value shown to the user
  // At most one of these is present; the operation that sets one fixes the meaning of its ids.
  std::optional<std::array<ExprId, 2>> antiderivative_source;     // integrand, variable
  std::optional<std::array<ExprId, 4>> definite_integral_source;  // integrand, variable, lower, upper
  std::optional<std::array<ExprId, 3>> tendsto_source;            // function, variable, limit value
  std::optional<GosperSource> gosper_source;
  std::optional<std::array<ExprId, 4>> product_source;  // factor, index, lower, upper
};

// The record's sources in the form the Lean export reads them.
CertificateSources certificate_sources(const DerivedRecord& record);

// The class, created on first use; empty with the error pending when it cannot be created.
PyRef derived_result_class();
// A new DerivedResult object holding `record`, its caches empty.
PyRef new_derived_result(DerivedRecord record);
// A new DerivedResult object equal to `obj` (a DerivedResult): the same record and the texts
// `obj` had already rendered.
PyRef copy_derived_result(Borrowed obj);
// `result` (a new DerivedResult) as the open `talvoro.context` frames of the calling thread
// ask: handed to talvoro._context.postprocess while any frame is open in the process, else
// returned as it is. Every binding that returns a DerivedResult returns it through here.
PyRef finish_derived_result(PyRef result);
// The unpickler's half of DerivedResult.__reduce__: the record whose expressions are the roots
// of the DAG bytes `data` (re-interned into the ExprPool object `pool`) and whose structure is
// `state`, as __reduce__ wrote them, as a new DerivedResult with empty caches. Bytes or a state
// that __reduce__ cannot have written raise IoError or ValueError; nothing is trusted.
PyRef derived_result_from_dag(Borrowed pool, Borrowed data, Borrowed state);
// Exact class test; false before the class exists.
bool is_derived_result(Borrowed obj) noexcept;
// The record of a DerivedResult object (`obj` must be one).
const DerivedRecord& derived_record(Borrowed obj) noexcept;

// The plain display of an expression, or "<expression too deep to render: depth {d}>" for one
// deeper than the depth guard allows. Never fails.
std::string render_expr_lenient(const ExprPool& pool, ExprId id);
// A side condition as text, its expression rendered by render_expr_lenient.
std::string side_condition_text_lenient(const ExprPool& pool, const SideCondition& c);

}  // namespace talvoro::py
