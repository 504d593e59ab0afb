/*
 * Pins down how many arguments each named function accepts and how a wrong count is reported. The
 * first test reads the ranges straight from known_function_arity, which gives no value for a name
 * it does not hold. The second goes through arity_error: a count inside the range, or an unknown
 * name with the counts tried here, yields no error, while a count outside yields an ArityError
 * whose message() wording depends on its bounds. The tests share no state and can run in either
 * order.
 */
#include "kernel/arity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvoro::arity_test {
namespace {

TEST(KnownFunctionArity, Table) {
  // An empty max means no upper limit, so min and max accept two arguments or more.
  const std::optional<std::size_t> unbounded;
  struct Row {
    const char* name;
    std::size_t min;
    std::optional<std::size_t> max;
  };
  const Row rows[] = {
      {"EllipticE", 1, 2}, {"EllipticF", 2, 2}, {"EllipticPi", 3, 3}, {"atan2", 2, 2},
      {"min", 2, unbounded}, {"max", 2, unbounded},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(known_function_arity(r.name), (ArityRange{r.min, r.max}));
  }
  const char* unary[] = {"ln", "re", "im", "Ei", "li", "Si", "Ci", "sin", "cos", "tan", "exp", "log", "abs",
                         "arg", "erf", "Shi", "Chi", "sinh", "cosh", "tanh", "asin", "acos", "atan", "sqrt",
                         "sign", "ceil", "erfc", "asinh", "acosh", "atanh", "floor", "round", "gamma", "dilog",
                         "digamma", "trigamma", "fresnels", "fresnelc", "heaviside", "conjugate", "lambert_w",
                         "bessel_j0", "bessel_j1", "EllipticK", "diracdelta"};
  for (const char* name : unary) {
    SCOPED_TRACE(name);
    EXPECT_EQ(known_function_arity(name), (ArityRange{1, 1}));
  }
  // Whole names, compared exactly.
  for (const char* name : {"", "f", "Sin", "SIN", "sin ", " sin", "si", "sinc", "ellipticK", "dirac_delta"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(known_function_arity(name).has_value());
  }
  // The explicit length 4 keeps the trailing NUL in the view. A lookup that went through a C
  // string would stop there, see sin and wrongly find it.
  EXPECT_FALSE(known_function_arity(std::string_view("sin\0", 4)).has_value());
}

TEST(ArityError, RefusalsAndTheirText) {
  struct Row {
    const char* name;
    std::size_t given;
    const char* text;  // nullptr: accepted
  };
  const Row rows[] = {
      {"sqrt", 0, "sqrt takes 1 argument, got 0"},
      {"sqrt", 2, "sqrt takes 1 argument, got 2"},
      {"sqrt", 1, nullptr},
      {"EllipticPi", 1, "EllipticPi takes 3 arguments, got 1"},
      {"EllipticE", 0, "EllipticE takes 1 or 2 arguments, got 0"},
      {"EllipticE", 3, "EllipticE takes 1 or 2 arguments, got 3"},
      {"EllipticE", 2, nullptr},
      {"atan2", 3, "atan2 takes 2 arguments, got 3"},
      {"min", 1, "min takes at least 2 arguments, got 1"},
      {"max", 0, "max takes at least 2 arguments, got 0"},
      {"max", 1000000, nullptr},
      {"f", 0, nullptr},
      {"f", 17, nullptr},
      {"", 3, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + "/" + std::to_string(r.given));
    const std::optional<ArityError> e = arity_error(r.name, r.given);
    if (r.text == nullptr) {
      EXPECT_FALSE(e.has_value());
    } else {
      // ASSERT ends the test here when there is no error, so the dereferences below never touch an
      // empty optional.
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->message(), r.text);
      EXPECT_EQ(e->name, r.name);
      EXPECT_EQ(e->given, r.given);
    }
  }
  // The remaining forms of the arity text, for ranges the table does not hold.
  EXPECT_EQ((ArityError{"g", 5, 1, 3}).message(), "g takes 1 to 3 arguments, got 5");
  EXPECT_EQ((ArityError{"h", 0, 1, std::nullopt}).message(), "h takes at least 1 arguments, got 0");
  EXPECT_EQ((ArityError{"k", 0, 2, 2}).message(), "k takes 2 arguments, got 0");
}

}  // namespace
}  // namespace talvoro::arity_test
