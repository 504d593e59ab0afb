/*
 * Checks the library's table of error codes as a whole and the lookup that returns a remediation
 * text for a code. The table tests walk every row, comparing totals, code format, owner grouping
 * and prefix order with fixed numbers and lists, so adding, moving or reclassifying a row means
 * updating those expectations too. The lookup tests go through remediation_for_code, first with
 * each row's own code, then with altered codes and with texts that are easy to damage by escaping
 * or encoding. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/error.hpp"

namespace talvoro::catalogue_test {
namespace {

// The area prefixes in the order in which the table first uses them.
constexpr std::array<std::string_view, 60> kPrefixOrder = {
    "POLY", "DIFF", "SIMPLIFY", "SERIES", "INT", "MAT", "EIGEN", "LINALG", "ODE", "DAE", "DIFFALG",
    "SOLVE", "IDEAL", "HOMOTOPY", "JIT", "CAD", "CUDA", "POOL", "IO", "MOD", "LAT", "LOGIC", "PSLQ",
    "RSOLVE", "DIOPH", "PROD", "NT", "PARSE", "EVAL", "RESIDUE", "BUDGET", "DEPTH", "SOS", "HOLO",
    "SMT", "ASYMPT", "FPS", "TRANSFORM", "INTERP", "LIMIT", "NFM", "REC", "RES", "ROOT", "SUM",
    "PARAMGB", "PROB", "VALIDATED", "VEC", "QUAT", "GFQ", "GRP", "FFLD", "STAB", "CODE", "NUMF",
    "THETA", "MATGRP", "FPGRP", "CHAR"};

// "E-HOLO-061" -> {"HOLO", 61}; an empty prefix marks a malformed code.
struct ParsedCode {
  // A view into the string that was parsed, so that string must outlive this object.
  std::string_view prefix;
  // Stays −1 in a malformed result, which no parsed code can produce.
  int number = -1;
};

// Works from the end, since the last four characters are a hyphen and three digits and the prefix
// length varies. For "E-HOLO-061", size 10, index 6 is the hyphen and substr(2, 4) gives HOLO.
ParsedCode parse_code(std::string_view code) {
  // Seven is the shortest valid form: "E-", one letter, a hyphen, three digits. Testing the size
  // first also keeps `size() - 4` from wrapping around on short input.
  if (code.size() < 7 || !code.starts_with("E-") || code[code.size() - 4] != '-') return {};
  ParsedCode p{code.substr(2, code.size() - 6), 0};
  // Only A to Z pass, so a further hyphen or a digit inside the prefix makes the code malformed.
  for (char c : p.prefix)
    if (c < 'A' || c > 'Z') return {};
  // Builds the decimal value digit by digit: "061" goes 0, 6, 61. Leading zeros are therefore
  // lost, and numbers compare as integers.
  for (char c : code.substr(code.size() - 3)) {
    // Returns a fresh empty result, dropping the prefix already stored in p, so callers need to
    // test only the prefix.
    if (c < '0' || c > '9') return {};
    p.number = p.number * 10 + (c - '0');
  }
  return p;
}

// The five kind counts add up to the 389 rows, so changing the kind of one row shifts two of them.
TEST(ErrorCatalogue, CountsByKindAndRemediation) {
  const auto rows = error_catalogue();
  ASSERT_EQ(rows.size(), 389u);
  std::array<int, 5> by_kind{};
  int without_remediation = 0;
  for (const CatalogueEntry& row : rows) {
    const auto k = static_cast<unsigned>(row.kind);
    // Must stop the test, not just record a failure, because k indexes the five-element array on
    // the next line. The unsigned cast turns a negative value into a large one that this check
    // also catches.
    ASSERT_LT(k, 5u) << row.code;
    ++by_kind[k];
    if (!row.remediation) ++without_remediation;
    // A present remediation is a real sentence, never an empty placeholder.
    if (row.remediation) {
      EXPECT_FALSE(row.remediation->empty()) << row.code;
    }
  }
  EXPECT_EQ(by_kind, (std::array<int, 5>{172, 56, 79, 59, 23}));
  // Leaves 345 rows that do carry a remediation.
  EXPECT_EQ(without_remediation, 44);
}

// Makes one pass in table order, comparing each row with the one before it. A new run starts
// wherever the owner changes; inside a run the prefix must stay the same and the numbers must
// rise, though gaps are allowed.
TEST(ErrorCatalogue, CodesAreWellFormedUniqueAndGroupedByOwner) {
  std::set<std::string_view> codes;
  std::set<std::string_view> owners;
  // A vector with a linear search, because a set would sort the prefixes and lose the order being
  // tested.
  std::vector<std::string_view> prefixes;  // in order of first use
  int runs = 0;
  const CatalogueEntry* prev = nullptr;
  for (const CatalogueEntry& row : error_catalogue()) {
    const ParsedCode code = parse_code(row.code);
    // An empty prefix would make the grouping checks below meaningless, so a malformed code ends
    // the test here.
    ASSERT_FALSE(code.prefix.empty()) << "malformed code " << row.code;
    EXPECT_TRUE(codes.insert(row.code).second) << "duplicate code " << row.code;
    EXPECT_FALSE(row.owner.empty()) << row.code;
    owners.insert(row.owner);
    if (std::find(prefixes.begin(), prefixes.end(), code.prefix) == prefixes.end())
      prefixes.push_back(code.prefix);
    // The first row has no predecessor and opens the first run.
    if (prev == nullptr || prev->owner != row.owner) {
      ++runs;
    } else {
      // Within a run of one owner the codes share the prefix and ascend.
      const ParsedCode before = parse_code(prev->code);
      EXPECT_EQ(before.prefix, code.prefix) << row.code;
      EXPECT_LT(before.number, code.number) << row.code;
    }
    prev = &row;
  }
  // One more run than there are owners: exactly one owner comes back in a second, separate run.
  // Splitting another owner's rows would raise this count but not the next.
  EXPECT_EQ(runs, 77);
  EXPECT_EQ(owners.size(), 76u);
  // Compares order as well as content, so a new area prefix must be added to kPrefixOrder at the
  // position of its first use.
  EXPECT_EQ(prefixes, std::vector<std::string_view>(kPrefixOrder.begin(), kPrefixOrder.end()));
}

TEST(ErrorCatalogue, OwnersAndKindsOfSelectedRows) {
  // Rows whose owner or kind the rest of the system relies on: the second run of one type, the
  // shared prefixes, and the budget rows (every budget error is a resource limit).
  std::map<std::string_view, const CatalogueEntry*> by_code;
  // Keeps row addresses that are read after this loop has ended, so error_catalogue() has to
  // expose storage that outlives the call.
  for (const CatalogueEntry& row : error_catalogue()) by_code[row.code] = &row;
  struct Case {
    std::string_view code, owner;
    ErrorKind kind;
  };
  // Neighbouring numbers may differ in owner: E-POLY-007 and E-POLY-008 share a prefix but belong
  // to two types. The owner therefore cannot be derived from the code.
  const Case cases[] = {
      {"E-SOLVE-003", "SolverError", ErrorKind::InvalidInput},
      {"E-SOLVE-004", "TriangularizeRefusal", ErrorKind::Unsupported},
      {"E-SOLVE-005", "UndefinedEquation", ErrorKind::InvalidInput},
      {"E-SOLVE-010", "SolverError", ErrorKind::ResourceLimit},
      {"E-POLY-007", "ConversionError", ErrorKind::Impossible},
      {"E-POLY-008", "FactorError", ErrorKind::InvalidInput},
      {"E-NT-006", "ArithmeticError", ErrorKind::ResourceLimit},
      {"E-INTERP-012", "SparseGcdError", ErrorKind::InternalDefect},
      {"E-GFQ-012", "FiniteFieldError", ErrorKind::ResourceLimit},
      {"E-CHAR-001", "CharacterError", ErrorKind::ResourceLimit},
  };
  for (const Case& c : cases) {
    // Guards the lookups below: operator[] on a missing key would insert a null pointer, which
    // would then be dereferenced.
    ASSERT_TRUE(by_code.contains(c.code)) << c.code;
    EXPECT_EQ(by_code[c.code]->owner, c.owner) << c.code;
    EXPECT_EQ(by_code[c.code]->kind, c.kind) << c.code;
  }
  for (const CatalogueEntry& row : error_catalogue()) {
    // The trailing hyphen limits the match to this exact prefix, not to longer ones that begin the
    // same way.
    if (row.code.starts_with("E-BUDGET-")) {
      EXPECT_EQ(row.owner, "BudgetError");
      EXPECT_EQ(row.kind, ErrorKind::ResourceLimit) << row.code;
      EXPECT_TRUE(row.remediation.has_value()) << row.code;
    }
  }
}

// Round trip over the whole table: searching by a row's code must return that row's own optional,
// including an empty one.
TEST(ErrorCatalogue, LookupFindsEveryRowByItsOwnCode) {
  for (const CatalogueEntry& row : error_catalogue())
    EXPECT_EQ(remediation_for_code(row.code), row.remediation) << row.code;
}

// The lookup neither trims, folds case nor pads digits. An unknown code and a row without
// remediation both give nullopt, so a caller cannot tell them apart from this result.
TEST(ErrorCatalogue, LookupIsExact) {
  EXPECT_EQ(remediation_for_code("E-GFQ-003"),
            "the extension degree must lie in 1..=64; degree 1 is the prime field itself");
  // The row exists but carries no remediation.
  EXPECT_EQ(remediation_for_code("E-IO-001"), std::nullopt);
  // Codes without a row: the binding-level pool check, and malformed or altered codes.
  for (std::string_view code : {"E-POOL-001", "e-gfq-003", "E-gfq-003", "E-GFQ-03", "E-GFQ-0030",
                                "E-GFQ-003 ", " E-GFQ-003", "E-GFQ-003\n", "EGFQ-003", ""}) {
    // The quotes in the failure message make an empty code or a stray blank visible.
    EXPECT_EQ(remediation_for_code(code), std::nullopt) << '"' << code << '"';
  }
  // A code with an embedded NUL compares unequal even though its first bytes match a row.
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL as a tenth character. Passed as a plain C string, the text would
  // end before it and match the existing row.
  EXPECT_EQ(remediation_for_code("E-GFQ-003\0"sv), std::nullopt);
}

TEST(ErrorCatalogue, TextsWithQuotesBackslashesAndNonAsciiCharactersAreExact) {
  struct Case {
    std::string_view code, text;
  };
  const Case cases[] = {
      {"E-STAB-010",
       "Pauli bits must be 0 or 1, letters must be I, X, Y or Z, and a stabilizer generator must "
       "be Hermitian \u2014 parse a string such as \"-XZZXI\" or use PauliOperator::hermitian, "
       "which picks the phase for you"},
      {"E-NUMF-004", "write each coefficient as a decimal integer or a fraction \"p/q\", without spaces"},
      {"E-STAB-007",
       "an [[n, 0]] code has no logical qubits, so N(S) \\ S is empty and there is no minimum "
       "distance to report"},
      {"E-STAB-005",
       "the CSS condition H_X \u00b7 H_Z\u1d40 = 0 fails at the named entry; the X-type generator "
       "from that row of H_X anticommutes with the Z-type one from that row of H_Z"},
      {"E-STAB-006",
       "the named generators multiply to \u2212I, so the stabilized subspace is {0}; negate one of "
       "them, or drop the dependent generator"},
      {"E-THETA-007",
       "this means `not proved`, never `proved false`: raise the working precision, or tighten "
       "the input balls until Im(tau) is certainly positive definite"},
      {"E-SOLVE-002",
       "degree > 2 univariate solving is not yet implemented symbolically; retry with "
       "numeric=True or method=\"homotopy\""},
  };
  // A missing row yields nullopt, which is unequal to any text, so it shows up as an ordinary
  // failure and the remaining cases still run.
  for (const Case& c : cases) EXPECT_EQ(remediation_for_code(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace talvoro::catalogue_test
