/*
 * Keeps small per-thread records that a matrix operation leaves beside its return value: the
 * expressions it divided by, and the reason a result was withheld. A writer stores into a
 * thread_local cell; a take function moves the contents out and leaves the cell empty, so a second
 * take on the same thread yields nothing until something is written again. Access to a cell goes
 * through a Borrow guard, which calls fatal on a nested use of the same cell. Side conditions are
 * stored as bare expression ids and become Facts when taken. The decimal formatter supplies the
 * numbers of the spectrum message.
 */
#include "matrix/registers.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "kernel/fatal.hpp"
#include "matrix/zero_test.hpp"

namespace talvoro {

namespace {

template <class T>
struct Cell {
  T value{};
  bool busy = false;
};

// Holds a cell busy from construction to destruction, so the cell is released on early returns and
// exceptions too. A function that holds a Borrow must not call another one that borrows the same
// cell, or the constructor ends in fatal.
template <class T>
class Borrow {
 public:
  explicit Borrow(Cell<T>& c) : c_(c) {
    if (c_.busy) fatal("matrix register: already borrowed");
    c_.busy = true;
  }
  ~Borrow() { c_.busy = false; }
  T& operator*() { return c_.value; }
  T* operator->() { return &c_.value; }

 private:
  Cell<T>& c_;
};

thread_local Cell<std::vector<ExprId>> t_inverse;
thread_local Cell<std::vector<ExprId>> t_exp_conditions;
thread_local Cell<std::optional<MatrixExpRefusal>> t_exp_refusal;
thread_local Cell<std::optional<SpectrumRefusal>> t_spectrum;

// Reads each id as the claim that the expression is non-zero over the reals. Order and duplicates
// are kept.
std::vector<Fact> to_facts(std::vector<ExprId> ids) {
  std::vector<Fact> out;
  out.reserve(ids.size());
  for (ExprId id : ids) out.push_back(Fact{FactKind::NonZero, Domain::Real, id});
  return out;
}

}  // namespace

std::string shortest_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // to_chars without a precision gives the shortest text that reads back to v, here in
  // positional notation.
  char buf[512];
  // 512 characters are enough for a finite double in this form: the largest has 309 digits, the
  // smallest about 325 places after the point. 0.1 gives "0.1" and 1e21 gives a 1 with 21 zeros.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, end);
}

std::string SpectrumRefusal::message() const {
  std::string list;
  for (std::size_t i = 0; i < eigenvalues.size(); ++i) {
    if (i) list += ", ";
    list += eigenvalues[i];
  }
  return fmt::format(
      "the closed-form eigenvalues [{}] are not roots of the characteristic polynomial when their radicals are read "
      "on principal branches: at z = {} + {}i, Π(z − λ) = {} + {}i but det(zI − A) = {} + {}i. Refusing rather than "
      "returning a spectrum whose correctness depends on a branch convention nothing in the expression records",
      list, shortest_decimal(z_re), shortest_decimal(z_im), shortest_decimal(prod_re), shortest_decimal(prod_im),
      shortest_decimal(det_re), shortest_decimal(det_im));
}

std::optional<std::string_view> SpectrumRefusal::remediation() const noexcept {
  return "substitute concrete numbers for any symbolic entries, or use real_roots / numeric eigenvalues for this "
         "matrix";
}

std::optional<std::string_view> MatrixExpRefusal::remediation() const noexcept {
  return "substitute concrete numbers for any symbolic entries, or state the assumption that makes the eigenvalue "
         "gap non-zero";
}

void push_matrix_inverse_side_condition(ExprId id) {
  Borrow b(t_inverse);
  b->push_back(id);
}

void clear_matrix_inverse_side_conditions() {
  Borrow b(t_inverse);
  b->clear();
}

std::vector<Fact> take_matrix_inverse_side_conditions() {
  Borrow b(t_inverse);
  std::vector<ExprId> ids = std::exchange(*b, {});
  return to_facts(std::move(ids));
}

void record_matrix_exp_side_conditions(std::vector<ExprId> ids) {
  Borrow b(t_exp_conditions);
  *b = std::move(ids);
}

std::vector<Fact> take_matrix_exp_side_conditions() {
  Borrow b(t_exp_conditions);
  std::vector<ExprId> ids = std::exchange(*b, {});
  return to_facts(std::move(ids));
}

void record_matrix_exp_refusal(MatrixExpRefusal r) {
  Borrow b(t_exp_refusal);
  *b = std::move(r);
}

std::optional<MatrixExpRefusal> take_matrix_exp_refusal() {
  Borrow b(t_exp_refusal);
  return std::exchange(*b, std::nullopt);
}

void clear_matrix_exp_state() {
  {
    Borrow b(t_exp_refusal);
    b->reset();
  }
  Borrow c(t_exp_conditions);
  c->clear();
}

void refuse_matrix_exp(MatrixExpRefusalKind kind, std::string message) {
  // Done first, so that no zero-test note from an earlier step stays parked beside this refusal.
  clear_zero_test_note();
  record_matrix_exp_refusal(MatrixExpRefusal{std::move(message), kind});
}

void record_spectrum_note(SpectrumRefusal r) {
  Borrow b(t_spectrum);
  *b = std::move(r);
}

void clear_spectrum_note() {
  Borrow b(t_spectrum);
  b->reset();
}

std::optional<SpectrumRefusal> take_spectrum_note() {
  Borrow b(t_spectrum);
  return std::exchange(*b, std::nullopt);
}

}  // namespace talvoro
