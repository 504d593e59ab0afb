/*
 * Turns Python calls into Horner forms, C source, SVG plots and DOT text. The bindings share one
 * path: unpack the arguments, check that several expressions share a pool, refuse an expression
 * that is too deep, call the core routine, then wrap its result or convert its error. An empty
 * PyRef returned on the way means that a Python exception is pending. The order matters, because
 * expressions are handed to the core as bare ids that are read against a single pool, so the pool
 * check has to come before any id is used.
 */
#include "code_emission.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "emit/c_emit.hpp"
#include "emit/svg_plot.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/dot.hpp"
#include "kernel/pool.hpp"
#include "numeric/services.hpp"
#include "pool_checks.hpp"
#include "poly/closed_reading.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// The length is passed along with the pointer rather than left to a terminator; the cast is needed
// because Python sizes are signed.
PyRef str_result(const std::string& s) { return bind::new_str(s.data(), static_cast<Py_ssize_t>(s.size())); }

// Keeps a budget stop apart from an ordinary refusal: the first becomes the budget exception type,
// the second a ValueError with the emitter's message. It returns a PyRef so that a binding can
// raise and return in one statement.
PyRef raise_emit_error(const CEmitError& e) {
  if (const BudgetError* b = e.budget())
    return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), *b));
  return bind::raise_value_error(e.message());
}

// A single Expr or a list or tuple of them (a str is no sequence here). False with nothing
// pending when the object is neither.
struct VarsArg {
  // Records which form the caller used. When true, items holds exactly one handle; check_vars_pool
  // uses the flag to label the argument.
  bool single = false;
  std::vector<ExprHandle> items;
};
// An empty list or tuple is accepted and gives no items, so a caller that needs a variable must
// check the count itself. On failure out is left as it was.
bool read_vars(Borrowed obj, VarsArg& out) {
  if (is_expr(obj)) {
    out.single = true;
    const ExprView v = expr_view(obj);
    // The view only borrows the pool, so the handle takes its own reference to it.
    out.items.push_back(ExprHandle{PyRef::from_borrowed(v.pool), v.id});
    return true;
  }
  // Only real lists and tuples, including their subclasses, get past this line; a generator or a
  // set is refused.
  if (PyUnicode_Check(obj.get()) || !(PyList_Check(obj.get()) || PyTuple_Check(obj.get()))) return false;
  std::vector<ExprHandle> items;
  if (!bind::from_py(obj, items)) {
    // The conversion's own exception is dropped so that the caller can raise a TypeError that
    // names its parameter.
    PyErr_Clear();
    return false;
  }
  out.items = std::move(items);
  return true;
}

// Call it only after read_vars has succeeded, since the single form reads items[0] without a
// check. Both forms compare the variables with expr_arg, which may itself stand for a whole
// sequence, as in py_emit_c_vec.
bool check_vars_pool(const char* function, PoolArg expr_arg, const VarsArg& vars) {
  if (vars.single) {
    const ExprView v{vars.items[0].pool.get(), vars.items[0].id};
    return check_same_pool(function, {expr_arg, PoolArg("e", v)});
  }
  return check_same_pool(function, {expr_arg, PoolArg("seq", std::span<const ExprHandle>(vars.items))});
}

// The C names: the default (symbol names, "v" for any other variable), one str, or a sequence of
// str; TypeError "var_names must be a str or list of str" for anything else.
bool read_var_names(Borrowed obj, const ExprPool& pool, const VarsArg& vars, std::vector<std::string>& out) {
  // The number of names is not compared with the number of variables here; the callers do that.
  // Clearing first matters because the default branch appends.
  out.clear();
  if (obj.get() == nullptr || obj.is_none()) {
    // One name is made per variable, in order: for the variables x and x + 1 the result is "x",
    // "v". Two variables that are not symbols both get "v", as names are not made distinct here.
    for (const ExprHandle& v : vars.items)
      out.emplace_back(pool.kind(v.id) == NodeKind::Symbol ? std::string(pool.symbol_name(v.id)) : std::string("v"));
    return true;
  }
  // A str must be handled before the sequence test, because Python counts it as a sequence too:
  // "ab" is the single name "ab", not the names "a" and "b".
  if (PyUnicode_Check(obj.get())) {
    std::string s;
    if (!bind::from_py(obj, s)) return false;
    out.push_back(std::move(s));
    return true;
  }
  std::vector<std::string> names;
  // This test is wider than the one in read_vars, so the element conversion decides what passes.
  // When the first test fails nothing is pending, and clearing the error is then harmless.
  if (!PySequence_Check(obj.get()) || !bind::from_py(obj, names)) {
    PyErr_Clear();
    bind::raise_type_error("var_names must be a str or list of str");
    return false;
  }
  out = std::move(names);
  return true;
}

// Keeps order and duplicates, so that id i still belongs to name i. The pool is dropped from the
// result, which makes the ids usable only once all handles are known to share one pool.
IdList ids_of(const std::vector<ExprHandle>& items) {
  IdList ids;
  for (const ExprHandle& h : items) ids.push_back(h.id);
  return ids;
}

// ---------------------------------------------------------------- horner

constexpr bind::Signature kHornerSig{
    .name = "horner",
    .doc = "horner(expr, var)\n--\n\n"
           "expr, a polynomial in var with integer coefficients, rewritten in Horner form a0 + var*(a1 + "
           "var*(...)). Raises ValueError with the polynomial conversion's message for anything else."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.horner(x ** 3 + 2 * x ** 2 + 3 * x + 4, x)\n"
           "(4 + (x * (3 + (x * (2 + (x * 1))))))"};

// Works in two steps: closed constants are read as numbers first, and the Horner conversion then
// runs on that rewritten expression, not on the one passed in.
PyRef py_horner(Borrowed, const Args<kHornerSig>& args) {
  ExprView e;
  ExprView var;
  if (!args.get<"expr">(e) || !args.get<"var">(var)) return {};
  if (!check_same_pool("horner", {PoolArg("expr", e), PoolArg("var", var)})) return {};
  const ExprPool& pool = e.core();
  if (auto refused = check_depth(pool, e.id)) return raise_depth_refusal(*refused);
  // Coefficients written as closed forms are the numbers they are (3·(e^(iπ) + 2)·x is 3·x).
  pending_budget_error_slot().reset();
  // A budget stop in this call is reported through the slot and not through the returned id. The
  // slot is emptied beforehand so that an older stop is not blamed on this call, and it is
  // examined before the id is used.
  const ExprId read = read_closed_constants(pool, e.id);
  if (std::optional<PyRef> stopped = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stopped));
  auto r = horner_form(pool, read, var.id);
  if (!r) return bind::raise_value_error(r.error().message());
  // The result is wrapped with the pool object of expr, so it can be combined with the caller's
  // other expressions from that pool.
  return wrap_expr(e.pool_object(), *r);
}

// ---------------------------------------------------------------- emit_c

constexpr bind::Signature kEmitCSig{
    .name = "emit_c",
    .doc = "emit_c(expr, var, var_name=\"x\", fn_name=\"eval_poly\")\n--\n\n"
           "C source of a function double fn_name(double var_name) that evaluates expr, a polynomial in var with "
           "integer coefficients, in Horner form. var is an Expr or a one-element list or tuple of one. Any other "
           "expr raises ValueError with the reason it is not such a polynomial; emit_c_expr writes C for "
           "expressions of the math.h functions."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> print(tv.emit_c(x ** 2 + 1, x, \"x\", \"f\"))\n"
           "double f(double x) {\n"
           "    return 1.0 + x * (0.0 + x * (1.0));\n"
           "}"};

PyRef py_emit_c(Borrowed, const Args<kEmitCSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  // These initial values are the defaults when the argument is left out, so they must agree with
  // the ones shown in the doc string.
  std::string var_name = "x";
  std::string fn_name = "eval_poly";
  if (!args.get<"var_name">(var_name) || !args.get<"fn_name">(fn_name)) return {};
  VarsArg vars;
  // The raw object is fetched here because two shapes are allowed, a single Expr or a sequence.
  if (!read_vars(args.given<"var">(), vars))
    return bind::raise_type_error(
        "var must be an Expr (the polynomial variable), or a one-element list/tuple containing one, e.g. emit_c(expr, "
        "x) or emit_c(expr, [x])");
  if (!check_vars_pool("emit_c", PoolArg("expr", e), vars)) return {};
  // Also catches the empty list, reported as length 0. From here on items[0] exists, which the
  // emitter call below relies on.
  if (vars.items.size() != 1)
    return bind::raise_type_error(fmt::format(
        "var must be a single Expr (or a one-element list/tuple); got a sequence of length {}. emit_c only supports "
        "univariate polynomials.",
        vars.items.size()));
  const ExprPool& pool = e.core();
  if (auto refused = check_depth(pool, e.id)) return raise_depth_refusal(*refused);
  auto r = c_emit_horner(e.id, vars.items[0].id, var_name, fn_name, pool);
  if (!r) {
    // The error is one of two kinds: expr was not a suitable polynomial, or the emitter itself
    // refused. Only the second can carry a budget stop, hence the separate route.
    if (const auto* c = std::get_if<ConversionError>(&r.error())) return bind::raise_value_error(c->message());
    return raise_emit_error(std::get<CEmitError>(r.error()));
  }
  return str_result(*r);
}

// ---------------------------------------------------------------- emit_c_expr, emit_c_vec

constexpr bind::Signature kEmitCExprSig{
    .name = "emit_c_expr",
    .doc = "emit_c_expr(expr, vars, var_names=None, fn_name=\"f\")\n--\n\n"
           "C source of a function double fn_name(double ...) that computes expr with the C maths library, one "
           "parameter per variable of vars (an Expr or a list of Expr), named by var_names (a str or a list of str; "
           "by default the symbols' names). Calls used more than once, and long ones, are computed once into "
           "locals. Names must be C identifiers."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> print(tv.emit_c_expr(x ** 2 + 1, [x]))\n"
           "double f(double x) {\n"
           "    return ((x * x) + 1.0);\n"
           "}"};

// Unlike emit_c, this accepts any number of variables, including none: an empty vars with default
// names gives 0 and 0 and goes on to the emitter.
PyRef py_emit_c_expr(Borrowed, const Args<kEmitCExprSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  std::string fn_name = "f";
  if (!args.get<"fn_name">(fn_name)) return {};
  VarsArg vars;
  if (!read_vars(args.given<"vars">(), vars)) return bind::raise_type_error("vars must be an Expr or a list of Expr");
  // Must precede read_var_names, which looks up the variables' symbol names in the pool of expr.
  if (!check_vars_pool("emit_c_expr", PoolArg("expr", e), vars)) return {};
  const ExprPool& pool = e.core();
  if (auto refused = check_depth(pool, e.id)) return raise_depth_refusal(*refused);
  std::vector<std::string> names;
  if (!read_var_names(args.given<"var_names">(), pool, vars, names)) return {};
  // Ids and names are passed on as parallel lists, so the lengths must match. For vars=[x, y] and
  // var_names="x" they are 2 and 1, and a ValueError is raised.
  if (names.size() != vars.items.size())
    return bind::raise_value_error(fmt::format("vars and var_names must have the same length (got {} and {})",
                                               vars.items.size(), names.size()));
  auto r = c_emit_expr(e.id, ids_of(vars.items), names, fn_name, pool);
  if (!r) return raise_emit_error(r.error());
  return str_result(*r);
}

// The text before the "--" line follows CPython's convention for a signature inside a doc string,
// so its layout should be kept when the wording is edited.
constexpr bind::Signature kEmitCVecSig{
    .name = "emit_c_vec",
    .doc = "emit_c_vec(exprs, vars, var_names=None, fn_name=\"eval_vec\")\n--\n\n"
           "C source of a function void fn_name(double ..., double *out) that writes out[i] = exprs[i] for every "
           "expression, sharing the locals of common subexpressions between them. vars and var_names as in "
           "emit_c_expr."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> print(tv.emit_c_vec([x + 1, x * 2], [x], [\"x\"], \"f\"))\n"
           "void f(double x, double *out) {\n"
           "    out[0] = (x + 1.0);\n"
           "    out[1] = (x * 2.0);\n"
           "}"};

PyRef py_emit_c_vec(Borrowed, const Args<kEmitCVecSig>& args) {
  std::vector<ExprHandle> exprs;
  if (!args.get<"exprs">(exprs)) return {};
  std::string fn_name = "eval_vec";
  if (!args.get<"fn_name">(fn_name)) return {};
  // Holds a span over exprs, not a copy, and is used again for the variables below, so exprs must
  // not be resized in between.
  const PoolArg exprs_arg("exprs", std::span<const ExprHandle>(exprs));
  // The expressions are checked among themselves first, so that the pool of exprs[0] can stand for
  // all of them.
  if (!check_same_pool("emit_c_vec", {exprs_arg})) return {};
  // Guards the exprs[0] access on the next line.
  if (exprs.empty()) return bind::raise_value_error("emit_c_vec requires at least one expression");
  const ExprPool& pool = core_pool(exprs[0].pool);
  const IdList roots = ids_of(exprs);
  // Every root is covered, since one deep expression among shallow ones is enough to refuse the
  // call.
  if (auto refused = check_depth_all(pool, roots)) return raise_depth_refusal(*refused);
  VarsArg vars;
  if (!read_vars(args.given<"vars">(), vars)) return bind::raise_type_error("vars must be an Expr or a list of Expr");
  if (!check_vars_pool("emit_c_vec", exprs_arg, vars)) return {};
  std::vector<std::string> names;
  if (!read_var_names(args.given<"var_names">(), pool, vars, names)) return {};
  if (names.size() != vars.items.size())
    return bind::raise_value_error(fmt::format("vars and var_names must have the same length (got {} and {})",
                                               vars.items.size(), names.size()));
  auto r = c_emit_vec(roots, ids_of(vars.items), names, fn_name, pool);
  if (!r) return raise_emit_error(r.error());
  return str_result(*r);
}

// ---------------------------------------------------------------- plots

constexpr std::uint64_t kMaxPlotPoints = 10000000;

constexpr bind::Signature kPlotSvgSig{
    .name = "plot_svg",
    .doc = "plot_svg(expr, var, lo, hi, width=640, height=400, n_pts=300, padding=10)\n--\n\n"
           "An SVG document of width x height drawing expr as a function of var on [lo, hi]: one polyline through "
           "n_pts samples (at most 10000000), leaving out the samples where expr has no finite value."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> svg = tv.plot_svg(tv.sin(x), x, 0.0, 6.0)\n"
           ">>> svg.startswith('<svg')\n"
           "True"};

// The only binding here that releases the interpreter lock, as sampling up to the maximum number
// of points can take long.
PyRef py_plot_svg(Borrowed, const Args<kPlotSvgSig>& args) {
  ExprView e;
  ExprView var;
  double lo = 0.0;
  double hi = 0.0;
  std::uint32_t width = 640;
  std::uint32_t height = 400;
  std::uint64_t n_pts = 300;
  std::uint32_t padding = 10;
  if (!args.get<"expr">(e) || !args.get<"var">(var) || !args.get<"lo">(lo) || !args.get<"hi">(hi) ||
      !args.get<"width">(width) || !args.get<"height">(height) || !args.get<"n_pts">(n_pts) ||
      !args.get<"padding">(padding))
    return {};
  if (!check_same_pool("plot_svg", {PoolArg("expr", e), PoolArg("var", var)})) return {};
  // The limit is inclusive: 10000000 points pass and 10000001 raise. It is tested before any
  // sampling starts.
  if (n_pts > kMaxPlotPoints)
    return bind::raise_value_error(fmt::format("n_pts must be at most {} (got {})", kMaxPlotPoints, n_pts));
  const ExprPool& pool = e.core();
  if (auto refused = check_depth(pool, e.id)) return raise_depth_refusal(*refused);
  // Plain ids are copied out so that the lambda works on core data alone and touches no Python
  // object while the lock is released.
  const ExprId root = e.id, x = var.id;
  auto r = bind::without_gil([&] { return plot_svg(root, x, lo, hi, width, height, n_pts, padding, pool); });
  // Runs after without_gil has returned, because building an exception or a str needs the lock
  // again. The error can only be a budget stop.
  if (!r) return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), r.error()));
  return str_result(*r);
}

constexpr bind::Signature kPlotDotSig{
    .name = "plot_dot",
    .doc = "plot_dot(expr)\n--\n\n"
           "The Graphviz DOT text of the expression DAG: one box per distinct node, one arrow per parent-child "
           "occurrence."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> print(tv.plot_dot(x + 1).splitlines()[0])\n"
           "digraph expr {"};

// No pool check is needed for a single expression, and to_dot returns its text directly, so the
// depth refusal is the only error raised after unpacking.
PyRef py_plot_dot(Borrowed, const Args<kPlotDotSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  const ExprPool& pool = e.core();
  if (auto refused = check_depth(pool, e.id)) return raise_depth_refusal(*refused);
  return str_result(to_dot(pool, e.id));
}

}  // namespace

// Each definition pairs a signature with its handler, and the signature must be the one the
// handler's Args parameter names. They stand outside the unnamed namespace, which gives them
// external linkage.
bind::Function py_horner_def = bind::make_function<kHornerSig, py_horner>();
bind::Function py_emit_c_def = bind::make_function<kEmitCSig, py_emit_c>();
bind::Function py_emit_c_expr_def = bind::make_function<kEmitCExprSig, py_emit_c_expr>();
bind::Function py_emit_c_vec_def = bind::make_function<kEmitCVecSig, py_emit_c_vec>();
bind::Function py_plot_svg_def = bind::make_function<kPlotSvgSig, py_plot_svg>();
bind::Function py_plot_dot_def = bind::make_function<kPlotDotSig, py_plot_dot>();

}  // namespace talvoro::py
