/*
 * Turns measured times into durations, adds reports key by key and prints them. Durations are
 * split into seconds and nanoseconds and summed with overflow checks, so merging reports can stop
 * the command. merge does the combining in place and unite applies it to a copy; text reads the
 * finished maps without changing them.
 */
#include "report.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <tsl/ordered_set.h>

#include "stop.hpp"

namespace talvoro::egraph {

Duration Duration::from(std::chrono::steady_clock::duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // A negative span would become a huge number in the unsigned cast below, so it counts as zero.
  if (ns < 0) ns = 0;
  const auto n = static_cast<uint64_t>(ns);
  return Duration{n / 1000000000u, static_cast<uint32_t>(n % 1000000000u)};
}

// Requires nanos below one second on both sides: their sum then stays under 2000000000, fits 32
// bits and needs at most one carry. For 1.6s + 2.7s the nanoseconds reach 1300000000, leaving
// 300000000 and raising 3 seconds to 4.
Duration& Duration::operator+=(Duration d) {
  uint64_t s = secs + d.secs;
  if (s < secs) engine_stop("overflow when adding durations");
  uint32_t n = nanos + d.nanos;
  if (n >= 1000000000u) {
    n -= 1000000000u;
    if (s == UINT64_MAX) engine_stop("overflow when adding durations");
    ++s;
  }
  secs = s;
  nanos = n;
  return *this;
}

// Picks the largest unit that reaches one whole: 1500000 ns prints as 1.5ms, 999 ns stays in
// nanoseconds.
std::string duration_text(Duration d) {
  if (d.secs > 0) return fmt::format("{:.6}s", d.seconds());
  if (d.nanos >= 1000000u) return fmt::format("{:.6}ms", d.nanos / 1e6);
  if (d.nanos >= 1000u) return fmt::format("{:.3}µs", d.nanos / 1e3);
  return fmt::format("{}ns", d.nanos);
}

namespace {

template <class Map>
void report_unite_into(Map& into, const Map& from) {
  if (into.empty()) {
    into = from;
    return;
  }
  // Existing keys keep their place; a new key starts from zero and is appended in the order of the
  // other map.
  for (const auto& [k, v] : from) into[k] += v;
}

// The rule's name on one line, cut after 80 bytes (on a character boundary) with "...".
std::string report_rule_display_name(InternedSymbol name) {
  std::string s(name.text());
  std::replace(s.begin(), s.end(), '\n', ' ');
  if (s.size() <= 80) return s;
  // s[80] is the first byte to be dropped. If it continues a UTF-8 character, the cut moves back
  // to that character's first byte: one occupying bytes 79 to 81 gives a cut at 79.
  std::size_t cut = 80;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  s += "...";
  return s;
}

// Reads a missing key as zero without inserting it, for rules that were searched but not applied,
// say.
template <class Map>
auto report_get(const Map& m, InternedSymbol k) -> typename Map::mapped_type {
  auto it = m.find(k);
  return it == m.end() ? typename Map::mapped_type{} : it->second;
}

}  // namespace

void RunReport::merge(const RunReport& b) {
  report_unite_into(search_time_per_rule, b.search_time_per_rule);
  report_unite_into(apply_time_per_rule, b.apply_time_per_rule);
  report_unite_into(search_time_per_ruleset, b.search_time_per_ruleset);
  report_unite_into(num_matches_per_rule, b.num_matches_per_rule);
  report_unite_into(apply_time_per_ruleset, b.apply_time_per_ruleset);
  report_unite_into(rebuild_time_per_ruleset, b.rebuild_time_per_ruleset);
  updated = updated || b.updated;
}

RunReport RunReport::unite(const RunReport& a, const RunReport& b) {
  RunReport r = a;
  r.merge(b);
  return r;
}

std::string RunReport::text() const {
  tsl::ordered_set<InternedSymbol> rules;
  for (const auto& [k, v] : search_time_per_rule) rules.insert(k);
  for (const auto& [k, v] : apply_time_per_rule) rules.insert(k);
  std::vector<std::pair<uint64_t, InternedSymbol>> order;
  order.reserve(rules.size());
  for (InternedSymbol r : rules) {
    // Each time is cut to whole milliseconds before the sum, so 1.9 ms and 2.9 ms give 3. Rules
    // below a millisecond in both tie at 0 and keep their order.
    const uint64_t key = report_get(search_time_per_rule, r).whole_millis() + report_get(apply_time_per_rule, r).whole_millis();
    order.emplace_back(key, r);
  }
  // Ascending, so the slowest rules are printed last.
  std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::string out;
  auto o = std::back_inserter(out);
  for (const auto& [key, r] : order)
    fmt::format_to(o, "Rule {}: search {:.3f}s, apply {:.3f}s, num matches {}\n", report_rule_display_name(r),
                   report_get(search_time_per_rule, r).seconds(), report_get(apply_time_per_rule, r).seconds(),
                   report_get(num_matches_per_rule, r));
  tsl::ordered_set<InternedSymbol> rulesets;
  for (const auto& [k, v] : search_time_per_ruleset) rulesets.insert(k);
  for (const auto& [k, v] : apply_time_per_ruleset) rulesets.insert(k);
  for (const auto& [k, v] : rebuild_time_per_ruleset) rulesets.insert(k);
  for (InternedSymbol rs : rulesets)
    fmt::format_to(o, "Ruleset {}: search {:.3f}s, apply {:.3f}s, rebuild {:.3f}s\n", rs.text(),
                   report_get(search_time_per_ruleset, rs).seconds(), report_get(apply_time_per_ruleset, rs).seconds(),
                   report_get(rebuild_time_per_ruleset, rs).seconds());
  return out;
}

}  // namespace talvoro::egraph
