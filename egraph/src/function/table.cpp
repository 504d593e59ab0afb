/*
 * Stores input tuples with their output values in a row vector and finds live rows through an
 * open-addressed, linearly probed hash index of row positions. A write checks its timestamp,
 * hashes the tuple and looks for its slot; it then appends a row and indexes it, or retires the
 * old row and points the same slot at the successor. Range queries skip the index and
 * binary-search the rows, which works only because timestamps never decrease. Dropping stale rows
 * moves positions, so value indexes built over them must be rebuilt afterwards.
 */
#include "function/table.hpp"

#include <algorithm>
#include <bit>

#include "stop.hpp"

namespace talvoro::egraph {

// The length is not mixed in: the empty tuple and a tuple of one zero value both hash to 0, so
// lookups must also compare the tuples themselves.
uint64_t row_hash(std::span<const Value> tuple) {
  uint64_t h = 0;
  for (Value v : tuple) h = (std::rotl(h, 5) ^ v.bits) * 0x517cc1b727220a95ull;
  return h;
}

namespace {

bool table_same_tuple(const RowInputs& a, std::span<const Value> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Folds high bits into the low ones that the mask keeps; the mask is a power of two minus one.
std::size_t table_probe_start(uint64_t hash, std::size_t mask) { return static_cast<std::size_t>(hash ^ (hash >> 29)) & mask; }

}  // namespace

// Dead slots are stepped over, not treated as the end, or entries placed behind a removed one
// would be lost. The loop ends because inserts keep at least an eighth of the slots empty.
std::size_t RowTable::find_slot(std::span<const Value> tuple, uint64_t hash) const {
  if (slots_.empty()) return SIZE_MAX;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = table_probe_start(hash, mask);; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.pos == kEmptySlot) return SIZE_MAX;
    if (s.pos != kDeadSlot && s.hash == hash && table_same_tuple(rows_[s.pos].inputs, tuple)) return i;
  }
}

void RowTable::grow_index() {
  std::size_t live = 0;
  for (const Slot& s : slots_) live += s.pos < kDeadSlot;
  // Sizing by live entries alone lets dead slots vanish: 14 live entries in 16 slots grow to 64,
  // while 3 live ones among many dead stay at 16.
  std::size_t cap = 16;
  while (cap * 7 / 8 <= 2 * (live + 1)) cap *= 2;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(cap, Slot{0, kEmptySlot});
  slots_used_ = 0;
  for (const Slot& s : old)
    if (s.pos < kDeadSlot) index_insert(s.hash, s.pos);
}

// Does not look for duplicates, so the caller must have failed to find the tuple first.
void RowTable::index_insert(uint64_t hash, uint32_t pos) {
  if ((slots_used_ + 1) * 8 > slots_.size() * 7) grow_index();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = table_probe_start(hash, mask);; i = (i + 1) & mask) {
    if (slots_[i].pos == kEmptySlot) {
      slots_[i] = Slot{hash, pos};
      ++slots_used_;
      return;
    }
  }
}

uint32_t RowTable::append(std::span<const Value> tuple, RowOutput out) {
  if (rows_.size() >= kDeadSlot) engine_stop("function table has too many rows");
  const auto pos = static_cast<uint32_t>(rows_.size());
  rows_.push_back(Row{RowInputs(tuple.begin(), tuple.end()), kLiveRow, out});
  return pos;
}

void RowTable::check_ts(uint32_t ts) {
  if (ts < max_ts_) engine_stop("assertion failed: ts >= self.max_ts");
  max_ts_ = ts;
}

RowOutput* RowTable::lookup_row(std::span<const Value> tuple) {
  const std::size_t slot = find_slot(tuple, row_hash(tuple));
  return slot == SIZE_MAX ? nullptr : &rows_[slots_[slot].pos].out;
}

std::optional<Value> RowTable::insert_row(std::span<const Value> tuple, Value value, uint32_t ts) {
  check_ts(ts);
  const uint64_t h = row_hash(tuple);
  const std::size_t slot = find_slot(tuple, h);
  if (slot == SIZE_MAX) {
    index_insert(h, append(tuple, RowOutput{value, ts, false}));
    return std::nullopt;
  }
  const Row& r = rows_[slots_[slot].pos];
  const Value stored = r.out.value;
  // Rewriting an equal value adds no row, so the tuple does not count as newly written.
  if (value == stored && !r.out.subsumed) return stored;
  replace_row(slot, value, ts, r.out.subsumed);
  return stored;
}

void RowTable::replace_row(std::size_t slot, Value value, uint32_t ts, bool subsumed) {
  Row& r = rows_[slots_[slot].pos];
  r.stale_at = ts;
  ++stale_count_;
  // The tuple moves to the successor, leaving the stale row with empty inputs. The reference must
  // not be used after the push, which may reallocate the rows.
  RowInputs inputs = std::move(r.inputs);
  r.inputs.clear();
  if (rows_.size() >= kDeadSlot) engine_stop("function table has too many rows");
  slots_[slot].pos = static_cast<uint32_t>(rows_.size());
  rows_.push_back(Row{std::move(inputs), kLiveRow, RowOutput{value, ts, subsumed}});
}

void RowTable::merge_insert_row(std::span<const Value> tuple, Value incoming, uint32_t ts, bool subsumed,
                                absl::FunctionRef<Value(Value)> merge) {
  check_ts(ts);
  const uint64_t h = row_hash(tuple);
  const std::size_t slot = find_slot(tuple, h);
  if (slot == SIZE_MAX) {
    index_insert(h, append(tuple, RowOutput{incoming, ts, subsumed}));
    return;
  }
  const uint32_t pos = slots_[slot].pos;
  const Value stored = rows_[pos].out.value;
  // The slot is used again after the callback, so merge must not write to this table.
  const Value merged = merge(stored);
  const bool was_subsumed = rows_[pos].out.subsumed;
  if (merged == stored && subsumed == was_subsumed) return;
  replace_row(slot, merged, ts, subsumed || was_subsumed);
}

bool RowTable::remove_row(std::span<const Value> tuple, uint32_t ts) {
  const std::size_t slot = find_slot(tuple, row_hash(tuple));
  if (slot == SIZE_MAX) return false;
  rows_[slots_[slot].pos].stale_at = ts;
  slots_[slot].pos = kDeadSlot;
  ++stale_count_;
  return true;
}

std::optional<std::size_t> RowTable::first_row_at(uint32_t t) const {
  if (rows_.empty() || t > max_ts_) return std::nullopt;
  if (t < rows_.front().out.ts) return 0;
  // May yield row_count(): max_ts_ also advances on writes that add no row.
  auto it = std::lower_bound(rows_.begin(), rows_.end(), t, [](const Row& r, uint32_t x) { return r.out.ts < x; });
  return static_cast<std::size_t>(it - rows_.begin());
}

std::pair<std::size_t, std::size_t> RowTable::range_between(uint32_t lo, uint32_t hi) const {
  if (rows_.empty() || lo > max_ts_) return {0, 0};
  const std::size_t begin = *first_row_at(lo);
  const std::size_t end = hi > max_ts_ ? rows_.size() : *first_row_at(hi);
  // With row timestamps 1, 1, 3, the bounds 1 and 3 give [0, 2); reversed bounds give an empty
  // range.
  return {begin, std::max(begin, end)};
}

void RowTable::drop_stale_rows() {
  std::size_t w = 0;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (!rows_[r].live()) continue;
    if (w != r) rows_[w] = std::move(rows_[r]);
    ++w;
  }
  rows_.resize(w);
  stale_count_ = 0;
  slots_.clear();
  slots_used_ = 0;
  for (std::size_t p = 0; p < rows_.size(); ++p) index_insert(row_hash(rows_[p].inputs), static_cast<uint32_t>(p));
}

void make_unique_index(ValueIndexRef& index) {
  // Other holders keep the old index unchanged.
  if (index.use_count() > 1) index = std::make_shared<ValueIndex>(*index);
}

}  // namespace talvoro::egraph
