// The per-thread records of the matrix operations, each private to its thread.
//
//  - the matrix-inverse side-condition register: the determinant that the last symbolic
//    inverse divided by without it being a rational constant;
//  - the matrix-exponential side-condition register: the eigenvalue differences (and the
//    eigenvector determinant) that the last exponential divided by without proof;
//  - the parked MatrixExpRefusal: why the last exponential was withheld;
//  - the spectrum note: the SpectrumRefusal of the last refused eigenvalue list.
// An operation empties its register on entry and fills it only on success; the error
// conversion of the Python layer takes the refusal and the note. Each cell is borrowed
// exclusively for the duration of one operation on it; a nested borrow is a broken invariant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/fact.hpp"

namespace talvoro {

// A closed-form eigenvalue list refuted at a probe point z: Π(z − λ) disagrees with det(zI − A).
struct SpectrumRefusal {
  std::vector<std::string> eigenvalues;
  double z_re = 0, z_im = 0;
  double prod_re = 0, prod_im = 0;
  double det_re = 0, det_im = 0;

  std::string message() const;
  std::string_view code() const noexcept { return "E-EIGEN-008"; }
  std::optional<std::string_view> remediation() const noexcept;
};

enum class MatrixExpRefusalKind : std::uint8_t { SpectrumUnconfirmed = 0, Mismatch = 1 };

struct MatrixExpRefusal {
  std::string msg;
  MatrixExpRefusalKind kind = MatrixExpRefusalKind::Mismatch;

  std::string message() const { return msg; }
  std::string_view code() const noexcept { return "E-LINALG-011"; }
  std::optional<std::string_view> remediation() const noexcept;
};

// Matrix inverse.
void push_matrix_inverse_side_condition(ExprId id);
void clear_matrix_inverse_side_conditions();
std::vector<Fact> take_matrix_inverse_side_conditions();

// Matrix exponential.
void record_matrix_exp_side_conditions(std::vector<ExprId> ids);
std::vector<Fact> take_matrix_exp_side_conditions();
void record_matrix_exp_refusal(MatrixExpRefusal r);
std::optional<MatrixExpRefusal> take_matrix_exp_refusal();
// Empties the parked refusal and the side-condition register.
void clear_matrix_exp_state();
// Empties the zero-test note, then parks a refusal of the given kind and message.
void refuse_matrix_exp(MatrixExpRefusalKind kind, std::string message);

// Spectrum note.
void record_spectrum_note(SpectrumRefusal r);
void clear_spectrum_note();
std::optional<SpectrumRefusal> take_spectrum_note();

// The shortest decimal text of a double that reads back to it, never with an exponent.
std::string shortest_decimal(double v);

}  // namespace talvoro
