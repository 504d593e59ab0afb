// The rows of a function table: an append-only list of rows, each mapping an input tuple to an
// output value and stamped with the engine timestamp at which it was written, with a hash index
// over the live rows and per-column value indexes.
//
// A row is never changed in place except for its subsumed flag: a new value for an input tuple
// retires the old row (it becomes stale) and appends a new one, so rows stay sorted by
// timestamp and the rows written since a timestamp are found by binary search. Stale rows stay
// until more than half of the rows are stale; the function table then compacts them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>
#include <absl/functional/function_ref.h>
#include <absl/hash/hash.h>
#include <tsl/ordered_map.h>

#include "sort/sort.hpp"

namespace talvoro::egraph {

using RowInputs = absl::InlinedVector<Value, 3>;
inline constexpr uint32_t kLiveRow = 0xFFFFFFFFu;

struct RowOutput {
  Value value;
  uint32_t ts = 0;
  bool subsumed = false;
};

struct Row {
  RowInputs inputs;
  uint32_t stale_at = kLiveRow;
  RowOutput out;
  bool live() const { return stale_at == kLiveRow; }
};

// The row hash of a tuple: h := (rotl(h, 5) xor v) * 0x517cc1b727220a95 from h = 0.
uint64_t row_hash(std::span<const Value> tuple);

class RowTable {
 public:
  // The live row of the tuple (writable: subsuming writes its flag in place), or null.
  RowOutput* lookup_row(std::span<const Value> tuple);
  // Writes value for the tuple at ts; the previous value of its live row, if any.
  std::optional<Value> insert_row(std::span<const Value> tuple, Value value, uint32_t ts);
  // Writes `incoming` for a tuple without a live row; otherwise the live row's value becomes
  // merge(stored), and the row is replaced when that or the subsumed flag changes.
  void merge_insert_row(std::span<const Value> tuple, Value incoming, uint32_t ts, bool subsumed,
                        absl::FunctionRef<Value(Value)> merge);
  // Retires the tuple's live row at ts; false when there is none.
  bool remove_row(std::span<const Value> tuple, uint32_t ts);

  std::size_t row_count() const { return rows_.size(); }
  const Row& row(std::size_t pos) const { return rows_[pos]; }
  uint32_t max_ts() const { return max_ts_; }
  std::size_t stale_count() const { return stale_count_; }
  std::size_t live_count() const { return rows_.size() - stale_count_; }
  // The position of the first row with ts >= t; nothing when the table is empty or t > max_ts.
  std::optional<std::size_t> first_row_at(uint32_t t) const;
  // The positions [begin, end) of the rows with lo <= ts < hi (stale and subsumed ones included).
  std::pair<std::size_t, std::size_t> range_between(uint32_t lo, uint32_t hi) const;
  // Drops the stale rows, keeping the order of the live ones, and rebuilds the hash index.
  void drop_stale_rows();

 private:
  struct Slot {
    uint64_t hash;
    uint32_t pos;  // kEmptySlot, kDeadSlot or a row position
  };
  static constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
  static constexpr uint32_t kDeadSlot = 0xFFFFFFFEu;

  // The slot holding the tuple's live row, or npos.
  std::size_t find_slot(std::span<const Value> tuple, uint64_t hash) const;
  void index_insert(uint64_t hash, uint32_t pos);
  void grow_index();
  uint32_t append(std::span<const Value> tuple, RowOutput out);
  // Retires the live row of the slot at ts and appends its successor, which takes its tuple.
  void replace_row(std::size_t slot, Value value, uint32_t ts, bool subsumed);
  void check_ts(uint32_t ts);

  std::vector<Row> rows_;
  std::vector<Slot> slots_;
  std::size_t slots_used_ = 0;  // live and dead slots
  std::size_t stale_count_ = 0;
  uint32_t max_ts_ = 0;
};

struct ValueHasher {
  std::size_t operator()(Value v) const { return absl::Hash<uint64_t>{}(v.bits); }
};

// Row positions held inline up to eight.
using RowPositions = absl::InlinedVector<uint32_t, 8>;

// The index of one column: value -> positions of the rows that held it when they were indexed,
// in increasing order; values in order of first indexing. Shared between a table and the joins
// reading it (and between copies of an engine); a writer copies it first when it is shared.
struct ValueIndex {
  InternedSymbol sort_name;
  tsl::ordered_map<Value, RowPositions, ValueHasher> map;

  const RowPositions* get(Value v) const {
    auto it = map.find(v);
    return it == map.end() ? nullptr : &it->second;
  }
  void add(Value v, uint32_t pos) { map[v].push_back(pos); }
};
using ValueIndexRef = std::shared_ptr<ValueIndex>;

// Makes the handle the only holder of its index (copying the index when it is shared).
void make_unique_index(ValueIndexRef& index);

// For a column whose values hold e-class values inside them: one index per e-class sort, mapping
// each contained e-class value to the rows that contain it.
struct ContainerIndex {
  absl::InlinedVector<ValueIndexRef, 2> subs;
};

}  // namespace talvoro::egraph
