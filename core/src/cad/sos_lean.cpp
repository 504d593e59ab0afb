// The Lean 4 text of a positivity certificate: the identity over ℝ proved by `ring`, and the
// non-negativity of the target derived from it by `positivity` (a plain sum of squares), by
// `nlinarith` with one hint per weighted product of constraints and square (a Handelman or
// Putinar identity), or, for a multiplier certificate p·σ^N = Σ w·q², by splitting on whether
// every variable is zero (then p(0) ≥ 0 by norm_num) and otherwise dividing by σ^N > 0.
//
// All or nothing: a certificate that fails its re-check, a name that cannot stand as a Lean
// variable, or a text containing "sorry" or "admit" gives nothing.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "cad/sos_cert.hpp"
#include "logic/lean.hpp"

namespace talvoro {

namespace {

std::string lean_binders(const std::vector<std::string>& names, const std::vector<bool>* used) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!used || (*used)[i]) out += fmt::format("({} : ℝ) ", names[i]);
  return out;
}

// "nlinarith [sq_pos_of_ne_zero h, sq_nonneg y, …]" for variable i with hypothesis h.
std::string lean_nonzero_hint(const std::vector<std::string>& names, std::size_t i, std::string_view h) {
  std::string others;
  for (std::size_t j = 0; j < names.size(); ++j) {
    if (j == i) continue;
    if (!others.empty()) others += ", ";
    others += "sq_nonneg " + names[j];
  }
  if (others.empty()) return fmt::format("nlinarith [sq_pos_of_ne_zero {}]", h);
  return fmt::format("nlinarith [sq_pos_of_ne_zero {}, {}]", h, others);
}

// The proof of 0 < σ from ¬(x₁ = 0 ∧ … ∧ x_n = 0), peeling one conjunct per level.
std::string lean_nonzero_split(const std::vector<std::string>& names, std::size_t i, std::string_view h,
                               std::size_t indent) {
  const std::size_t n = names.size();
  const std::string pad(indent, ' ');
  if (i + 1 < n && i + 2 < n)
    return fmt::format("{0}rcases not_and_or.mp {1} with h0 | hz'\n{0}· {2}\n{0}·\n{3}", pad, h,
                       lean_nonzero_hint(names, i, "h0"), lean_nonzero_split(names, i + 1, "hz'", indent + 2));
  if (i + 1 < n)
    return fmt::format("{0}rcases not_and_or.mp {1} with h0 | hz'\n{0}· {2}\n{0}· {3}\n", pad, h,
                       lean_nonzero_hint(names, i, "h0"), lean_nonzero_hint(names, i + 1, "hz'"));
  return fmt::format("{}{}\n", pad, lean_nonzero_hint(names, i, h));
}

// The nlinarith hints of a constrained identity: mul_nonneg of the product's hypotheses and
// the square's sq_nonneg, sorted and without repeats.
std::string lean_constraint_hints(const PositivityCertificate& cert) {
  std::vector<std::string> hints;
  for (const CertificateTerm& term : cert.terms) {
    for (const WeightedSquare& ws : term.squares) {
      const std::string s = "sq_nonneg " + ratpoly_to_lean(ws.square, cert.variable_names);
      if (term.product.empty()) {
        hints.push_back(s);
        continue;
      }
      std::string h = fmt::format("hg{}", term.product[0]);
      bool single = true;
      for (std::size_t k = 1; k < term.product.size(); ++k) {
        h = fmt::format("mul_nonneg {} hg{}", single ? h : "(" + h + ")", term.product[k]);
        single = false;
      }
      hints.push_back(fmt::format("mul_nonneg {} ({})", single ? h : "(" + h + ")", s));
    }
  }
  std::sort(hints.begin(), hints.end());
  hints.erase(std::unique(hints.begin(), hints.end()), hints.end());
  return fmt::format("{}", fmt::join(hints, ", "));
}

}  // namespace

std::optional<std::string> export_certificate(const PositivityCertificate& cert) {
  if (!certificate_verify(cert)) return std::nullopt;
  if (certificate_num_squares(cert) == 0 && !cert.target.is_zero()) return std::nullopt;
  // A keyword or reserved token (fun, λ, ℝ, …) passes the identifier test but cannot be bound as
  // a variable either: lean_name gives "sorry" for every name that cannot.
  for (const std::string& name : cert.variable_names)
    if (!is_lean_identifier(name) || lean_name(name) != name) return std::nullopt;
  const std::vector<std::string>& names = cert.variable_names;
  const std::size_t n = names.size();

  std::vector<bool> used(n, false);
  auto mark = [&](const RatPoly& p) {
    for (std::size_t i = 0; i < n; ++i)
      if (!used[i] && ratpoly_degree_in(p, i) > 0) used[i] = true;
  };
  mark(cert.target);
  for (const RatPoly& g : cert.constraints) mark(g);
  for (const CertificateTerm& term : cert.terms)
    for (const WeightedSquare& ws : term.squares) mark(ws.square);
  const std::string all_binders = lean_binders(names, nullptr);
  const std::string used_binders = lean_binders(names, &used);
  const std::string lhs = ratpoly_to_lean(cert.target, names);

  std::string rhs;
  for (const CertificateTerm& term : cert.terms) {
    for (const WeightedSquare& ws : term.squares) {
      rhs += rhs.empty() ? "(" : " + ";
      bool first = true;
      if (!ws.weight.is_one()) {
        append_rational_lean(rhs, ws.weight);
        first = false;
      }
      for (std::size_t i : term.product) {
        if (!first) rhs += " * ";
        first = false;
        rhs += ratpoly_to_lean(cert.constraints[i], names);
      }
      if (!first) rhs += " * ";
      rhs += ratpoly_to_lean(ws.square, names) + " ^ (2 : ℕ)";
    }
  }
  rhs = rhs.empty() ? "(0 : ℝ)" : rhs + ")";

  std::string out = "import Mathlib.Tactic\n\n";
  out += fmt::format("-- Talvoro positivity certificate ({}, degree {})\n", certificate_kind_name(cert), cert.degree);
  out += fmt::format("-- {}\n\n", certificate_claim_text(cert));

  const std::optional<RatPoly> mult = certificate_multiplier(cert);
  if (!mult && cert.constraints.empty()) {
    out += fmt::format("theorem talvoro_sos_identity {}:\n    {} = {} := by\n  ring\n\n", used_binders, lhs, rhs);
    out += fmt::format("theorem talvoro_nonneg {}:\n    (0 : ℝ) ≤ {} := by\n  rw [talvoro_sos_identity]\n  positivity\n",
                       used_binders, lhs);
  } else if (!mult) {
    std::string hyps;
    for (std::size_t i = 0; i < cert.constraints.size(); ++i)
      hyps += fmt::format("(hg{} : (0 : ℝ) ≤ {}) ", i, ratpoly_to_lean(cert.constraints[i], names));
    out += fmt::format("theorem talvoro_positivstellensatz_identity {}:\n    {} = {} := by\n  ring\n\n", used_binders,
                       lhs, rhs);
    out += fmt::format(
        "theorem talvoro_nonneg {}{}:\n    (0 : ℝ) ≤ {} := by\n  rw [talvoro_positivstellensatz_identity]\n  "
        "nlinarith [{}]\n",
        used_binders, hyps, lhs, lean_constraint_hints(cert));
  } else {
    const std::uint32_t big_n = ratpoly_total_degree(*mult) / 2;
    std::string sigma_list;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) sigma_list += " + ";
      sigma_list += names[i] + " ^ 2";
    }
    const std::string sigma_base = "(" + sigma_list + ")";
    const std::string sigma_text = big_n == 1 ? sigma_base : fmt::format("({}) ^ {}", sigma_list, big_n);
    const std::string names_line = fmt::format("{}", fmt::join(names, " "));
    out += fmt::format("theorem talvoro_multiplier_factor {}:\n    {} * ({}) = {} := by\n  ring\n\n", all_binders,
                       sigma_text, lhs, rhs);
    out += fmt::format("theorem talvoro_rhs_nonneg {}:\n    (0 : ℝ) ≤ {} := by\n  positivity\n\n", all_binders, rhs);
    out += fmt::format("theorem talvoro_nonneg {}:\n    (0 : ℝ) ≤ {} := by\n", all_binders, lhs);
    out += fmt::format("  have hid := talvoro_multiplier_factor {}\n", names_line);
    out += fmt::format("  have hrhs := talvoro_rhs_nonneg {}\n", names_line);
    if (n == 1) {
      out += fmt::format("  by_cases hz : {} = 0\n", names[0]);
      out += "  · subst hz\n    norm_num\n";
      out += fmt::format("  · have hs0 : (0 : ℝ) < {} := by\n      nlinarith [sq_pos_of_ne_zero hz]\n", sigma_base);
    } else {
      std::string all_zero, hyps, substs;
      for (std::size_t i = 0; i < n; ++i) {
        if (i) {
          all_zero += " ∧ ";
          hyps += ", ";
          substs += "\n";
        }
        all_zero += names[i] + " = 0";
        hyps += fmt::format("h{}", i + 1);
        substs += fmt::format("    subst h{}", i + 1);
      }
      out += fmt::format("  by_cases hz : {}\n", all_zero);
      out += fmt::format("  · obtain ⟨{}⟩ := hz\n{}\n    norm_num\n", hyps, substs);
      out += fmt::format("  · have hs0 : (0 : ℝ) < {} := by\n{}", sigma_base, lean_nonzero_split(names, 0, "hz", 6));
    }
    if (big_n == 1) {
      out += "    nlinarith [hid, hrhs, hs0]\n";
    } else {
      out += fmt::format("    have hs : (0 : ℝ) < {} := pow_pos hs0 {}\n    nlinarith [hid, hrhs, hs]\n", sigma_text,
                         big_n);
    }
  }
  if (out.find("sorry") != std::string::npos || out.find("admit") != std::string::npos) return std::nullopt;
  return out;
}

}  // namespace talvoro
