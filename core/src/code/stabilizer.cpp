/*
 * Implements Pauli operators as bit vectors with a power of i, GF(2) and symplectic linear algebra
 * on those vectors, and small matrix groups over finite fields. A Pauli on n qubits becomes a
 * length-2n vector, x half first, and the symplectic form of two such vectors is 1 exactly when
 * the operators anticommute. The vector routines build a GfMatrix for ranks, reduced bases and
 * kernels, then turn the result back into bit rows. Matrix groups are enumerated by testing
 * candidate matrices for membership, and the members found are then turned into permutations of
 * the non-zero row vectors. Failures come back as StabilizerError values, with field-layer errors
 * usually wrapped so that they keep their own code.
 */
#include "code/stabilizer.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "budget/budget.hpp"
#include "code/linear_code.hpp"
#include "group/mat_util.hpp"
#include "group/perm_group.hpp"
#include "group/permutation.hpp"
#include "kernel/error.hpp"

namespace talvoro {

namespace {

// Indexed by the numeric value of StabilizerError::Variant, so the entries must stay in the
// enumerators' order. The Field variant never reads this table.
constexpr std::string_view kStabCodes[] = {"E-STAB-001", "E-STAB-002", "E-STAB-003", "E-STAB-004", "E-STAB-005",
                                           "E-STAB-006", "E-STAB-007", "E-STAB-008", "E-STAB-009", "E-STAB-010",
                                           "E-STAB-011", "E-STAB-012", "E-STAB-013"};

}  // namespace

// Formats indices for error messages: {0, 2, 5} gives "[0, 2, 5]" and an empty list gives "[]".
std::string stabilizer_index_list(const std::vector<std::uint64_t>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

// ---------------------------------------------------------------- errors

std::string_view StabilizerError::code() const noexcept {
  // A wrapped field error answers with its own code, so field_ must be set whenever the variant is
  // Field; StabilizerError::field sets both together.
  if (variant_ == Variant::Field) return field_->code();
  return kStabCodes[static_cast<int>(variant_)];
}
// The lookup goes through the code string, so a wrapped field error gets the advice registered for
// its own code.
std::optional<std::string_view> StabilizerError::remediation() const noexcept { return remediation_for_code(code()); }

StabilizerError StabilizerError::not_gf2(std::string_view field) {
  return {Variant::NotGf2, fmt::format("the Pauli and stabilizer surface is defined over GF(2) only; got {}. Qudit "
                                       "stabilizer codes are a different theory, not a generalisation applied here",
                                       field)};
}
StabilizerError StabilizerError::dimension(std::string_view expected, std::string_view got, std::string_view context) {
  return {Variant::Dimension, fmt::format("{} needs {}, but got {}", context, expected, got)};
}
StabilizerError StabilizerError::qubit_mismatch(std::uint64_t left, std::uint64_t right) {
  return {Variant::QubitMismatch,
          fmt::format("Pauli operators are on {} and {} qubits; counts are not padded with identities automatically",
                      left, right)};
}
StabilizerError StabilizerError::anticommuting(std::uint64_t i, std::uint64_t j) {
  return {Variant::Anticommuting, fmt::format("generators {} and {} anticommute, so they generate no abelian group "
                                              "and stabilize no non-zero state",
                                              i, j)};
}
StabilizerError StabilizerError::css_condition(std::uint64_t i, std::uint64_t j) {
  return {Variant::CssCondition,
          fmt::format("the CSS condition H_X \u00b7 H_Z\u1d40 = 0 fails at entry ({}, {}): the X-type stabilizer "
                      "from row {} of H_X anticommutes with the Z-type stabilizer from row {} of H_Z",
                      i, j, i, j)};
}
StabilizerError StabilizerError::minus_identity(const std::vector<std::uint64_t>& generators) {
  // The doubled braces are format escapes: the message prints {0}, the zero space.
  return {Variant::MinusIdentity,
          fmt::format("the product of generators {} is \u2212I, so the +1 eigenspace is {{0}} and the code encodes "
                      "nothing",
                      stabilizer_index_list(generators))};
}
StabilizerError StabilizerError::no_logical_qubits(std::uint64_t n) {
  return {Variant::NoLogicalQubits,
          fmt::format("this [[{}, 0]] code has no logical qubits, so it has no minimum distance: N(S) \\ S is empty", n)};
}
StabilizerError StabilizerError::distance_search_too_large(std::uint64_t dim, std::uint64_t cap) {
  return {Variant::DistanceSearchTooLarge,
          fmt::format("an exhaustive distance search would enumerate 2^{} centralizer elements, past the cap of 2^{}",
                      dim, cap)};
}
StabilizerError StabilizerError::too_many_qubits(std::uint64_t n) {
  return {Variant::TooManyQubits,
          fmt::format("{} qubits exceeds this module's limit of {}", n, STABILIZER_MAX_QUBITS)};
}
StabilizerError StabilizerError::malformed_pauli(std::string_view reason) {
  return {Variant::MalformedPauli, fmt::format("malformed Pauli operator: {}", reason)};
}
StabilizerError StabilizerError::enumeration_too_large(std::string_view count, std::uint64_t cap) {
  return {Variant::EnumerationTooLarge,
          fmt::format("listing this group would filter {} candidate matrices, past the cap of {}", count, cap)};
}
StabilizerError StabilizerError::field_mismatch(std::string_view left, std::string_view right) {
  return {Variant::FieldMismatch, fmt::format("operands live over different fields: {} and {}", left, right)};
}
StabilizerError StabilizerError::inconsistent(std::string_view detail) {
  return {Variant::Inconsistent, fmt::format("a result failed its own consistency check and was withheld: {}. This is "
                                             "a bug in talvoro's stabilizer layer, not in the input",
                                             detail)};
}
StabilizerError StabilizerError::field(FiniteFieldError e) {
  // The message is built from e before the next statement moves e into field_; the other order
  // would read a moved-from error.
  StabilizerError out(Variant::Field, ffield_error_display(e));
  out.field_ = std::move(e);
  return out;
}

namespace {

StabilizerError stab_field(const FiniteFieldError& e) { return StabilizerError::field(e); }

// Counts the positions where both bits are set, which are the Y letters. The count wraps at 256,
// which does no harm where it is used modulo 4, because 256 is a multiple of 4.
std::uint8_t stab_count_y(const Bits& x, const Bits& z) {
  std::uint8_t c = 0;
  for (std::size_t j = 0; j < x.size(); ++j) c = static_cast<std::uint8_t>(c + (x[j] & z[j] & 1));
  return c;
}

// The parity of sum_j (a_j b'_j + a'_j b_j) over the common length.
std::uint8_t stab_cross_parity(const std::uint8_t* ax, const std::uint8_t* az, const std::uint8_t* bx,
                               const std::uint8_t* bz, std::size_t n) {
  std::uint8_t acc = 0;
  // Each position contributes 1 when exactly one of the two products is 1. X against Z gives 1,
  // while Y against Y gives 1 ^ 1 = 0.
  for (std::size_t j = 0; j < n; ++j) acc ^= static_cast<std::uint8_t>((ax[j] & bz[j]) ^ (az[j] & bx[j]));
  return acc & 1;
}

}  // namespace

// ---------------------------------------------------------------- Pauli operators

StabResult<PauliOperator> PauliOperator::from_xz(const Bits& x, const Bits& z, std::uint64_t phase) {
  // The lengths are compared first because the bit check below indexes z by the positions of x.
  if (x.size() != z.size())
    return std::unexpected(StabilizerError::dimension("x and z of the same length",
                                                      fmt::format("lengths {} and {}", x.size(), z.size()),
                                                      "build a Pauli operator"));
  if (x.size() > STABILIZER_MAX_QUBITS) return std::unexpected(StabilizerError::too_many_qubits(x.size()));
  for (std::size_t j = 0; j < x.size(); ++j)
    if (x[j] > 1 || z[j] > 1)
      return std::unexpected(
          StabilizerError::malformed_pauli(fmt::format("bits must be 0 or 1; got {}", std::max(x[j], z[j]))));
  // The stored operator is i^phase times X^x Z^z, with the X part on the left. A Y is i·XZ, so a
  // plain Y carries phase 1; passing phase 0 with x = z = 1 means XZ = -iY.
  return PauliOperator(x, z, static_cast<std::uint8_t>(phase % 4));
}

StabResult<PauliOperator> PauliOperator::from_symplectic(const Bits& v, std::uint64_t phase) {
  // Only the parity is checked here; the qubit limit and the bit values are checked by from_xz on
  // the two halves. The first half is x and the second z.
  if (v.size() % 2 != 0)
    return std::unexpected(StabilizerError::dimension("a symplectic vector of even length 2n",
                                                      fmt::format("length {}", v.size()), "build a Pauli operator"));
  const auto half = static_cast<std::ptrdiff_t>(v.size() / 2);
  return from_xz(Bits(v.begin(), v.begin() + half), Bits(v.begin() + half, v.end()), phase);
}

StabResult<PauliOperator> PauliOperator::hermitian(const Bits& x, const Bits& z, bool negative) {
  auto p = from_xz(x, z, 0);
  if (!p) return p;
  // Each Y needs one factor i to be Hermitian, so the phase starts at the number of Ys, and a
  // minus sign adds 2 because i^2 = -1. For YY with negative set this is (2 + 2) % 4 = 0.
  p->phase_ = static_cast<std::uint8_t>((p->y_count() + (negative ? 2 : 0)) % 4);
  return p;
}

StabResult<PauliOperator> PauliOperator::identity(std::uint64_t n) {
  // Checked before the two bit vectors are allocated, so an oversized n costs no memory.
  if (n > STABILIZER_MAX_QUBITS) return std::unexpected(StabilizerError::too_many_qubits(n));
  return PauliOperator(Bits(n, 0), Bits(n, 0), 0);
}

namespace {

// Whether the code point is Unicode white space (the characters str.isspace accepts).
bool stab_is_space(std::uint32_t c) {
  // The range 0x1c to 0x20 takes in the four separator control characters as well as the ordinary
  // space.
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point of the well-formed UTF-8 sequence `ch`, or nothing for malformed bytes.
std::optional<std::uint32_t> stab_code_point(std::string_view ch) {
  const auto b0 = static_cast<unsigned char>(ch[0]);
  if (b0 < 0x80) return b0;
  // The sequence length follows from the lead byte. A continuation byte in lead position gives 0
  // and is refused, as is a sequence whose size differs from that length.
  const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || ch.size() != len) return std::nullopt;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. For the bytes C2 A0 the result is (0x02 << 6) | 0x20 = 0xA0, the no-break space.
  std::uint32_t cp = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(ch[i]) & 0x3F);
  return cp;
}

// The byte length of the last UTF-8 character of s.
std::size_t stab_last_char_length(std::string_view s) {
  // Walks back over continuation bytes, at most to four bytes in total, so malformed input cannot
  // drag the scan through the whole string. Needs a non-empty s.
  std::size_t len = 1;
  while (len < s.size() && len < 4 && (static_cast<unsigned char>(s[s.size() - len]) & 0xC0) == 0x80) ++len;
  return len;
}

// Declared ahead of its definition because stab_trim calls it.
std::string_view stab_next_char(std::string_view s, std::size_t& i);

// s without Unicode white space at either end.
std::string_view stab_trim(std::string_view s) {
  while (!s.empty()) {
    std::size_t i = 0;
    const std::string_view ch = stab_next_char(s, i);
    const auto cp = stab_code_point(ch);
    // Malformed bytes end the trimming, so they stay in the text and parse reports them as a bad
    // letter.
    if (!cp || !stab_is_space(*cp)) break;
    s.remove_prefix(i);
  }
  while (!s.empty()) {
    const std::size_t len = stab_last_char_length(s);
    const auto cp = stab_code_point(s.substr(s.size() - len));
    if (!cp || !stab_is_space(*cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

// The next UTF-8 character of s at i as its bytes; i advances past it.
std::string_view stab_next_char(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte alone, and a stray continuation byte counts as a two-byte
  // lead. The result is cut at the end of s, so i always advances by at least one and never passes
  // the end. Needs i < s.size().
  std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + len > s.size()) len = s.size() - i;
  std::string_view out = s.substr(i, len);
  i += len;
  return out;
}

// A character written as a character literal: 'Q', '\'', '\\', '\n', '\u{7f}'.
std::string stab_char_literal(std::string_view ch) {
  if (ch.size() == 1) {
    const auto c = static_cast<unsigned char>(ch[0]);
    switch (c) {
      case '\'': return "'\\''";
      case '\\': return "'\\\\'";
      case '\n': return "'\\n'";
      case '\r': return "'\\r'";
      case '\t': return "'\\t'";
      case '\0': return "'\\0'";
      default: break;
    }
    if (c < 0x20 || c == 0x7f) return fmt::format("'\\u{{{:x}}}'", c);
  }
  return "'" + std::string(ch) + "'";
}

}  // namespace

// Reads an optional sign from +, -, i, +i and -i, then one letter per qubit in either case. White
// space is allowed around the text and between sign and letters, but not between letters. Text
// with no letters gives an operator on zero qubits that still carries the sign's phase.
StabResult<PauliOperator> PauliOperator::parse(std::string_view text) {
  std::string_view s = stab_trim(text);
  std::uint8_t sign = 0;
  // The two-character signs are tried first; otherwise "-iX" would lose only its minus and the i
  // would be read as an identity letter. The value of sign is the exponent of i, so -i is 3.
  if (s.size() >= 2 && s.substr(0, 2) == "-i") {
    sign = 3;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s.substr(0, 2) == "+i") {
    sign = 1;
    // A leading lower-case i is always the phase, never an identity: "ixx" is i·XX on two qubits,
    // while "Ixx" is I, X, X on three.
    s.remove_prefix(2);
  } else if (!s.empty() && (s[0] == '+' || s[0] == '-' || s[0] == 'i')) {
    sign = s[0] == '+' ? 0 : s[0] == '-' ? 2 : 1;
    s.remove_prefix(1);
  }
  s = stab_trim(s);
  Bits x, z;
  std::size_t i = 0;
  while (i < s.size()) {
    // Long input is interrupted at the 4095th letter and every 4096 letters after that. A refused
    // checkpoint is answered as TooManyQubits with the letters read so far.
    if ((x.size() & 4095) == 4095 && !checkpoint_or_park())
      return std::unexpected(StabilizerError::too_many_qubits(x.size()));
    std::string ch(stab_next_char(s, i));
    if (ch.size() == 1 && ch[0] >= 'a' && ch[0] <= 'z') ch[0] = static_cast<char>(ch[0] - 'a' + 'A');
    if (ch == "I") {
      x.push_back(0), z.push_back(0);
    } else if (ch == "X") {
      x.push_back(1), z.push_back(0);
    } else if (ch == "Y") {
      x.push_back(1), z.push_back(1);
    } else if (ch == "Z") {
      x.push_back(0), z.push_back(1);
    } else {
      return std::unexpected(StabilizerError::malformed_pauli(
          fmt::format("{} is not a Pauli letter; expected one of I, X, Y, Z", stab_char_literal(ch))));
    }
  }
  // The limit is tested after the whole text is read, so a bad letter anywhere is reported in
  // preference to the length.
  if (x.size() > STABILIZER_MAX_QUBITS) return std::unexpected(StabilizerError::too_many_qubits(x.size()));
  // The written sign is relative to the letters, while the stored phase is relative to X^x Z^z, so
  // each Y adds one. "-Y" gives 2 + 1 = 3, and display takes the 1 off again.
  return from_xz(x, z, static_cast<std::uint8_t>(sign + stab_count_y(x, z)));
}

std::uint8_t PauliOperator::y_count() const noexcept { return stab_count_y(x_, z_); }

// Multiplies as this · q. The bits add modulo 2, and the phases add with a correction for bringing
// the result back to X-before-Z order.
StabResult<PauliOperator> PauliOperator::multiply(const PauliOperator& q) const {
  if (qubits() != q.qubits()) return std::unexpected(StabilizerError::qubit_mismatch(qubits(), q.qubits()));
  Bits x(qubits()), z(qubits());
  std::uint8_t swaps = 0;
  for (std::size_t j = 0; j < x.size(); ++j) {
    x[j] = x_[j] ^ q.x_[j];
    z[j] = z_[j] ^ q.z_[j];
    // Moving this operator's Z past q's X on the same qubit costs a factor -1, which is 2 in the
    // exponent of i. For Z times X, swaps is 1 and the phase is 2; with one Y position, display
    // shows +iY. Wrapping at 256 does not matter because only the parity of swaps counts.
    swaps = static_cast<std::uint8_t>(swaps + (z_[j] & q.x_[j]));
  }
  return PauliOperator(std::move(x), std::move(z), static_cast<std::uint8_t>((phase_ + q.phase_ + 2 * swaps) % 4));
}

PauliOperator PauliOperator::inverse() const {
  // Reversing X^x Z^z gives a factor -1 for each Y, hence 2 · y_count, and the phase is negated;
  // the 4 keeps the value non-negative. For Y with phase 1 this is (2 + 4 - 1) % 4 = 1, so Y is
  // its own inverse.
  return PauliOperator(x_, z_, static_cast<std::uint8_t>((2 * y_count() + 4 - phase_) % 4));
}

PauliOperator PauliOperator::negate() const { return PauliOperator(x_, z_, static_cast<std::uint8_t>((phase_ + 2) % 4)); }

// Gives 0 when the operators commute and 1 when they anticommute. The phases play no part, since
// scalars commute with everything.
StabResult<std::uint8_t> PauliOperator::symplectic_product(const PauliOperator& q) const {
  if (qubits() != q.qubits()) return std::unexpected(StabilizerError::qubit_mismatch(qubits(), q.qubits()));
  return stab_cross_parity(x_.data(), z_.data(), q.x_.data(), q.z_.data(), x_.size());
}

StabResult<bool> PauliOperator::commutes_with(const PauliOperator& q) const {
  auto s = symplectic_product(q);
  if (!s) return std::unexpected(s.error());
  return *s == 0;
}

// Counts the qubits acted on by something other than the identity; a Y counts once although it
// sets both bits.
std::uint64_t PauliOperator::weight() const noexcept {
  std::uint64_t w = 0;
  for (std::size_t j = 0; j < x_.size(); ++j) w += (x_[j] | z_[j]) & 1;
  return w;
}

bool PauliOperator::is_identity() const noexcept {
  // A scalar multiple such as -I has all bits zero but a non-zero phase, and is not the identity
  // here.
  if (phase_ != 0) return false;
  for (std::size_t j = 0; j < x_.size(); ++j)
    if (x_[j] != 0 || z_[j] != 0) return false;
  return true;
}

// An operator equals its adjoint when phase = 2 · y_count - phase modulo 4, that is, when phase
// and y_count have the same parity.
bool PauliOperator::is_hermitian() const noexcept { return ((phase_ - y_count()) & 1) == 0; }

Bits PauliOperator::symplectic() const {
  Bits v(x_);
  v.insert(v.end(), z_.begin(), z_.end());
  return v;
}

std::string PauliOperator::display() const {
  static constexpr const char* kSigns[] = {"+", "+i", "-", "-i"};
  // The cast wraps a negative difference modulo 256 before % 4 is applied, which keeps the residue
  // right. Phase 0 with one Y gives 255 % 4 = 3, so XZ prints as "-iY".
  std::string s = kSigns[static_cast<std::uint8_t>(phase_ - y_count()) % 4];
  for (std::size_t j = 0; j < x_.size(); ++j) s += x_[j] ? (z_[j] ? 'Y' : 'X') : (z_[j] ? 'Z' : 'I');
  return s;
}

// ---------------------------------------------------------------- GF(2) matrices

const FiniteField& gf2_field() {
  // Built once on first use and shared by every later call. Callers get a plain reference, so a
  // failure here ends the process instead of being returned.
  static const FiniteField f = [] {
    auto r = FiniteField::prime(2);
    if (!r) {
      fmt::print(stderr, "fatal: 2 is prime\n");
      std::abort();
    }
    return std::move(*r);
  }();
  return f;
}

StabResult<GfMatrix> gf2_matrix_from_rows(const std::vector<Bits>& rows, std::uint64_t cols) {
  std::vector<std::uint64_t> flat;
  // The entries are laid out row by row, and the length check below keeps a short or long row from
  // shifting the ones after it.
  flat.reserve(rows.size() * cols);
  for (const Bits& r : rows) {
    if (r.size() != cols)
      return std::unexpected(StabilizerError::dimension(fmt::format("every row of length {}", cols),
                                                        fmt::format("a row of length {}", r.size()),
                                                        "assemble a matrix from rows"));
    flat.insert(flat.end(), r.begin(), r.end());
  }
  auto m = GfMatrix::from_flat_integers(gf2_field(), rows.size(), cols, flat);
  if (!m) return std::unexpected(stab_field(m.error()));
  return std::move(*m);
}

namespace {

StabResult<std::vector<std::uint64_t>> stab_gf2_entries(const GfMatrix& m) {
  const FiniteField& f = m.field();
  // Both conditions are needed: GF(4) also has characteristic 2, but its entries do not fit in
  // single bits.
  if (f.characteristic() != 2 || f.degree() != 1) return std::unexpected(StabilizerError::not_gf2(f.display()));
  auto e = m.to_prime_entries();
  if (!e) return std::unexpected(StabilizerError::not_gf2(f.display()));
  return std::move(*e);
}

}  // namespace

StabResult<std::vector<Bits>> gf2_matrix_rows(const GfMatrix& m) {
  auto e = stab_gf2_entries(m);
  if (!e) return std::unexpected(e.error());
  std::vector<Bits> out(m.rows(), Bits(m.cols()));
  for (std::uint64_t i = 0; i < m.rows(); ++i)
    for (std::uint64_t j = 0; j < m.cols(); ++j) out[i][j] = static_cast<std::uint8_t>((*e)[i * m.cols() + j] & 1);
  return out;
}

// Transposes while unpacking, so each returned vector is one column. symplectic_complement uses it
// to read kernel vectors.
StabResult<std::vector<Bits>> gf2_matrix_columns(const GfMatrix& m) {
  auto e = stab_gf2_entries(m);
  if (!e) return std::unexpected(e.error());
  std::vector<Bits> out(m.cols(), Bits(m.rows()));
  for (std::uint64_t i = 0; i < m.rows(); ++i)
    for (std::uint64_t j = 0; j < m.cols(); ++j) out[j][i] = static_cast<std::uint8_t>((*e)[i * m.cols() + j] & 1);
  return out;
}

StabResult<std::uint64_t> gf2_rank(const std::vector<Bits>& rows, std::uint64_t cols) {
  // An empty list or zero columns has rank 0, and no matrix is built for it. On this path the row
  // lengths are not compared with cols.
  if (rows.empty() || cols == 0) return std::uint64_t{0};
  auto m = gf2_matrix_from_rows(rows, cols);
  if (!m) return std::unexpected(m.error());
  auto r = m->rank();
  if (!r) return std::unexpected(StabilizerError::field(r.error()));
  return *r;
}

StabResult<std::vector<Bits>> gf2_row_basis(const std::vector<Bits>& rows, std::uint64_t cols) {
  if (rows.empty() || cols == 0) return std::vector<Bits>{};
  auto m = gf2_matrix_from_rows(rows, cols);
  if (!m) return std::unexpected(m.error());
  auto r = m->rref();
  if (!r) return std::unexpected(stab_field(r.error()));
  auto all = gf2_matrix_rows(r->matrix);
  if (!all) return all;
  // In reduced row echelon form the zero rows come last, so keeping the first rank rows leaves a
  // basis of the row space. Duplicate and dependent input rows disappear here.
  all->resize(r->rank);
  return all;
}

// ---------------------------------------------------------------- symplectic algebra

StabResult<std::uint8_t> symplectic_form(const Bits& u, const Bits& v) {
  if (u.size() != v.size() || u.size() % 2 != 0)
    return std::unexpected(StabilizerError::dimension("two vectors of the same even length 2n",
                                                      fmt::format("lengths {} and {}", u.size(), v.size()),
                                                      "symplectic form"));
  const std::size_t n = u.size() / 2;
  return stab_cross_parity(u.data(), u.data() + n, v.data(), v.data() + n, n);
}

namespace {

// <u, v> for vectors already known to have the same even length.
std::uint8_t stab_form(const Bits& u, const Bits& v) {
  const std::size_t n = u.size() / 2;
  return stab_cross_parity(u.data(), u.data() + n, v.data(), v.data() + n, n);
}

// Checks the shape only, not that the entries are 0 or 1. The limit on n comes first, so 2 * n is
// formed only for small n.
StabResult<void> stab_check_vectors(const std::vector<Bits>& vectors, std::uint64_t n, std::string_view context) {
  if (n > STABILIZER_MAX_QUBITS) return std::unexpected(StabilizerError::too_many_qubits(n));
  for (const Bits& v : vectors)
    if (v.size() != 2 * n)
      return std::unexpected(StabilizerError::dimension(fmt::format("vectors of length 2n = {}", 2 * n),
                                                        fmt::format("a vector of length {}", v.size()), context));
  return {};
}

}  // namespace

StabResult<GfMatrix> symplectic_gram(const FiniteField& field, std::uint64_t n) {
  if (n > STABILIZER_MAX_QUBITS) return std::unexpected(StabilizerError::too_many_qubits(n));
  std::vector<std::uint64_t> flat(4 * n * n, 0);
  for (std::uint64_t i = 0; i < n; ++i) {
    flat[i * 2 * n + n + i] = 1;
    flat[(n + i) * 2 * n + i] = field.characteristic() - 1;
  }
  auto m = GfMatrix::from_flat_integers(field, 2 * n, 2 * n, flat);
  if (!m) return std::unexpected(stab_field(m.error()));
  return std::move(*m);
}

StabResult<GfMatrix> symplectic_gram_matrix(std::uint64_t n) { return symplectic_gram(gf2_field(), n); }

// Tests whether the transpose of m times Omega times m equals Omega, the Gram matrix for the same
// field. The empty 0x0 matrix counts as symplectic.
StabResult<bool> is_symplectic(const GfMatrix& m) {
  if (m.rows() != m.cols() || m.rows() % 2 != 0)
    return std::unexpected(StabilizerError::dimension("a square matrix of even size 2n",
                                                      fmt::format("{}x{}", m.rows(), m.cols()),
                                                      "Sp(2n, q) membership"));
  if (m.rows() > 2 * STABILIZER_MAX_QUBITS) return std::unexpected(StabilizerError::too_many_qubits(m.rows() / 2));
  if (m.rows() == 0) return true;
  auto omega = symplectic_gram(m.field(), m.rows() / 2);
  if (!omega) return std::unexpected(omega.error());
  auto a = GfMatrix::mul(m.transpose(), *omega);
  if (!a) return std::unexpected(stab_field(a.error()));
  auto b = GfMatrix::mul(*a, m);
  if (!b) return std::unexpected(stab_field(b.error()));
  return b->eq(*omega);
}

// Returns a basis of the vectors orthogonal to all the given ones under the symplectic form. The
// input may be dependent; the result has 2n minus its rank vectors.
StabResult<std::vector<Bits>> symplectic_complement(const std::vector<Bits>& vectors, std::uint64_t n) {
  if (auto ok = stab_check_vectors(vectors, n, "symplectic complement"); !ok) return std::unexpected(ok.error());
  std::vector<Bits> out;
  if (n == 0) return out;
  // With no conditions the complement is the whole space, given as the 2n unit vectors.
  if (vectors.empty()) {
    for (std::uint64_t i = 0; i < 2 * n; ++i) {
      Bits e(2 * n, 0);
      e[i] = 1;
      out.push_back(std::move(e));
    }
    return out;
  }
  // With the halves swapped the form is the ordinary dot product.
  std::vector<Bits> swapped;
  swapped.reserve(vectors.size());
  for (const Bits& v : vectors) {
    Bits s(v.begin() + static_cast<std::ptrdiff_t>(n), v.end());
    s.insert(s.end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
    for (auto& b : s) b &= 1;
    swapped.push_back(std::move(s));
  }
  // Each swapped row is one linear condition. For n = 1 and v = (1|0) the row is (0, 1), whose
  // kernel is spanned by (1|0): X commutes with itself but not with Z.
  auto m = gf2_matrix_from_rows(swapped, 2 * n);
  if (!m) return std::unexpected(m.error());
  auto ker = m->nullspace();
  if (!ker) return std::unexpected(stab_field(ker.error()));
  return gf2_matrix_columns(*ker);
}

// Splits the span of the vectors into hyperbolic pairs (u, v) with form 1, plus a radical
// orthogonal to the whole span. For n = 1, the inputs 10, 01 and 11 reduce to the basis 10, 01 and
// give one pair and an empty radical.
StabResult<SymplecticBasis> symplectic_gram_schmidt(const std::vector<Bits>& vectors, std::uint64_t n) {
  if (auto ok = stab_check_vectors(vectors, n, "symplectic Gram\u2013Schmidt"); !ok) return std::unexpected(ok.error());
  auto basis = gf2_row_basis(vectors, 2 * n);
  if (!basis) return std::unexpected(basis.error());
  std::vector<Bits> work = std::move(*basis);
  SymplecticBasis out;
  out.n = n;
  std::size_t head = 0;
  while (head < work.size()) {
    // Entries before head have been moved from and are never read again. The partner erased below
    // lies at or after head, so head stays valid.
    Bits u = std::move(work[head++]);
    // The value work.size() means that no partner was found.
    std::size_t partner = work.size();
    for (std::size_t i = head; i < work.size(); ++i)
      if (stab_form(u, work[i]) == 1) {
        partner = i;
        break;
      }
    if (partner == work.size()) {
      // u is orthogonal to everything left, and earlier steps made it orthogonal to the pairs
      // already taken. Later steps only replace the remaining vectors by sums of themselves, so
      // this stays true.
      out.radical.push_back(std::move(u));
      continue;
    }
    Bits v = std::move(work[partner]);
    work.erase(work.begin() + static_cast<std::ptrdiff_t>(partner));
    for (std::size_t i = head; i < work.size(); ++i) {
      Bits& w = work[i];
      // Replaces w by w + a·u + b·v. As the form of u and v is 1 and a vector's form with itself
      // is 0, the new form of w with v is a + a = 0 and with u is b + b = 0, so later pairs are
      // orthogonal to this one.
      const std::uint8_t a = stab_form(w, v), b = stab_form(w, u);
      if (a == 1)
        for (std::size_t t = 0; t < w.size(); ++t) w[t] = (w[t] ^ u[t]) & 1;
      if (b == 1)
        for (std::size_t t = 0; t < w.size(); ++t) w[t] = (w[t] ^ v[t]) & 1;
    }
    out.pairs.emplace_back(std::move(u), std::move(v));
  }
  // Self-checks: the pairs are hyperbolic and mutually orthogonal, the radical is orthogonal to
  // everything, and the basis spans exactly the input's span.
  const auto& pairs = out.pairs;
  for (std::size_t i = 0; i < pairs.size(); ++i)
    for (std::size_t j = 0; j < pairs.size(); ++j) {
      const std::uint8_t want = i == j ? 1 : 0;
      if (stab_form(pairs[i].first, pairs[j].second) != want)
        return std::unexpected(StabilizerError::inconsistent(fmt::format("\u27e8u_{}, v_{}\u27e9 is not {}", i, j, want)));
      if (i != j && (stab_form(pairs[i].first, pairs[j].first) == 1 || stab_form(pairs[i].second, pairs[j].second) == 1))
        return std::unexpected(
            StabilizerError::inconsistent(fmt::format("hyperbolic pairs {} and {} are not orthogonal", i, j)));
    }
  std::vector<Bits> all;
  for (const auto& [u, v] : pairs) all.push_back(u), all.push_back(v);
  all.insert(all.end(), out.radical.begin(), out.radical.end());
  for (std::size_t c = 0; c < out.radical.size(); ++c)
    for (const Bits& w : all)
      if (stab_form(out.radical[c], w) == 1)
        return std::unexpected(
            StabilizerError::inconsistent(fmt::format("radical vector {} is not orthogonal to the whole span", c)));
  auto d = gf2_rank(vectors, 2 * n);
  if (!d) return std::unexpected(d.error());
  const std::uint64_t dim = 2 * pairs.size() + out.radical.size();
  if (dim != *d)
    return std::unexpected(StabilizerError::inconsistent(
        fmt::format("the hyperbolic basis has dimension {} but the input spans dimension {}", dim, *d)));
  // Joining the input to the basis must not raise the rank above that of the input alone; if it
  // did, some basis vector would lie outside the input's span.
  all.insert(all.end(), vectors.begin(), vectors.end());
  auto joint = gf2_rank(all, 2 * n);
  if (!joint) return std::unexpected(joint.error());
  if (*joint != *d)
    return std::unexpected(
        StabilizerError::inconsistent("the hyperbolic basis does not span the same subspace as the input"));
  return out;
}

// ---------------------------------------------------------------- matrix groups

StabResult<MatrixGroup> MatrixGroup::general_linear(const FiniteField& field, std::uint64_t n) {
  if (n == 0) return std::unexpected(StabilizerError::dimension("n \u2265 1", "n = 0", "build a linear group"));
  return MatrixGroup(field, n, MatrixGroupKind::GL);
}

StabResult<MatrixGroup> MatrixGroup::special_linear(const FiniteField& field, std::uint64_t n) {
  if (n == 0) return std::unexpected(StabilizerError::dimension("n \u2265 1", "n = 0", "build a linear group"));
  return MatrixGroup(field, n, MatrixGroupKind::SL);
}

StabResult<MatrixGroup> MatrixGroup::symplectic(const FiniteField& field, std::uint64_t n) {
  if (n == 0)
    return std::unexpected(StabilizerError::dimension("n \u2265 1, giving 2n \u00d7 2n matrices", "n = 0",
                                                      "build a symplectic group"));
  // Tested before doubling, so that 2 * n cannot wrap around to a small degree. The stored degree
  // is the matrix size 2n, not n.
  if (n > ~std::uint64_t{0} / 2) return std::unexpected(StabilizerError::too_many_qubits(n));
  return MatrixGroup(field, 2 * n, MatrixGroupKind::Sp);
}

namespace {

BigInt stab_field_order(const FiniteField& f) {
  BigInt q;
  mpz_ui_pow_ui(q.get(), f.characteristic(), f.degree());
  return q;
}

}  // namespace

BigInt MatrixGroup::order() const {
  const BigInt q = stab_field_order(field_);
  switch (kind_) {
    case MatrixGroupKind::GL: return gl_order(q, degree_);
    case MatrixGroupKind::SL: return sl_order(q, degree_);
    // sp_order takes half the matrix size, undoing the doubling done when the group was built.
    case MatrixGroupKind::Sp: return sp_order(q, degree_ / 2);
  }
  return BigInt(1);
}

// A matrix over another field or of another size is an error, not a plain false. Symplectic groups
// test the preserved form, the other two kinds the determinant.
StabResult<bool> MatrixGroup::contains(const GfMatrix& m) const {
  if (!m.field().same_field(field_))
    return std::unexpected(StabilizerError::field_mismatch(field_.display(), m.field().display()));
  if (m.rows() != degree_ || m.cols() != degree_)
    return std::unexpected(StabilizerError::dimension(fmt::format("a {}x{} matrix", degree_, degree_),
                                                      fmt::format("{}x{}", m.rows(), m.cols()),
                                                      "matrix-group membership"));
  if (kind_ == MatrixGroupKind::Sp) return is_symplectic(m);
  auto det = m.determinant();
  if (!det) return std::unexpected(stab_field(det.error()));
  bool zero = true;
  // The determinant is a list of coefficients and is zero only when all of them are; an empty list
  // therefore counts as zero too.
  for (auto c : *det) zero = zero && c == 0;
  if (kind_ == MatrixGroupKind::GL) return !zero;
  return *det == GfElem{1};
}

namespace {

// The number of candidate matrices, q^(d^2), when it is at most `cap`; otherwise its decimal
// text for the refusal ("q^e" when even the decimal text would be unreasonably long).
std::expected<std::uint64_t, std::string> stab_candidate_count(const FiniteField& f, std::uint64_t d, std::uint64_t cap) {
  const unsigned __int128 e = static_cast<unsigned __int128>(d) * d;
  const BigInt q = stab_field_order(f);
  const std::uint64_t qbits = mpz_sizeinbase(q.get(), 2);
  // Past this size the power is not computed. As q has at least qbits / 2 bits beyond its leading
  // one, the count would exceed 2^32768, far above any 64-bit cap, so refusing without comparing
  // is correct.
  if (e * qbits > 65536) return std::unexpected(fmt::format("{}^{}", q.to_decimal(), BigInt::from_u128(e).to_decimal()));
  BigInt count;
  mpz_pow_ui(count.get(), q.get(), static_cast<unsigned long>(e));
  if (mpz_cmp_ui(count.get(), cap) <= 0) return static_cast<std::uint64_t>(mpz_get_ui(count.get()));
  return std::unexpected(count.to_decimal());
}

}  // namespace

// Walks through all q^(d^2) matrices and keeps the ones that contains accepts. For GL of degree 2
// over GF(2) there are 16 candidates, of which 6 are kept.
StabResult<std::vector<GfMatrix>> MatrixGroup::elements(std::uint64_t cap) const {
  auto count = stab_candidate_count(field_, degree_, cap);
  if (!count) return std::unexpected(StabilizerError::enumeration_too_large(count.error(), cap));
  // The count check must come first: with degree at least 1, q is at most q^(d^2) and so at most
  // cap, which bounds both this conversion and the table of elements below.
  const std::uint64_t q = static_cast<std::uint64_t>(*field_.order());
  std::vector<GfElem> elems;
  elems.reserve(q);
  for (std::uint64_t g = 0; g < q; ++g) elems.push_back(field_element_by_index(field_, g));
  const std::uint64_t cells = degree_ * degree_;
  std::vector<GfElem> flat(cells);
  std::vector<GfMatrix> out;
  for (std::uint64_t i = 0; i < *count; ++i) {
    if ((i & 255) == 0 && !checkpoint_or_park())
      return std::unexpected(StabilizerError::enumeration_too_large(std::to_string(*count), cap));
    // The base-q digits of i, lowest first, choose the cells, so each matrix appears exactly once.
    // With q = 2 and degree 2, i = 6 gives the cells 0, 1, 1, 0, the swap matrix.
    for (std::uint64_t s = 0, r = i; s < cells; ++s, r /= q) flat[s] = elems[r % q];
    auto cand = GfMatrix::from_flat(field_, degree_, degree_, flat);
    if (!cand) return std::unexpected(stab_field(cand.error()));
    auto in = contains(*cand);
    if (!in) return std::unexpected(in.error());
    if (!*in) continue;
    // Asks the budget before the list grows. On refusal its error is left in the pending slot and
    // the call answers EnumerationTooLarge, without a partial list.
    if (auto grow = check_list_growth(out.size() + 1, cells * 8); !grow) {
      pending_budget_error_slot() = grow.error();
      return std::unexpected(StabilizerError::enumeration_too_large(std::to_string(*count), cap));
    }
    out.push_back(std::move(*cand));
  }
  return out;
}

// Represents the group by its right action on the q^d - 1 non-zero row vectors, where a matrix
// sends w to w times the matrix. The action is faithful, because the images of the unit vectors
// are the matrix's rows, so the permutation group has the same order as the matrix group.
StabResult<PermutationGroup> MatrixGroup::permutation_action() const {
  auto members = elements(STABILIZER_MAX_MATRIX_ENUMERATION);
  if (!members) return std::unexpected(members.error());
  const std::uint64_t q = static_cast<std::uint64_t>(*field_.order());
  const std::uint64_t p = field_.characteristic();
  std::uint64_t points = 1;
  for (std::uint64_t c = 0; c < degree_; ++c) points *= q;  // q^d <= q^(d^2) <= 2^20
  --points;
  // The permutations are built here and not supplied by the caller, so a refusal by the
  // permutation layer is reported as an internal inconsistency.
  auto refused = [](const GroupError& e) {
    return StabilizerError::inconsistent(fmt::format("the permutation layer refused: {}", e.message()));
  };
  // The point number of a non-zero row vector: sum_c e(w_c) q^c - 1 with e(x) = sum_i x_i p^i.
  auto index_of = [&](const GfMatrix& w) {
    std::uint64_t idx = 0, scale = 1;
    for (std::uint64_t c = 0; c < degree_; ++c, scale *= q) {
      const GfElem x = w.entry_raw(0, c);
      std::uint64_t num = 0, pw = 1;
      for (auto xi : x) num += xi * pw, pw *= p;
      idx += num * scale;
    }
    // Must stay the inverse of the numbering used to fill vectors below. With q = 3 and degree 2,
    // (2, 1) gives 2 + 1 · 3 = 5 and so point 4. The zero vector would wrap around, but group
    // members are invertible and never send a non-zero vector to it.
    return idx - 1;
  };
  std::vector<GfMatrix> vectors;
  vectors.reserve(points);
  // Starts at 1 because index 0 is the zero vector, which every matrix fixes; vectors[i] therefore
  // holds index i + 1.
  for (std::uint64_t idx = 1; idx <= points; ++idx) {
    std::vector<GfElem> row(degree_);
    for (std::uint64_t c = 0, r = idx; c < degree_; ++c, r /= q) row[c] = field_element_by_index(field_, r % q);
    auto v = GfMatrix::from_flat(field_, 1, degree_, row);
    if (!v) return std::unexpected(stab_field(v.error()));
    vectors.push_back(std::move(*v));
  }
  const BigInt target = order();
  std::vector<Permutation> gens;
  PermutationGroup current = PermutationGroup::trivial(points);
  for (const GfMatrix& mat : *members) {
    if (!checkpoint_or_park())
      return std::unexpected(StabilizerError::enumeration_too_large(std::to_string(members->size()), points));
    std::vector<std::uint64_t> images(points);
    for (std::uint64_t i = 0; i < points; ++i) {
      auto img = GfMatrix::mul(vectors[i], mat);
      if (!img) return std::unexpected(stab_field(img.error()));
      images[i] = index_of(*img);
    }
    auto perm = Permutation::create(images);
    if (!perm) return std::unexpected(refused(perm.error()));
    if (perm->is_identity()) continue;
    if (!gens.empty()) {
      auto in = current.contains(*perm);
      if (!in) return std::unexpected(refused(in.error()));
      // A permutation already generated adds nothing. Each one kept at least doubles the group, so
      // the generator list stays no longer than log2 of the group order.
      if (*in) continue;
    }
    gens.push_back(std::move(*perm));
    auto g = PermutationGroup::create(points, gens);
    if (!g) return std::unexpected(refused(g.error()));
    current = std::move(*g);
    auto ord = current.order();
    if (!ord) return std::unexpected(refused(ord.error()));
    // Once the order reaches that of the matrix group, the remaining members are already
    // contained. For GL of degree 2 over GF(2), acting on 3 points, two generators are enough to
    // reach order 6.
    if (*ord == target) break;
  }
  return current;
}

}  // namespace talvoro
