// Run reports: what a schedule run did. Times per rule (search, apply), per ruleset (search,
// apply, rebuild), matches per rule and whether anything changed. Every map keeps the order of
// first insertion; a report is a plain value, combined by union.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <tsl/ordered_map.h>

#include "symbol.hpp"

namespace talvoro::egraph {

// Whole seconds and the nanoseconds below a second; sums beyond the seconds' range stop the
// command with "overflow when adding durations".
struct Duration {
  uint64_t secs = 0;
  uint32_t nanos = 0;

  static Duration from(std::chrono::steady_clock::duration d);
  static Duration since(std::chrono::steady_clock::time_point start) {
    return from(std::chrono::steady_clock::now() - start);
  }
  Duration& operator+=(Duration d);
  uint64_t whole_millis() const { return secs * 1000 + nanos / 1000000; }
  double seconds() const { return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9; }
  friend bool operator==(Duration a, Duration b) = default;
};

// The elapsed time with its unit, for log lines ("1.5ms", "2.000003s").
std::string duration_text(Duration d);

// Insertion-ordered maps kept in a vector: reports are small and copied and merged often.
template <class V>
using ReportMap = tsl::ordered_map<InternedSymbol, V, std::hash<InternedSymbol>, std::equal_to<InternedSymbol>,
                                   std::allocator<std::pair<InternedSymbol, V>>, std::vector<std::pair<InternedSymbol, V>>>;

struct RunReport {
  using Times = ReportMap<Duration>;
  Times search_time_per_rule;
  Times apply_time_per_rule;
  Times search_time_per_ruleset;
  ReportMap<uint64_t> num_matches_per_rule;
  Times apply_time_per_ruleset;
  Times rebuild_time_per_ruleset;
  bool updated = false;

  static void add_time(Times& map, InternedSymbol key, Duration d) { map[key] += d; }
  void add_count(InternedSymbol rule, uint64_t n) { num_matches_per_rule[rule] += n; }

  // a's keys first, then b's new ones; sums per key; updated when either is.
  static RunReport unite(const RunReport& a, const RunReport& b);
  // The same in place: this report becomes unite(*this, b).
  void merge(const RunReport& b);
  // Rules ordered by whole milliseconds of search plus apply (stable), then the rulesets.
  std::string text() const;
};

}  // namespace talvoro::egraph
