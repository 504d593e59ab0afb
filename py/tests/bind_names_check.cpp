// Compiled, never linked, by the CTest cases in py/CMakeLists.txt: each CASE must stop the
// build with the diagnostic the test expects, and the file without a CASE must compile. They
// keep the binding layer's promise that arguments are bound by name and checked when the
// binding is compiled.
#include "bind/function.hpp"

namespace talvoro::bind {
namespace {

constexpr Signature kSig{.name = "f", .doc = "f(alpha, beta=None, *, gamma)\n--\n\n"};
constexpr Signature kOther{.name = "g", .doc = "g(alpha)\n--\n\n"};

PyRef body(Borrowed, const Args<kSig>& args) {
  bool alpha = false;
  std::optional<bool> beta;
  if (!args.get<"alpha">(alpha) || !args.get<"beta">(beta) || !args.has<"gamma">()) return {};
#if defined(CASE_UNKNOWN_NAME)
  if (!args.get<"delta">(alpha)) return {};  // no such parameter
#endif
  return PyRef::none();
}

#if defined(CASE_OTHER_SIGNATURE)
Function def = make_function<kOther, body>();  // the body reads kSig's arguments
#else
Function def = make_function<kSig, body>();
#endif

#if defined(CASE_MALFORMED_LINE)
constexpr Signature kBad{.name = "h", .doc = "h(a=1, b)\n--\n\n"};
PyRef bad(Borrowed, const Args<kBad>&) { return PyRef::none(); }
Function bad_def = make_function<kBad, bad>();
#endif

}  // namespace
}  // namespace talvoro::bind
