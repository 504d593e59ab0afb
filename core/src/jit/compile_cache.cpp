/*
 * Looks up compiled functions by a borrowed view of the request and builds an owning key only when
 * a successful compile is stored.
 */
#include "jit/compile_cache.hpp"

#include <algorithm>
#include <random>

#include <absl/hash/hash.h>

namespace talvoro {

namespace {

std::uint64_t fresh_seed() {
  std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

}  // namespace

// Each cache draws its own seed, so hash values differ between caches.
CompileCache::CompileCache() : entries_(0, KeyHash{fresh_seed()}, KeyEq{}) {}

std::size_t CompileCache::KeyHash::operator()(const KeyView& k) const noexcept {
  const std::uint64_t evals = k.options.expected_evals.value_or(0);
  // The has_value flag keeps an unset expected_evals apart from one set to 0, since both give
  // evals 0.
  return absl::HashOf(seed, k.expr, absl::MakeSpan(k.inputs.data(), k.inputs.size()), k.options.expected_evals.has_value(),
                      evals, static_cast<std::uint8_t>(k.options.mode));
}

bool CompileCache::KeyEq::operator()(const Key& a, const KeyView& b) const noexcept {
  // The four-iterator std::equal also compares lengths, so inputs {x} and {x, y} differ, as do {x,
  // y} and {y, x}.
  return a.expr == b.expr && a.options == b.options && std::equal(a.inputs.begin(), a.inputs.end(), b.inputs.begin(), b.inputs.end());
}

std::expected<CompiledFnRef, CompileFailure> CompileCache::compile(ExprId expr, std::span<const ExprId> inputs,
                                                                   const ExprPool& pool, const CompileOptions& options) {
  const KeyView view{expr, inputs, options};
  if (auto it = entries_.find(view); it != entries_.end()) {
    ++hits_;
    return it->second;
  }
  ++compiles_;
  auto f = compile_expr(expr, inputs, pool, options);
  // A failure is not stored, so repeating the request compiles and counts again.
  if (!f) return f;
  entries_.emplace(Key{expr, IdList(inputs.begin(), inputs.end()), options}, *f);
  return f;
}

bool CompileCache::contains(ExprId expr, std::span<const ExprId> inputs, const CompileOptions& options) const {
  return entries_.contains(KeyView{expr, inputs, options});
}

}  // namespace talvoro
