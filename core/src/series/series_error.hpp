// SeriesError: the failure of a Taylor or Laurent expansion.
//
//   Diff   differentiating a derivative failed; carries the DiffError unchanged (E-SERIES-001);
//   Order  the order is 0, or, from `series`, the marker that a SeriesRefusal was recorded on
//          the thread (E-SERIES-002 when none was).
// The remediations are the ones the Python `series` shows; the catalogue keeps shorter rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "diff/diff.hpp"

namespace talvoro {

class SeriesError {
 public:
  struct Diff {
    DiffError error;
    friend bool operator==(const Diff&, const Diff&) = default;
  };
  struct Order {
    friend bool operator==(const Order&, const Order&) = default;
  };
  using Variant = std::variant<Diff, Order>;

  SeriesError(Diff v) : v_(std::move(v)) {}
  SeriesError(Order v) : v_(v) {}

  static SeriesError order() { return SeriesError(Order{}); }
  static SeriesError diff(DiffError e) { return SeriesError(Diff{std::move(e)}); }

  const Variant& value() const noexcept { return v_; }
  bool is_order() const noexcept { return std::holds_alternative<Order>(v_); }
  // The carried differentiation error, when this is Diff.
  const DiffError* diff_error() const noexcept {
    const auto* d = std::get_if<Diff>(&v_);
    return d ? &d->error : nullptr;
  }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const SeriesError&, const SeriesError&) = default;

 private:
  Variant v_;
};

}  // namespace talvoro
