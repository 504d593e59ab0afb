// Todd–Coxeter coset enumeration in the Haselgrove–Leech–Trotter (HLT) strategy.
//
// The working table numbers cosets from 1 (0 = undefined) and grows by one row per definition.
// A main pass scans every relator at every live coset, filling gaps with new cosets (scan and
// fill), then fills the rest of the coset's row (row filling). Coincidences found by a scan are
// processed with a queue of dead cosets and a union–find `parent` array with path compression;
// the smaller number survives, so coset 1 (H) never dies. When a definition would pass the cap,
// a lookahead pass scans every relator at every coset without defining anything, deducing and
// merging only, and the table is compacted; if that freed less than a quarter of the live
// cosets, or after seven lookaheads, the enumeration gives up with CosetLimit, which claims
// nothing about the group.
#include "group/todd_coxeter.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "group/group_budget.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

// Fits the default cap to the table width: a row has two columns per generator, so a larger rank
// leaves room for fewer cosets. At rank 2 a row holds 4 entries and 64000000 / 4 gives 16000000,
// which kFpDefaultMaxCosets may lower further. Rank 0 is treated as rank 1, which avoids a
// division by zero, and the result is at least 1 as long as kFpDefaultMaxCosets is.
std::uint64_t default_max_cosets(std::uint64_t rank) noexcept {
  const std::uint64_t w = 2 * std::max<std::uint64_t>(rank, 1);
  if (w > 64000000) return 1;
  return std::min<std::uint64_t>(std::max<std::uint64_t>(64000000 / w, 1), kFpDefaultMaxCosets);
}

// The largest cap enumerate_cosets accepts at this rank; for rank 3 it is 64000000 / 6 = 10666666.
// A result of 0 means that no cap is acceptable. The rank is tested before it is doubled, so 2 *
// rank cannot wrap.
std::uint64_t coset_cap_ceiling(std::uint64_t rank) noexcept {
  if (rank == 0 || rank > 32000000) return 0;
  return 64000000 / (2 * rank);
}

namespace {

// The column of a letter: +k → 2(k−1), −k → 2(k−1)+1.
inline std::uint32_t tc_column(std::int32_t letter) noexcept {
  // The two columns of a generator differ only in their lowest bit, so x ^ 1 is the inverse column
  // everywhere below: letter 3 gives column 4, letter −3 gives column 5.
  return letter > 0 ? 2 * (static_cast<std::uint32_t>(letter) - 1) : 2 * (letter_magnitude(letter) - 1) + 1;
}

// The signed letter of a column.
inline std::int32_t tc_letter(std::uint32_t column) noexcept {
  // Undoes tc_column: column 5 gives 5 / 2 + 1 = 3 and is odd, so the letter is −3.
  const auto k = static_cast<std::int32_t>(column / 2 + 1);
  return column % 2 == 0 ? k : -k;
}

// Translates the words once, so that scans index the table directly. Identity words are dropped
// because they hold at every coset and can neither define nor merge anything.
std::vector<std::vector<std::uint32_t>> tc_columns(std::span<const Word> words) {
  std::vector<std::vector<std::uint32_t>> out;
  for (const Word& w : words) {
    if (w.is_identity()) continue;
    std::vector<std::uint32_t> cols;
    cols.reserve(w.size());
    for (std::int32_t x : w.letters()) cols.push_back(tc_column(x));
    out.push_back(std::move(cols));
  }
  return out;
}

}  // namespace

// The working state of one enumeration. Edges are written in pairs: when c has d in column x, d
// has c in column x ^ 1, and only coincidence suspends this while it moves the rows of dead
// cosets. Coset numbers are stable between compactions; compact renumbers them, so none may be
// held across it.
class CosetEnumerator {
 public:
  CosetEnumerator(std::uint64_t rank, std::span<const Word> relators, std::span<const Word> subgroup,
                  std::uint64_t cap)
      : w_(2 * rank), cap_(cap), relators_(tc_columns(relators)), subgroup_(tc_columns(subgroup)) {
    // Two rows: row 0 is never used, since 0 means undefined, and row 1 is the coset of H.
    table_.assign(2 * w_, 0);
    parent_ = {0, 1};
  }

  std::expected<CosetTable, FpGroupError> run(std::uint64_t rank, std::span<const Word> relators,
                                              std::span<const Word> subgroup) {
    std::uint64_t lookaheads = 0;
    for (;;) {
      const Status s = main_pass();
      // A Stop status is returned only after stop_ has been filled, so the dereference is valid
      // here and in the lookahead.
      if (s == Status::Stop) return std::unexpected(std::move(*stop_));
      if (s == Status::Ok) break;
      // The cap was reached: look ahead, compact, and give up unless enough was freed.
      high_water_ = std::max(high_water_, n_);
      // Counted before the lookahead, whose merges would otherwise lower the figure that the freed
      // share is measured against.
      const std::uint64_t before = live_count();
      const std::uint64_t at_overflow = n_;
      for (std::uint64_t j = 1; j <= at_overflow; ++j) {
        if (!live(j)) continue;
        if (auto stop = group_checkpoint()) return std::unexpected(FpGroupError(std::move(*stop)));
        for (const auto& r : relators_) {
          // With fill off, scan never reaches define, so Overflow cannot come back and n_ stays at
          // at_overflow throughout the loop.
          if (scan(r, static_cast<std::uint32_t>(j), false) == Status::Stop) return std::unexpected(std::move(*stop_));
          if (!live(j)) break;
        }
      }
      compact();
      const std::uint64_t after = n_;
      // Going on requires that more than a quarter of the live cosets was freed: from 1000, 749
      // left continues (2996 < 3000) while 750 gives up. The counter reads 7 at the eighth
      // overflow, so that one ends the run whatever its lookahead freed.
      const bool exhausted = lookaheads == 7 || 4 * after >= 3 * before;
      if (lookaheads < 7) ++lookaheads;
      if (exhausted) return std::unexpected(FpGroupError::CosetLimit{after, high_water_, cap_});
    }
    high_water_ = std::max(high_water_, n_);
    compact();
    CosetTable t;
    t.rank_ = rank;
    t.index_ = n_;
    t.cosets_defined_ = high_water_;
    t.coincidences_ = coincidences_;
    t.max_cosets_ = cap_;
    t.subgroup_.assign(subgroup.begin(), subgroup.end());
    t.table_.resize(n_ * w_);
    // The result is 0-based, so coset 1 becomes 0 and every entry drops by one. An entry still 0
    // has to be caught first, because e - 1 would wrap to a huge coset number.
    for (std::uint64_t c = 1; c <= n_; ++c)
      for (std::uint64_t x = 0; x < w_; ++x) {
        const std::uint32_t e = at(c, x);
        if (e == 0)
          return std::unexpected(
              FpGroupError::internal(fmt::format("coset table entry ({}, {}) undefined after completion", c - 1, x)));
        t.table_[(c - 1) * w_ + x] = e - 1;
      }
    // The check uses the caller's words rather than the translated columns, and it reads
    // t.subgroup_, so all fields must be filled before this call.
    if (auto v = t.verify(relators); !v) return std::unexpected(v.error());
    return t;
  }

 private:
  enum class Status { Ok, Overflow, Stop };

  // The reference points into table_, which define may reallocate; do not keep it across a
  // definition.
  std::uint32_t& at(std::uint64_t c, std::uint64_t x) noexcept { return table_[c * w_ + x]; }
  bool live(std::uint64_t c) const noexcept { return parent_[c] == c; }

  // Counts only writes that alter an entry. main_pass compares changes_ before and after a pass to
  // see whether anything moved, so table edits must go through here.
  void set(std::uint32_t c, std::uint32_t x, std::uint32_t v) {
    std::uint32_t& e = at(c, x);
    if (e != v) {
      e = v;
      ++changes_;
    }
  }

  Status stopped(BudgetError e) {
    stop_.emplace(std::move(e));
    return Status::Stop;
  }

  // The first loop finds the root, the second points every coset on the way straight at it. With
  // parents 9 → 7 → 4, rep(9) returns 4 and leaves 9 → 4.
  std::uint32_t rep(std::uint32_t c) {
    std::uint32_t r = c;
    while (parent_[r] != r) r = parent_[r];
    while (parent_[c] != r) {
      const std::uint32_t next = parent_[c];
      parent_[c] = r;
      c = next;
    }
    return r;
  }

  // Gives `row` a new coset in column x, which the callers have found undefined. The cap is tested
  // first, so Overflow leaves the table as it was and the pass can be repeated after a compaction.
  // n_ includes dead cosets, which therefore use up the cap until compact removes them.
  Status define(std::uint32_t row, std::uint32_t x) {
    if (n_ >= cap_) return Status::Overflow;
    if (auto stop = group_checkpoint()) return stopped(std::move(*stop));
    // Room for rows 0 to n_ + 1, the unused row 0 included: with 4 columns and one coset that is 3
    // * 4 = 12 entries.
    const std::uint64_t needed = (n_ + 2) * w_;
    if (needed > table_.capacity()) {
      const std::uint64_t grown = std::max<std::uint64_t>(needed, 2 * table_.capacity());
      // The budget is asked about the doubled capacity before it is reserved, so a refusal ends
      // the run with an error and leaves the table untouched.
      if (auto a = check_allocation(grown * sizeof(std::uint32_t)); !a) return stopped(a.error());
      table_.reserve(grown);
    }
    ++n_;
    table_.resize((n_ + 1) * w_, 0);
    parent_.push_back(static_cast<std::uint32_t>(n_));
    const auto fresh = static_cast<std::uint32_t>(n_);
    set(row, x, fresh);
    set(fresh, x ^ 1, row);
    return Status::Ok;
  }

  // One coincidence: the larger representative dies and joins the queue.
  void kill(std::uint32_t a, std::uint32_t b) {
    // Either argument may have died earlier in the same cascade, so both are replaced by their
    // representatives; if these agree, the merge is already known and nothing is queued.
    a = rep(a);
    b = rep(b);
    if (a == b) return;
    if (a > b) std::swap(a, b);
    parent_[b] = a;
    ++coincidences_;
    ++changes_;
    queue_.push_back(b);
  }

  // Merges a and b and everything that follows from it. Each dead coset's edges move to its
  // representative; where an edge is already there, its two targets must be equal too and are
  // merged in turn. If 5 dies into 2 while 5 goes to 7 and 2 goes to 3 in the same column, 7 dies
  // into 3 and is queued.
  Status coincidence(std::uint32_t a, std::uint32_t b) {
    queue_.clear();
    kill(a, b);
    // kill appends to queue_ during this loop, so it is walked by index with the size read anew
    // each time.
    for (std::size_t qi = 0; qi < queue_.size(); ++qi) {
      if (auto stop = group_checkpoint()) return stopped(std::move(*stop));
      const std::uint32_t e = queue_[qi];
      for (std::uint32_t x = 0; x < w_; ++x) {
        const std::uint32_t f = at(e, x);
        if (f == 0) continue;
        // The edge back to the dead coset is removed before the representatives are looked at, or
        // it could be mistaken for an existing edge of f1 below. It also handles a loop at e:
        // clearing its partner column keeps the loop from being moved twice.
        if (at(f, x ^ 1) != 0) set(f, x ^ 1, 0);
        const std::uint32_t e1 = rep(e), f1 = rep(f);
        if (const std::uint32_t g = at(e1, x); g != 0) {
          kill(f1, g);
        } else if (const std::uint32_t h = at(f1, x ^ 1); h != 0) {
          kill(e1, h);
        } else {
          set(e1, x, f1);
          set(f1, x ^ 1, e1);
        }
      }
    }
    return Status::Ok;
  }

  // Scan of the word's columns at coset s: the forward end runs as far as the table is defined,
  // the backward end as far back; when they meet, the end cosets coincide; one missing letter is
  // deduced; a larger gap is filled with new cosets when `fill` is set.
  Status scan(const std::vector<std::uint32_t>& cols, std::uint32_t s, bool fill) {
    // Letters i to l are still unread: f is the coset reached from s by the letters before i, b
    // the one reached backwards by those after l. For the columns 0, 0, 0 at a lone coset 1,
    // filling defines 2 and 3, and the last letter is then deduced as the edge from 3 to 1.
    std::uint32_t f = s, b = s;
    std::int64_t i = 0, l = static_cast<std::int64_t>(cols.size()) - 1;
    for (;;) {
      while (i <= l && at(f, cols[i]) != 0) f = at(f, cols[i++]);
      if (i > l) return f == b ? Status::Ok : coincidence(f, b);
      for (std::uint32_t bb; (bb = at(b, cols[l] ^ 1)) != 0;) {
        --l;
        // The backward step used up the last unread letter, so f and bb are the same point of the
        // cycle and must be one coset.
        if (l < i) return coincidence(f, bb);
        b = bb;
      }
      if (l == i) {
        set(f, cols[i], b);
        set(b, cols[i] ^ 1, f);
        return Status::Ok;
      }
      if (!fill) return Status::Ok;
      // Only one letter is defined before both ends are tried again, since the new edge may let
      // them run further. The forward end advances by at least this letter, so the loop ends.
      if (const Status d = define(f, cols[i]); d != Status::Ok) return d;
    }
  }

  // Scans every word at coset 1, then every relator at every live coset.
  Status scan_all() {
    for (const auto& w : subgroup_)
      if (const Status s = scan(w, 1, true); s != Status::Ok) return s;
    // n_ is read again in every round, so cosets defined during the pass are scanned as well.
    for (std::uint64_t j = 1; j <= n_; ++j) {
      if (!live(j)) continue;
      if (auto stop = group_checkpoint()) return stopped(std::move(*stop));
      for (const auto& r : relators_) {
        if (const Status s = scan(r, static_cast<std::uint32_t>(j), true); s != Status::Ok) return s;
        if (!live(j)) break;
      }
    }
    return Status::Ok;
  }

  // Repeats until a full rescan changes nothing and every live row is complete. One pass is not
  // enough, because a coincidence found late can alter or clear entries in rows already handled.
  // For an infinite index the loop ends through Overflow or a budget stop.
  Status main_pass() {
    for (;;) {
      for (const auto& w : subgroup_)
        if (const Status s = scan(w, 1, true); s != Status::Ok) return s;
      for (std::uint64_t j = 1; j <= n_; ++j) {
        if (!live(j)) continue;
        if (auto stop = group_checkpoint()) return stopped(std::move(*stop));
        const auto jj = static_cast<std::uint32_t>(j);
        for (const auto& r : relators_) {
          if (const Status s = scan(r, jj, true); s != Status::Ok) return s;
          if (!live(j)) break;
        }
        // Relators alone may never touch some column, for instance that of a generator occurring
        // in none of them, so the remaining gaps are defined here. A coset that died in its own
        // scans is skipped.
        for (std::uint32_t x = 0; x < w_ && live(j); ++x)
          if (at(j, x) == 0)
            if (const Status s = define(jj, x); s != Status::Ok) return s;
      }
      const std::uint64_t before = changes_;
      if (const Status s = scan_all(); s != Status::Ok) return s;
      if (changes_ != before) continue;
      bool complete = true;
      for (std::uint64_t j = 1; j <= n_ && complete; ++j) {
        if (!live(j)) continue;
        for (std::uint64_t x = 0; x < w_ && complete; ++x) complete = at(j, x) != 0;
      }
      if (complete) return Status::Ok;
    }
  }

  std::uint64_t live_count() const {
    std::uint64_t c = 0;
    // Starts at 1, since parent_[0] is 0 and would count the unused row as live.
    for (std::uint64_t j = 1; j <= n_; ++j) c += live(j) ? 1 : 0;
    return c;
  }

  // Renumbers the live cosets 1, 2, … in their order; keeps the order of definition.
  void compact() {
    std::vector<std::uint32_t> renumber(n_ + 1, 0);
    std::uint32_t next = 0;
    for (std::uint64_t j = 1; j <= n_; ++j)
      if (live(j)) renumber[j] = ++next;
    std::vector<std::uint32_t> fresh(static_cast<std::size_t>(next + 1) * w_, 0);
    for (std::uint64_t j = 1; j <= n_; ++j) {
      if (!live(j)) continue;
      for (std::uint64_t x = 0; x < w_; ++x) {
        const std::uint32_t e = at(j, x);
        // An entry is taken to its representative first: a dead coset has renumber 0, which would
        // turn a known edge into an undefined one. With 1, 3 and 4 live and 2 merged into 1, the
        // new numbers are 1, 2 and 3, and an entry 2 becomes 1.
        if (e != 0) fresh[renumber[j] * w_ + x] = renumber[rep(e)];
      }
    }
    table_ = std::move(fresh);
    n_ = next;
    parent_.resize(n_ + 1);
    for (std::uint32_t j = 0; j <= n_; ++j) parent_[j] = j;
  }

  std::uint64_t w_;
  std::uint64_t cap_;
  std::vector<std::vector<std::uint32_t>> relators_, subgroup_;
  std::vector<std::uint32_t> table_, parent_, queue_;
  // n_ counts the rows in use, dead ones included. high_water_ is the largest n_ reached, taken
  // just before each compaction because only compact lowers n_.
  std::uint64_t n_ = 1, high_water_ = 1, coincidences_ = 0, changes_ = 0;
  std::optional<FpGroupError> stop_;
};

std::expected<CosetTable, FpGroupError> enumerate_cosets(std::uint64_t rank, std::span<const Word> relators,
                                                         std::span<const Word> subgroup, std::uint64_t max_cosets) {
  // Without generators a row has no columns and there is nothing to enumerate. This comes before
  // the cap test because coset_cap_ceiling(0) is 0 and would refuse every cap.
  if (rank == 0) {
    CosetTable t;
    t.max_cosets_ = max_cosets;
    t.subgroup_.assign(subgroup.begin(), subgroup.end());
    return t;
  }
  const std::uint64_t ceiling = coset_cap_ceiling(rank);
  if (max_cosets == 0 || max_cosets > ceiling)
    return std::unexpected(FpGroupError::CosetCapTooLarge{max_cosets, ceiling});
  // A letter above the rank would give a column beyond the row and reach into the next one, so the
  // words are checked before they are translated.
  for (std::span<const Word> words : {relators, subgroup})
    for (const Word& w : words)
      if (const std::uint64_t m = w.max_abs_letter(); m > rank)
        return std::unexpected(FpGroupError::InvalidLetter{static_cast<std::int64_t>(m), rank});
  CosetEnumerator e(rank, relators, subgroup, max_cosets);
  return e.run(rank, relators, subgroup);
}

std::vector<std::vector<std::uint64_t>> CosetTable::rows() const {
  const std::uint64_t w = 2 * rank_;
  std::vector<std::vector<std::uint64_t>> out(index_);
  for (std::uint64_t c = 0; c < index_; ++c) out[c].assign(table_.begin() + c * w, table_.begin() + (c + 1) * w);
  return out;
}

std::expected<std::uint64_t, FpGroupError> CosetTable::image(std::uint64_t coset, std::int64_t letter) const {
  if (coset >= index_) return std::unexpected(FpGroupError::CosetOutOfRange{coset, index_});
  // The magnitude is formed in unsigned arithmetic, so the most negative letter does not overflow.
  // Letter −2 gives k = 2 and column 3.
  const std::uint64_t k = letter < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(letter) : static_cast<std::uint64_t>(letter);
  if (letter == 0 || k > rank_) return std::unexpected(FpGroupError::InvalidLetter{letter, rank_});
  return entry(coset, 2 * (k - 1) + (letter < 0 ? 1 : 0));
}

std::expected<std::uint64_t, FpGroupError> CosetTable::trace(std::uint64_t coset, const Word& word) const {
  // Needed for the empty word, which would otherwise return an out-of-range coset without any call
  // to image.
  if (coset >= index_) return std::unexpected(FpGroupError::CosetOutOfRange{coset, index_});
  std::uint64_t c = coset;
  for (std::int32_t x : word.letters()) {
    auto next = image(c, x);
    if (!next) return next;
    c = *next;
  }
  return c;
}

// Breadth first from coset 0, with t.order serving as both queue and result. Columns are tried in
// ascending order, so equal tables give equal trees. The root is its own parent, which marks it as
// reached, and its column entry carries no meaning.
CosetTable::SpanningTree CosetTable::spanning_tree() const {
  const std::uint64_t w = 2 * rank_;
  constexpr std::uint64_t kUnreached = ~std::uint64_t{0};
  SpanningTree t;
  t.parent.assign(index_, kUnreached);
  t.column.assign(index_, 0);
  t.parent[0] = 0;
  t.order.push_back(0);
  for (std::size_t q = 0; q < t.order.size(); ++q) {
    const std::uint64_t c = t.order[q];
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint64_t d = entry(c, x);
      if (t.parent[d] != kUnreached) continue;
      t.parent[d] = c;
      t.column[d] = static_cast<std::uint32_t>(x);
      t.order.push_back(d);
    }
  }
  return t;
}

// words[d] leads from coset 0 to d and is as short as possible, because the tree is breadth first;
// words[0] stays empty. If 5 has parent 2 and column 3, its word is that of 2 followed by letter
// −2.
std::vector<Word> CosetTable::transversal() const {
  const SpanningTree t = spanning_tree();
  std::vector<Word> words(index_);
  // A parent is reached before its children, so the breadth-first order assigns every word
  // after its prefix.
  for (std::size_t q = 1; q < t.order.size(); ++q) {
    const std::uint64_t d = t.order[q];
    const std::int32_t letter = tc_letter(t.column[d]);
    words[d] = words[t.parent[d]].mul(Word::from_letters(std::span(&letter, 1)));
  }
  return words;
}

std::expected<std::vector<std::vector<std::uint64_t>>, FpGroupError> CosetTable::transversal_products() const {
  // The tree word of j is its parent's followed by one letter, so each column follows from its
  // parent's by one table step.
  const SpanningTree tree = spanning_tree();
  std::vector<std::vector<std::uint64_t>> out(index_, std::vector<std::uint64_t>(index_));
  for (std::uint64_t i = 0; i < index_; ++i) {
    if (auto stop = group_checkpoint()) return std::unexpected(FpGroupError(std::move(*stop)));
    out[i][0] = i;
    for (std::size_t q = 1; q < tree.order.size(); ++q) {
      const std::uint64_t j = tree.order[q];
      // out[i][j] is the coset reached from i by the word of j. The parent's column is already
      // filled because tree.order lists parents first.
      out[i][j] = entry(out[i][tree.parent[j]], tree.column[j]);
    }
  }
  return out;
}

std::expected<std::vector<Permutation>, FpGroupError> CosetTable::permutations() const {
  std::vector<Permutation> out;
  std::vector<std::uint64_t> images(index_);
  for (std::uint64_t k = 0; k < rank_; ++k) {
    // Only the even columns are read: the odd ones hold the inverses. Tracing a word letter by
    // letter matches the left-to-right product of these permutations.
    for (std::uint64_t c = 0; c < index_; ++c) images[c] = entry(c, 2 * k);
    auto p = Permutation::create(images);
    if (!p) return std::unexpected(FpGroupError::from_group(std::move(p.error())));
    out.push_back(std::move(*p));
  }
  return out;
}

std::expected<PermutationGroup, FpGroupError> CosetTable::permutation_group() const {
  auto perms = permutations();
  if (!perms) return std::unexpected(perms.error());
  auto g = PermutationGroup::create(index_, std::move(*perms));
  if (!g) return std::unexpected(FpGroupError::from_group(std::move(g.error())));
  return std::move(*g);
}

std::expected<void, FpGroupError> CosetTable::verify(std::span<const Word> relators) const {
  const std::uint64_t w = 2 * rank_;
  for (std::uint64_t c = 0; c < index_; ++c)
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint64_t h = entry(c, x);
      // The range test must come first, since the next test uses h as a row. Together they make
      // every column a bijection whose inverse is its partner column.
      if (h >= index_)
        return std::unexpected(
            FpGroupError::internal(fmt::format("coset table entry ({}, {}) = {} is out of range", c, x, h)));
      if (entry(h, x ^ 1) != c)
        return std::unexpected(FpGroupError::internal(fmt::format(
            "coset table is not consistent: ({0}, {1}) -> {2} but ({2}, {3}) does not come back", c, x, h, x ^ 1)));
    }
  for (const Word& r : relators) {
    if (r.is_identity()) continue;
    // A relator must close at every coset, while a generator of H, checked below, only has to fix
    // coset 0.
    for (std::uint64_t c = 0; c < index_; ++c) {
      if (auto stop = group_checkpoint()) return std::unexpected(FpGroupError(std::move(*stop)));
      auto end = trace(c, r);
      if (!end) return std::unexpected(end.error());
      if (*end != c)
        return std::unexpected(
            FpGroupError::internal(fmt::format("relator {} does not close at coset {}", r.display(), c)));
    }
  }
  for (const Word& s : subgroup_) {
    if (s.is_identity()) continue;
    auto end = trace(0, s);
    if (!end) return std::unexpected(end.error());
    if (*end != 0)
      return std::unexpected(
          FpGroupError::internal(fmt::format("subgroup generator {} does not fix the coset of H", s.display())));
  }
  return {};
}

}  // namespace talvoro
