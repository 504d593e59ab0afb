// The external headers that nearly every translation unit of the libraries includes, parsed once
// per target into a precompiled header (cmake/Pch.cmake) instead of once per translation unit.
// Only headers of the standard library and of the installed dependencies belong here: a header
// of our own would make every change to it rebuild the precompiled header and all of a target.
// Every source still includes what it uses itself, so the build is the same without this file.
#pragma once

// MPFR before FLINT: FLINT's headers declare their MPFR conversions only when mpfr.h came first.
#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/container/btree_map.h>
#include <absl/container/inlined_vector.h>
