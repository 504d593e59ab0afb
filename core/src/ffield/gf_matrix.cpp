/*
 * Implements dense matrices over finite fields on FLINT, using nmod_mat for prime fields and
 * fq_nmod_mat for extension fields; a flag set from the field at construction picks the branch.
 * Factories and two-operand arithmetic check field, shape and memory budget before they fill a
 * fresh zeroed matrix, so operands stay unchanged. Entries go in and out as coefficient lists
 * through set_entry_raw and entry_raw. A refused budget check comes back as DimensionTooLarge with
 * the budget error left in pending_budget_error_slot(), which the next check clears, so it has to
 * be read straight after the failure.
 */
#include "ffield/gf_matrix.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "budget/budget.hpp"
#include "ffield/gf_matrix_flint.hpp"
#include "flint/flint_int.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

// ---------------------------------------------------------------- storage

GfMatrix::Storage::Storage(const FiniteField& f, std::uint64_t rows, std::uint64_t cols)
    : field(f), ext(!f.is_prime_field()) {
  // Runs ahead of the FLINT initialisers below. They leave the entries zero, which new_zeroed
  // relies on.
  flint_thread_guard();
  if (ext) fq_nmod_mat_init(fq, static_cast<slong>(rows), static_cast<slong>(cols), ctx_ptr(field));
  else nmod_mat_init(nmod, static_cast<slong>(rows), static_cast<slong>(cols), f.characteristic());
}

// Must clear the same member the constructor initialised, so ext may not change during the
// object's life. The extension branch still needs the context of field here.
GfMatrix::Storage::~Storage() {
  if (ext) fq_nmod_mat_clear(fq, ctx_ptr(field));
  else nmod_mat_clear(nmod);
}

// The four checked accessors call fatal() when the caller picks the representation that was not
// initialised. Code that has already tested ext may read nmod or fq directly.
nmod_mat_struct* GfMatrix::Storage::prime_mut() {
  if (ext) fatal("prime_mut() on an extension-field matrix");
  return nmod;
}
fq_nmod_mat_struct* GfMatrix::Storage::ext_mut() {
  if (!ext) fatal("ext_mut() on a prime-field matrix");
  return fq;
}
const nmod_mat_struct* GfMatrix::Storage::prime() const {
  if (ext) fatal("prime_mut() on an extension-field matrix");
  return nmod;
}
const fq_nmod_mat_struct* GfMatrix::Storage::ext_ref() const {
  if (!ext) fatal("ext_mut() on a prime-field matrix");
  return fq;
}

// Takes ownership of the storage. Both the storage and field_ must describe the same field,
// because entry code takes the context from one and the degree and characteristic from the other.
GfMatrix::GfMatrix(std::unique_ptr<Storage> s, FiniteField f) noexcept : storage_(std::move(s)), field_(std::move(f)) {}
// A moved-from matrix holds a null storage_, so it may only be assigned to or destroyed; even
// rows() would dereference null.
GfMatrix::GfMatrix(GfMatrix&&) noexcept = default;
GfMatrix& GfMatrix::operator=(GfMatrix&&) noexcept = default;
GfMatrix::~GfMatrix() = default;

std::uint64_t GfMatrix::rows() const noexcept {
  return static_cast<std::uint64_t>(storage_->ext ? fq_nmod_mat_nrows(storage_->fq, storage_->ctx())
                                                  : nmod_mat_nrows(storage_->nmod));
}
std::uint64_t GfMatrix::cols() const noexcept {
  return static_cast<std::uint64_t>(storage_->ext ? fq_nmod_mat_ncols(storage_->fq, storage_->ctx())
                                                  : nmod_mat_ncols(storage_->nmod));
}

// ---------------------------------------------------------------- checks

std::expected<void, FiniteFieldError> check_same_field(const FiniteField& a, const FiniteField& b) {
  // Callers test this before arithmetic because FLINT is then handed the context of the first
  // operand alone.
  if (a.same_field(b)) return {};
  return std::unexpected(FiniteFieldError::FieldMismatch{a.display(), b.display()});
}

namespace {

// Clamps to the largest 64-bit value, so an oversized product stays a huge request instead of
// wrapping round to a small one that the budget would admit.
std::uint64_t gfm_sat_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t gfm_sat_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// One 8-byte word for a prime-field entry, otherwise 8 bytes per coefficient plus 48: k = 3 gives
// 72.
std::uint64_t gfm_entry_bytes(std::uint64_t k) noexcept {
  return k == 1 ? 8 : gfm_sat_add(gfm_sat_mul(8, k), 48);
}

}  // namespace

// Adds 8 bytes per row to the cost of the entries. A 3×4 matrix with k = 3 counts 12·72 + 8·3 =
// 888 bytes, and a matrix without columns still pays for its rows.
std::uint64_t gf_matrix_estimate(std::uint64_t k, GfShape s) noexcept {
  return gfm_sat_add(gfm_sat_mul(gfm_sat_mul(s.rows, s.cols), gfm_entry_bytes(k)), gfm_sat_mul(8, s.rows));
}

// Judges the shapes by their summed estimate, so an operation needing several matrices at once is
// admitted or refused as a whole. Success also guarantees that rows·cols of each shape fits in 64
// bits, which lets callers multiply them plainly afterwards.
std::expected<void, FiniteFieldError> check_gf_matrix_alloc(std::uint64_t k, std::span<const GfShape> shapes) {
  // Cleared first so that a budget error found after a failure belongs to this call and not to an
  // earlier one.
  pending_budget_error_slot().reset();
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  constexpr std::uint64_t kCellCap = std::uint64_t{1} << 32;
  std::uint64_t total = 0;
  std::size_t largest = 0;
  unsigned __int128 largest_cells = 0;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const GfShape s = shapes[i];
    // Storage casts both dimensions to the signed slong, so they must stay below 2^63. The cell
    // cap alone would not ensure this: 2^63 rows by 0 columns has no cells.
    if (s.rows >= kHalf || s.cols >= kHalf) return std::unexpected(FiniteFieldError::DimensionTooLarge{s.rows, s.cols});
    std::uint64_t cells = 0;
    if (__builtin_mul_overflow(s.rows, s.cols, &cells) || cells > kCellCap)
      return std::unexpected(FiniteFieldError::DimensionTooLarge{s.rows, s.cols});
    total = gfm_sat_add(total, gf_matrix_estimate(k, s));
    if (cells >= largest_cells) {  // on a tie the later shape
      largest_cells = cells;
      largest = i;
    }
  }
  // The error can carry only one shape, so the one with the most cells stands for the whole
  // request.
  if (auto ok = check_allocation(total); !ok) {
    pending_budget_error_slot() = ok.error();
    return std::unexpected(FiniteFieldError::DimensionTooLarge{shapes[largest].rows, shapes[largest].cols});
  }
  return {};
}

namespace {

double gfm_thread_seconds() {
  // CPU time of this thread, so time spent waiting while other threads run does not inflate the
  // measurement.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Seconds per entry of a matrix over the field made and filled from another one: the transpose
// of a 32×64 matrix of non-zero entries, timed here (thread time, the least of three runs).
double gfm_entry_seconds(const FiniteField& field) {
  GfMatrix probe = GfMatrix::new_zeroed(field, 32, 64);
  NmodPoly work(field.characteristic());
  // Sets all k coefficients to 1, so the probe's entries have full length rather than being cheap
  // constants.
  GfElem one(field.degree(), 1);
  for (std::uint64_t i = 0; i < 32; ++i)
    for (std::uint64_t j = 0; j < 64; ++j) set_entry_raw(probe, i, j, one, work);
  // Also the ceiling of the result: a run slower than one second is not counted higher.
  double best = 1.0;
  for (int run = 0; run < 3; ++run) {
    const double began = gfm_thread_seconds();
    GfMatrix t = probe.transpose();
    // The clock is read before t is destroyed, so allocation and filling are timed but freeing is
    // not.
    best = std::min(best, gfm_thread_seconds() - began);
  }
  // 2048 is the 32·64 entries of the probe.
  return best / 2048.0;
}

}  // namespace

std::expected<void, FiniteFieldError> check_gf_entry_work(const FiniteField& field, std::uint64_t rows,
                                                          std::uint64_t cols) {
  pending_budget_error_slot().reset();
  // Multiplied as doubles because this check does not require the dimensions to have passed the
  // allocation check, and an integer product could overflow.
  const double entries = static_cast<double>(rows) * static_cast<double>(cols);
  // Below 16384 entries, such as 127×127, the work is admitted without measuring; 128×128 is the
  // first square that goes on.
  if (entries < 16384.0) return {};
  const std::optional<BudgetFrame> frame = budget_frame_snapshot();
  double seconds = 0.0;
  // The probe runs only when a wall limit exists to compare with; otherwise the estimate stays
  // zero. The factor adds a quarter as margin: 1,000,000 entries at 20 ns count as 25 ms, not 20.
  if (frame && frame->wall_limit) seconds = 1.25 * entries * gfm_entry_seconds(field);
  // The cap of 1e9 seconds is 1e18 ns, which still fits a signed 64-bit count; a larger double
  // would not convert safely.
  const auto estimate = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::min(seconds, 1e9)));
  if (auto time = admit_measured_call(estimate); !time) {
    pending_budget_error_slot() = BudgetError(time.error());
    return std::unexpected(FiniteFieldError::DimensionTooLarge{rows, cols});
  }
  return {};
}

// ---------------------------------------------------------------- construction

GfMatrix GfMatrix::new_zeroed(const FiniteField& field, std::uint64_t rows, std::uint64_t cols) {
  // Makes no size or budget check. Callers either run check_gf_matrix_alloc first or, like clone,
  // neg and transpose, need only as many cells as a matrix that already exists.
  return GfMatrix(std::make_unique<Storage>(field, rows, cols), field);
}

std::expected<GfMatrix, FiniteFieldError> GfMatrix::zeros(const FiniteField& field, std::uint64_t rows,
                                                          std::uint64_t cols) {
  const GfShape s{rows, cols};
  if (auto ok = check_gf_matrix_alloc(field.degree(), std::span(&s, 1)); !ok) return std::unexpected(ok.error());
  return new_zeroed(field, rows, cols);
}

std::expected<GfMatrix, FiniteFieldError> GfMatrix::identity(const FiniteField& field, std::uint64_t n) {
  auto m = zeros(field, n, n);
  if (!m) return m;
  NmodPoly work(field.characteristic());
  const std::uint64_t one[] = {1};
  // Only the diagonal is written, since zeros() has already cleared the rest. With n = 0 the loop
  // does nothing and the empty matrix is returned.
  for (std::uint64_t i = 0; i < n; ++i) set_entry_raw(*m, i, i, one, work);
  return m;
}

std::expected<GfMatrix, FiniteFieldError> GfMatrix::from_flat(const FiniteField& field, std::uint64_t rows,
                                                              std::uint64_t cols, std::span<const GfElem> elements) {
  const GfShape s{rows, cols};
  if (auto ok = check_gf_matrix_alloc(field.degree(), std::span(&s, 1)); !ok) return std::unexpected(ok.error());
  // The product cannot overflow because the allocation check has passed. A wrong count is reported
  // as if the input were a size×1 matrix.
  if (elements.size() != rows * cols)
    return std::unexpected(FiniteFieldError::DimensionMismatch{"fill", rows, cols, elements.size(), 1});
  // Lengths are checked before anything is allocated. Lists shorter than the degree are accepted,
  // and an empty one means zero.
  for (const GfElem& e : elements)
    if (e.size() > field.degree()) return std::unexpected(FiniteFieldError::MalformedElement{e.size(), field.degree()});
  GfMatrix m = new_zeroed(field, rows, cols);
  NmodPoly work(field.characteristic());
  for (std::uint64_t i = 0; i < rows; ++i) {
    // Polled once per row so that a long fill can be stopped; the partly filled matrix is then
    // dropped and no partial result escapes.
    if (!checkpoint_or_park()) return std::unexpected(FiniteFieldError::DimensionTooLarge{rows, cols});
    // Input is row by row: in a matrix with 4 columns, entry (2, 1) comes from elements[9].
    for (std::uint64_t j = 0; j < cols; ++j) set_entry_raw(m, i, j, elements[i * cols + j], work);
  }
  return m;
}

std::expected<GfMatrix, FiniteFieldError> GfMatrix::from_flat_integers(const FiniteField& field, std::uint64_t rows,
                                                                       std::uint64_t cols,
                                                                       std::span<const std::uint64_t> values) {
  const GfShape s{rows, cols};
  if (auto ok = check_gf_matrix_alloc(field.degree(), std::span(&s, 1)); !ok) return std::unexpected(ok.error());
  if (values.size() != rows * cols)
    return std::unexpected(FiniteFieldError::DimensionMismatch{"fill", rows, cols, values.size(), 1});
  GfMatrix m = new_zeroed(field, rows, cols);
  const std::uint64_t p = field.characteristic();
  NmodPoly work(p);
  for (std::uint64_t i = 0; i < rows; ++i) {
    if (!checkpoint_or_park()) return std::unexpected(FiniteFieldError::DimensionTooLarge{rows, cols});
    for (std::uint64_t j = 0; j < cols; ++j) {
      // Integers map to their residue mod p, also in an extension field, where they become
      // constants. With p = 7, 9 is stored as 2, while 14 gives 0 and is skipped because the
      // matrix starts out zero.
      const std::uint64_t r = values[i * cols + j] % p;
      if (r == 0) continue;
      const std::uint64_t e[] = {r};
      set_entry_raw(m, i, j, e, work);
    }
  }
  return m;
}

GfMatrix GfMatrix::clone() const {
  GfMatrix out = new_zeroed(field_, rows(), cols());
  if (storage_->ext != out.storage_->ext) fatal("one matrix, one representation");
  if (storage_->ext) fq_nmod_mat_set(out.storage_->ext_mut(), storage_->fq, storage_->ctx());
  else nmod_mat_set(out.storage_->prime_mut(), storage_->nmod);
  return out;
}

// ---------------------------------------------------------------- entries

void set_entry_raw(GfMatrix& m, std::uint64_t i, std::uint64_t j, std::span<const std::uint64_t> element,
                   NmodPoly& work) {
  // No bounds or length check: callers guarantee both. Over a prime field the coefficient is
  // stored without reduction here, and FLINT's arithmetic expects it below the modulus. The
  // scratch polynomial work is overwritten on each extension-field call, so one can serve a whole
  // loop, but it must have the field's characteristic as modulus.
  GfMatrix::Storage& s = m.storage();
  const auto si = static_cast<slong>(i), sj = static_cast<slong>(j);
  if (!s.ext) {
    nmod_mat_set_entry(s.nmod, si, sj, element.empty() ? 0 : element[0]);
    return;
  }
  fq_set_coords(work.get(), element, s.ctx());
  fq_nmod_mat_entry_set(s.fq, si, sj, work.get(), s.ctx());
}

GfElem GfMatrix::entry_raw(std::uint64_t i, std::uint64_t j) const {
  const auto si = static_cast<slong>(i), sj = static_cast<slong>(j);
  if (!storage_->ext) {
    const std::uint64_t v = nmod_mat_get_entry(storage_->nmod, si, sj) % field_.characteristic();
    // Zero is returned as an empty list, not as a list holding 0, matching what set_entry_raw
    // accepts for zero.
    return v == 0 ? GfElem{} : GfElem{v};
  }
  return fq_get_coords(fq_nmod_mat_entry(storage_->fq, si, sj), field_.characteristic(), field_.degree(),
                       "k coefficients always fit a degree-k field");
}

std::expected<GfElem, FiniteFieldError> GfMatrix::entry(std::uint64_t i, std::uint64_t j) const {
  // The checked form of entry_raw, which hands the indices to FLINT as they are.
  if (i >= rows() || j >= cols()) return std::unexpected(FiniteFieldError::IndexOutOfBounds{i, j, rows(), cols()});
  return entry_raw(i, j);
}

std::expected<void, FiniteFieldError> GfMatrix::set_entry(std::uint64_t i, std::uint64_t j,
                                                          std::span<const std::uint64_t> element) {
  if (i >= rows() || j >= cols()) return std::unexpected(FiniteFieldError::IndexOutOfBounds{i, j, rows(), cols()});
  if (element.size() > field_.degree())
    return std::unexpected(FiniteFieldError::MalformedElement{element.size(), field_.degree()});
  // Builds a new scratch polynomial on each call, so loops over many entries do better with
  // set_entry_raw and a shared one.
  NmodPoly work = zero_poly(field_);
  set_entry_raw(*this, i, j, element, work);
  return {};
}

// Produces the row-by-row order that from_flat takes, so the two can be paired for a round trip.
std::vector<GfElem> GfMatrix::to_entries() const {
  std::vector<GfElem> out;
  const std::uint64_t r = rows(), c = cols();
  out.reserve(static_cast<std::size_t>(r * c));
  for (std::uint64_t i = 0; i < r; ++i)
    for (std::uint64_t j = 0; j < c; ++j) out.push_back(entry_raw(i, j));
  return out;
}

std::optional<std::vector<std::uint64_t>> GfMatrix::to_prime_entries() const {
  std::vector<std::uint64_t> out;
  const std::uint64_t r = rows(), c = cols();
  out.reserve(static_cast<std::size_t>(r * c));
  for (std::uint64_t i = 0; i < r; ++i)
    for (std::uint64_t j = 0; j < c; ++j) {
      GfElem e = entry_raw(i, j);
      // One entry with two or more coefficients makes the whole result nullopt. An entry {3} gives
      // 3 and an empty one gives 0, but {3, 1} ends the scan.
      if (e.size() >= 2) return std::nullopt;
      out.push_back(e.empty() ? 0 : e[0]);
    }
  return out;
}

// ---------------------------------------------------------------- arithmetic

namespace {

enum class GfmBinaryOp { Add, Sub };

// Shared body of add and sub. The shape test comes before the allocation, so a mismatch costs no
// memory, and the result is a separate matrix, so a and b may be the same object.
std::expected<GfMatrix, FiniteFieldError> gfm_add_sub(const GfMatrix& a, const GfMatrix& b, GfmBinaryOp op) {
  if (auto ok = check_same_field(a.field(), b.field()); !ok) return std::unexpected(ok.error());
  if (a.rows() != b.rows() || a.cols() != b.cols())
    return std::unexpected(FiniteFieldError::DimensionMismatch{op == GfmBinaryOp::Add ? "add" : "subtract", a.rows(),
                                                               a.cols(), b.rows(), b.cols()});
  auto out = GfMatrix::zeros(a.field(), a.rows(), a.cols());
  if (!out) return out;
  const GfMatrix::Storage &sa = a.storage(), &sb = b.storage();
  if (sa.ext != sb.ext) fatal("equal fields imply equal representations");
  GfMatrix::Storage& so = out->storage();
  if (sa.ext) {
    if (op == GfmBinaryOp::Add) fq_nmod_mat_add(so.ext_mut(), sa.fq, sb.fq, sa.ctx());
    else fq_nmod_mat_sub(so.ext_mut(), sa.fq, sb.fq, sa.ctx());
  } else {
    if (op == GfmBinaryOp::Add) nmod_mat_add(so.prime_mut(), sa.nmod, sb.nmod);
    else nmod_mat_sub(so.prime_mut(), sa.nmod, sb.nmod);
  }
  return out;
}

}  // namespace

std::expected<GfMatrix, FiniteFieldError> GfMatrix::add(const GfMatrix& a, const GfMatrix& b) {
  return gfm_add_sub(a, b, GfmBinaryOp::Add);
}

std::expected<GfMatrix, FiniteFieldError> GfMatrix::sub(const GfMatrix& a, const GfMatrix& b) {
  return gfm_add_sub(a, b, GfmBinaryOp::Sub);
}

std::expected<GfMatrix, FiniteFieldError> GfMatrix::mul(const GfMatrix& a, const GfMatrix& b) {
  if (auto ok = check_same_field(a.field(), b.field()); !ok) return std::unexpected(ok.error());
  if (a.cols() != b.rows())
    return std::unexpected(FiniteFieldError::DimensionMismatch{"multiply", a.rows(), a.cols(), b.rows(), b.cols()});
  auto out = zeros(a.field(), a.rows(), b.cols());
  if (!out) return out;
  // About 0.45 ns per multiply-add over a word-size prime and 0.15·(k + 2)² over GF(p^k) on a
  // current core, counted a third higher: from half a millisecond so estimated, the product goes
  // a few rows at a time with a checkpoint between two (gf_mul_steps), else in FLINT's one call.
  const std::uint64_t k = a.field().degree();
  const double unit = k == 1 ? 0.6 : 0.2 * static_cast<double>(k + 2) * static_cast<double>(k + 2);
  // Computed in double so that three large dimensions cannot overflow. For square operands with k
  // = 1, size 94 gives 498,350 ns and takes the single FLINT call, while 95 gives 514,425 and goes
  // by steps; with k = 2 the unit is 3.2 and the change comes at 54.
  const double ns = unit * static_cast<double>(a.rows()) * static_cast<double>(a.cols()) * static_cast<double>(b.cols());
  const Storage &sa = *a.storage_, &sb = *b.storage_;
  if (sa.ext != sb.ext) fatal("equal fields imply equal representations");
  if (ns >= 5e5) {
    pending_budget_error_slot().reset();
    // A stop before or during the steps discards out, and the error names the shape of the
    // product.
    if (!checkpoint_or_park() || !gf_mul_steps(*out, a, b))
      return std::unexpected(FiniteFieldError::DimensionTooLarge{a.rows(), b.cols()});
    return out;
  }
  if (sa.ext) fq_nmod_mat_mul(out->storage_->ext_mut(), sa.fq, sb.fq, sa.ctx());
  else nmod_mat_mul(out->storage_->prime_mut(), sa.nmod, sb.nmod);
  return out;
}

GfMatrix GfMatrix::neg() const {
  GfMatrix out = new_zeroed(field_, rows(), cols());
  if (storage_->ext) fq_nmod_mat_neg(out.storage_->ext_mut(), storage_->fq, storage_->ctx());
  else nmod_mat_neg(out.storage_->prime_mut(), storage_->nmod);
  return out;
}

GfMatrix GfMatrix::transpose() const {
  // Rows and columns are swapped in the new matrix because FLINT's transpose needs a target of the
  // transposed shape.
  GfMatrix out = new_zeroed(field_, cols(), rows());
  if (storage_->ext) fq_nmod_mat_transpose(out.storage_->ext_mut(), storage_->fq, storage_->ctx());
  else nmod_mat_transpose(out.storage_->prime_mut(), storage_->nmod);
  return out;
}

std::expected<GfMatrix, FiniteFieldError> GfMatrix::scalar_mul(std::span<const std::uint64_t> c) const {
  // The scalar is a coefficient list like an entry, so it may not be longer than the degree; an
  // empty one is zero and gives a zero matrix.
  if (c.size() > field_.degree()) return std::unexpected(FiniteFieldError::MalformedElement{c.size(), field_.degree()});
  auto out = zeros(field_, rows(), cols());
  if (!out) return out;
  if (!storage_->ext) {
    nmod_mat_scalar_mul(out->storage_->prime_mut(), storage_->nmod, c.empty() ? 0 : c[0]);
    return out;
  }
  fq_nmod_ctx_struct* ctx = storage_->ctx();
  FqElem scalar(field_), prod(field_);
  fq_set_coords(scalar.get(), c, ctx);
  const std::uint64_t p = field_.characteristic(), k = field_.degree();
  const slong r = static_cast<slong>(rows()), cc = static_cast<slong>(cols());
  for (slong i = 0; i < r; ++i)
    for (slong j = 0; j < cc; ++j) {
      fq_nmod_mul(prod.get(), fq_nmod_mat_entry(storage_->fq, i, j), scalar.get(), ctx);
      // The coefficients are copied into e first, because prod is then reused to hold the value
      // that is stored.
      GfElem e = fq_get_coords(prod.get(), p, k, "a reduced product has degree < k");
      fq_set_coords(prod.get(), e, ctx);
      fq_nmod_mat_entry_set(out->storage_->fq, i, j, prod.get(), ctx);
    }
  return out;
}

// ---------------------------------------------------------------- comparison and text

bool GfMatrix::eq(const GfMatrix& o) const {
  // Matrices over different fields or of different shapes are simply unequal, not an error.
  // Testing this first also means FLINT compares only equal shapes under one context.
  if (!field_.same_field(o.field_) || rows() != o.rows() || cols() != o.cols()) return false;
  if (storage_->ext != o.storage_->ext) return false;
  if (storage_->ext) return fq_nmod_mat_equal(storage_->fq, o.storage_->fq, storage_->ctx()) != 0;
  return nmod_mat_equal(storage_->nmod, o.storage_->nmod) != 0;
}

bool GfMatrix::is_zero() const {
  // A matrix without entries counts as zero.
  if (rows() == 0 || cols() == 0) return true;
  if (storage_->ext) return fq_nmod_mat_is_zero(storage_->fq, storage_->ctx()) != 0;
  return nmod_mat_is_zero(storage_->nmod) != 0;
}

// Writes a header line and then one indented, bracketed line per row, each ending in a newline.
// With no rows only the header remains; with no columns the rows print as empty brackets.
std::string GfMatrix::display() const {
  std::string out = fmt::format("GfMatrix {}x{} over {}\n", rows(), cols(), field_.display());
  for (std::uint64_t i = 0; i < rows(); ++i) {
    out += "  [";
    for (std::uint64_t j = 0; j < cols(); ++j) {
      if (j > 0) out += ", ";
      out += field_.render(entry_raw(i, j));
    }
    out += "]\n";
  }
  return out;
}

}  // namespace talvoro
