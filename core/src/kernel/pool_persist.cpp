#include "kernel/pool_persist.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"

namespace talvoro {

// ------------------------------------------------------------------ IoError

IoError IoError::from_errno(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which need not be in buf.
  const char* desc = strerror_r(err, buf, sizeof buf);
  IoError e(Kind::Io);
  e.os_error_ = err;
  e.text_ = fmt::format("{} (os error {})", desc, err);
  return e;
}

IoError IoError::io(std::string text) {
  IoError e(Kind::Io);
  e.text_ = std::move(text);
  return e;
}

IoError IoError::unsupported_version(std::uint32_t version) {
  IoError e(Kind::UnsupportedVersion);
  e.value_ = version;
  return e;
}

IoError IoError::bad_domain(std::uint8_t byte) {
  IoError e(Kind::BadDomain);
  e.value_ = byte;
  return e;
}

IoError IoError::bad_tag(std::uint8_t byte) {
  IoError e(Kind::BadTag);
  e.value_ = byte;
  return e;
}

IoError IoError::bad_predicate_kind(std::uint8_t byte) {
  IoError e(Kind::BadPredicateKind);
  e.value_ = byte;
  return e;
}

IoError IoError::bad_numeric(std::string text) {
  IoError e(Kind::BadNumeric);
  e.text_ = std::move(text);
  return e;
}

std::string IoError::message() const {
  switch (kind_) {
    case Kind::Io: return "io error: " + text_;
    case Kind::BadMagic: return "not an talvoro pool file (bad magic)";
    case Kind::UnsupportedVersion:
      return fmt::format("unsupported pool file version {}; run `talvoro migrate-pool`", value_);
    case Kind::Truncated: return "pool file truncated or incomplete";
    case Kind::BadUtf8: return "pool file contains invalid UTF-8";
    case Kind::BadDomain: return fmt::format("pool file has unknown domain tag {}", value_);
    case Kind::BadTag: return fmt::format("pool file has unknown node tag {}", value_);
    case Kind::BadPredicateKind: return fmt::format("pool file has unknown predicate kind {}", value_);
    case Kind::BadNumeric: return "pool file has invalid numeric: " + text_;
  }
  return {};
}

std::string_view IoError::code() const noexcept {
  static constexpr std::array<std::string_view, 9> kCodes = {
      "E-IO-001", "E-IO-002", "E-IO-003", "E-IO-004", "E-IO-005",
      "E-IO-006", "E-IO-007", "E-IO-008", "E-IO-009"};
  return kCodes[static_cast<std::size_t>(kind_)];
}

std::optional<std::string_view> IoError::remediation() const noexcept {
  switch (kind_) {
    case Kind::BadMagic:
      return "file is not an talvoro pool; check the path or regenerate with ExprPool::checkpoint()";
    case Kind::UnsupportedVersion:
      return "run the `talvoro migrate-pool` CLI to upgrade the file, or regenerate from source";
    case Kind::Truncated:
      return "file was truncated (likely a crash during checkpoint); rerun from source and checkpoint again";
    default: return std::nullopt;
  }
}

namespace detail {
std::expected<std::uint32_t, IoError> field_length(std::uint64_t n, std::string_view unit) {
  if (n > 0xFFFFFFFFull)
    return std::unexpected(IoError::io(fmt::format(
        "{} {} do not fit a pool file's 32-bit length field (at most 4294967295)", n, unit)));
  return static_cast<std::uint32_t>(n);
}
}  // namespace detail

namespace {

constexpr std::array<char, 4> kPoolMagic = {'T', 'V', 'O', 'P'};
constexpr std::array<char, 4> kDagMagic = {'T', 'V', 'O', 'D'};
constexpr std::uint32_t kWrittenVersion = 5;
constexpr std::uint64_t kHeaderBytes = 20;
constexpr std::size_t kBufferBytes = 8192;
constexpr std::uint32_t kMaxFloatPrec = 1u << 24;

// Files number predicate kinds their own way; both tables are indexed by the source numbering.
constexpr std::array<std::uint8_t, kPredicateKindCount> kPredMemoryToFile = {2, 3, 4, 5, 0, 1, 6, 7, 8, 9, 10};
constexpr std::array<std::uint8_t, kPredicateKindCount> kPredFileToMemory = {4, 5, 0, 1, 2, 3, 6, 7, 8, 9, 10};

std::uint64_t saturating_mul_add(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b + c;
  return r > ~std::uint64_t{0} ? ~std::uint64_t{0} : static_cast<std::uint64_t>(r);
}

// ------------------------------------------------------------------ output sinks
// Both sinks take little-endian fields; the encoder below is written once for both.

class MemorySink {
 public:
  explicit MemorySink(std::vector<std::uint8_t>& out) : out_(out) {}
  void put(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  bool failed() const { return false; }

 private:
  std::vector<std::uint8_t>& out_;
};

// Writes through an 8 KiB buffer. The first failing write is remembered (its errno) and every
// later put is dropped, so the encoder needs no error path of its own for I/O.
class FileSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  void put(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    while (n > 0 && err_ == 0) {
      const std::size_t k = std::min(n, kBufferBytes - used_);
      std::memcpy(buf_.data() + used_, b, k);
      used_ += k;
      b += k;
      n -= k;
      if (used_ == kBufferBytes) flush();
    }
  }
  void flush() {
    std::size_t off = 0;
    while (off < used_ && err_ == 0) {
      const ssize_t w = ::write(fd_, buf_.data() + off, used_ - off);
      if (w < 0) {
        if (errno != EINTR) err_ = errno;
      } else {
        off += static_cast<std::size_t>(w);
      }
    }
    used_ = 0;
  }
  bool failed() const { return err_ != 0; }
  int error() const { return err_; }

 private:
  int fd_;
  int err_ = 0;
  std::size_t used_ = 0;
  std::array<std::uint8_t, kBufferBytes> buf_;
};

template <class Sink>
void put_u8(Sink& s, std::uint8_t v) { s.put(&v, 1); }
template <class Sink>
void put_u32(Sink& s, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  s.put(b, 4);
}
template <class Sink>
void put_u64(Sink& s, std::uint64_t v) {
  put_u32(s, static_cast<std::uint32_t>(v));
  put_u32(s, static_cast<std::uint32_t>(v >> 32));
}

template <class Sink>
void put_header(Sink& s, const std::array<char, 4>& magic, std::uint64_t count) {
  s.put(magic.data(), 4);
  put_u32(s, kWrittenVersion);
  put_u32(s, 0);
  put_u64(s, count);
}

// ------------------------------------------------------------------ number texts

std::string mpz_decimal(mpz_srcptr z) {
  std::string s(mpz_sizeinbase(z, 10) + 2, '\0');
  mpz_get_str(s.data(), 10, z);
  s.resize(std::strlen(s.c_str()));
  return s;
}

// The radix-16 text of a float: the shortest digit count that reads back exactly at the
// value's precision p (1 + ceil((p - 1) / 4) hexadecimal digits), in point form when the
// exponent falls inside the digits, else one leading digit and an "@" exponent.
std::string float_radix16(const BigFloat& f) {
  mpfr_srcptr x = f.get();
  const bool neg = mpfr_signbit(x) != 0;
  if (mpfr_nan_p(x)) return neg ? "-@NaN@" : "@NaN@";
  if (mpfr_inf_p(x)) return neg ? "-@inf@" : "@inf@";
  if (mpfr_zero_p(x)) return neg ? "-0" : "0";
  mpfr_exp_t e = 0;
  char* raw = mpfr_get_str(nullptr, &e, 16, 0, x, MPFR_RNDN);
  if (raw == nullptr) fatal("mpfr_get_str failed on a regular value");
  std::string_view digits(raw);
  if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  const auto m = static_cast<mpfr_exp_t>(digits.size());
  std::string out = neg ? "-" : "";
  if (e >= 1 && e <= m) {
    out.append(digits.substr(0, static_cast<std::size_t>(e)));
    if (e < m) {
      out.push_back('.');
      out.append(digits.substr(static_cast<std::size_t>(e)));
    }
  } else {
    out.push_back(digits[0]);
    if (m > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out += fmt::format("@{}", static_cast<long long>(e) - 1);
  }
  mpfr_free_str(raw);
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_dec(char c) { return c >= '0' && c <= '9'; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Accepts an optional sign, then "@inf@" or "@nan@" (any case), or hexadecimal digits with at
// most one point and an optional "@" decimal exponent. MPFR's own parser is laxer (blanks,
// "0x", "p" exponents, NaN payloads); this keeps the accepted language small and predictable.
bool radix16_syntax_ok(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (iequals(s, "@inf@") || iequals(s, "@nan@")) return true;
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_hex(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_hex(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != '@') return false;
  ++i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const std::size_t exp_start = i;
  while (i < s.size() && is_dec(s[i])) ++i;
  return i > exp_start && i == s.size();
}

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < n + 1) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t k = 2; k <= n; ++k)
      if (p[k] < 0x80 || p[k] > 0xBF) return false;
    p += n + 1;
  }
  return true;
}

// ------------------------------------------------------------------ record encoding

template <class Sink>
std::expected<void, IoError> put_text(Sink& s, std::string_view t) {
  auto n = detail::field_length(t.size(), "bytes");
  if (!n) return std::unexpected(n.error());
  put_u32(s, *n);
  s.put(t.data(), t.size());
  return {};
}

template <class Sink, class IndexOf>
std::expected<void, IoError> put_id_list(Sink& s, std::span<const ExprId> ids, IndexOf& index_of) {
  auto n = detail::field_length(ids.size(), "list entries");
  if (!n) return std::unexpected(n.error());
  put_u32(s, *n);
  for (ExprId c : ids) put_u32(s, index_of(c));
  return {};
}

// Appends the record of node `id`; index_of maps a child id to its record index.
template <class Sink, class IndexOf>
std::expected<void, IoError> put_record(Sink& s, const ExprPool& pool, ExprId id, IndexOf&& index_of) {
  const NodeKind kind = pool.kind(id);
  const auto a = pool.args(id);
  put_u8(s, static_cast<std::uint8_t>(kind));
  switch (kind) {
    case NodeKind::Symbol:
      put_u8(s, static_cast<std::uint8_t>(pool.symbol_domain(id)));
      put_u8(s, pool.symbol_commutative(id) ? 1 : 0);
      return put_text(s, pool.symbol_name(id));
    case NodeKind::Integer: return put_text(s, mpz_decimal(pool.integer(id).mpz()));
    case NodeKind::Rational: {
      mpq_srcptr q = pool.rational(id).get();
      if (auto r = put_text(s, mpz_decimal(mpq_numref(q))); !r) return r;
      return put_text(s, mpz_decimal(mpq_denref(q)));
    }
    case NodeKind::Float: {
      const auto& f = pool.float_value(id);
      put_u32(s, f.prec());
      return put_text(s, float_radix16(f));
    }
    case NodeKind::Add: case NodeKind::Mul: return put_id_list(s, a, index_of);
    case NodeKind::Func:
      if (auto r = put_text(s, pool.func_name(id)); !r) return r;
      return put_id_list(s, a, index_of);
    case NodeKind::Piecewise: {
      auto count = detail::field_length(a.size() / 2, "branches");
      if (!count) return std::unexpected(count.error());
      put_u32(s, *count);
      for (ExprId c : a) put_u32(s, index_of(c));  // condition and value of each branch, then the default
      return {};
    }
    case NodeKind::Predicate:
      put_u8(s, kPredMemoryToFile[static_cast<std::size_t>(pool.predicate_kind(id))]);
      return put_id_list(s, a, index_of);
    case NodeKind::Pow: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
      for (ExprId c : a) put_u32(s, index_of(c));
      return {};
  }
  return {};
}

// ------------------------------------------------------------------ input

// Reads from memory or, through an 8 KiB buffer, from a file descriptor. Every read of k bytes
// first takes k from the byte budget; a read beyond the budget, or one the source cannot
// satisfy (an error or an early end), fails and the caller reports Truncated.
class InBytes {
 public:
  InBytes(const std::uint8_t* data, std::uint64_t budget) : cur_(data), end_(data + budget), budget_(budget) {}
  InBytes(int fd, std::uint64_t budget)
      : fd_(fd), buf_(std::make_unique<std::uint8_t[]>(kBufferBytes)), budget_(budget) {
    cur_ = end_ = buf_.get();
  }

  std::uint64_t remaining() const { return budget_; }

  bool take(void* dst, std::uint64_t k) {
    if (k > budget_) return false;
    budget_ -= k;
    auto* out = static_cast<std::uint8_t*>(dst);
    while (k > 0) {
      if (cur_ == end_ && !refill()) return false;
      const std::uint64_t n = std::min<std::uint64_t>(k, static_cast<std::uint64_t>(end_ - cur_));
      std::memcpy(out, cur_, n);
      out += n;
      cur_ += n;
      k -= n;
    }
    return true;
  }
  bool u8(std::uint8_t& v) { return take(&v, 1); }
  bool u32(std::uint32_t& v) {
    std::uint8_t b[4];
    if (!take(b, 4)) return false;
    v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }
  bool u64(std::uint64_t& v) {
    std::uint32_t lo, hi;
    if (!u32(lo) || !u32(hi)) return false;
    v = lo | (static_cast<std::uint64_t>(hi) << 32);
    return true;
  }

 private:
  bool refill() {
    if (fd_ < 0) return false;
    for (;;) {
      const ssize_t r = ::read(fd_, buf_.get(), kBufferBytes);
      if (r > 0) {
        cur_ = buf_.get();
        end_ = cur_ + r;
        return true;
      }
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
  }

  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> buf_;
  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t budget_;
};

using Unexpected = std::unexpected<IoError>;

// Decodes the records of one read and interns them. Holds the read-wide allowances.
class RecordDecoder {
 public:
  RecordDecoder(const ExprPool& pool, InBytes& in, std::uint32_t version, std::uint64_t input_bytes)
      : pool_(pool), in_(in), version_(version), input_bytes_(input_bytes),
        float_bits_limit_(saturating_mul_add(input_bytes, kFloatBitsPerInputByte, kFloatBitsBase)),
        splice_limit_(saturating_mul_add(input_bytes, kSplicedIdsPerInputByte, kSplicedIdsBase)) {}

  // Decodes and interns `count` records, appending their ids to `ids`.
  std::expected<void, IoError> run(std::uint64_t count, std::vector<ExprId>& ids) {
    ids.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 16)));
    for (std::uint64_t i = 0; i < count; ++i) {
      // Checkpoint of a loop whose length comes from the input. A stop parks its budget error
      // on the thread (the binding reports it in place of the IoError).
      if (i != 0 && i % kCancelPollRecords == 0) {
        if (is_cancelled()) {
          pending_budget_error_slot() = BudgetError(BudgetError::Cancelled{});
          return Unexpected(IoError::io("pool file read cancelled"));
        }
        if (auto t = budget_tick(); !t) return stopped(BudgetError(t.error()));
        if (auto m = check_memory(); !m) return stopped(m.error());
      }
      auto rec = decode();
      if (!rec) return Unexpected(rec.error());
      auto n = intern_decoded_node(std::move(*rec), ids, i);
      if (!n) return Unexpected(n.error());
      auto id = store(std::move(*n));
      if (!id) return Unexpected(id.error());
      ids.push_back(*id);
    }
    return {};
  }

 private:
  // Parks a budget stop on the thread (the binding reports it in place of the IoError).
  static Unexpected stopped(BudgetError e) {
    pending_budget_error_slot() = std::move(e);
    return Unexpected(IoError::io("pool file read stopped by the thread's budget"));
  }

  std::expected<std::string, IoError> text() {
    std::uint32_t len;
    if (!in_.u32(len) || len > in_.remaining()) return Unexpected(IoError::truncated());
    // A long text (a number of millions of digits, say) is checked against the budget before
    // it is read and parsed: the parse itself cannot be interrupted. Twice its length covers
    // the text and the number made from it.
    if (len >= kCheckedTextBytes)
      if (auto c = check_allocation(2 * std::uint64_t{len}); !c) return stopped(c.error());
    std::string s(len, '\0');
    if (!in_.take(s.data(), len)) return Unexpected(IoError::truncated());
    if (!valid_utf8(s)) return Unexpected(IoError::bad_utf8());
    return s;
  }

  std::expected<IdList, IoError> id_list() {
    std::uint32_t count;
    if (!in_.u32(count) || 4 * static_cast<std::uint64_t>(count) > in_.remaining())
      return Unexpected(IoError::truncated());
    IdList v(count);
    for (auto& c : v)
      if (!in_.u32(c)) return Unexpected(IoError::truncated());
    return v;
  }

  std::expected<ExprId, IoError> index() {
    std::uint32_t v;
    if (!in_.u32(v)) return Unexpected(IoError::truncated());
    return v;
  }

  // Reads `count` record indices into the given fields, in order.
  template <class... Fields>
  std::expected<void, IoError> indices(Fields&... f) {
    bool ok = true;
    ((ok = ok && in_.u32(f)), ...);
    if (!ok) return Unexpected(IoError::truncated());
    return {};
  }

  std::expected<ExprNode, IoError> decode() {
    std::uint8_t tag;
    if (in_.remaining() == 0 || !in_.u8(tag)) return Unexpected(IoError::truncated());
    if (tag >= kNodeKindCount || ((tag == 10 || tag == 11) && version_ < 2) || (tag == 12 && version_ < 3) ||
        (tag == 13 && version_ < 5))
      return Unexpected(IoError::bad_tag(tag));
    switch (static_cast<NodeKind>(tag)) {
      case NodeKind::Symbol: {
        std::uint8_t dom;
        if (!in_.u8(dom)) return Unexpected(IoError::truncated());
        if (dom >= kDomainCount) return Unexpected(IoError::bad_domain(dom));
        bool commutative = true;
        if (version_ >= 4) {
          std::uint8_t c;
          if (!in_.u8(c)) return Unexpected(IoError::truncated());
          commutative = c != 0;
        }
        auto name = text();
        if (!name) return Unexpected(name.error());
        return node::Symbol{std::move(*name), static_cast<Domain>(dom), commutative};
      }
      case NodeKind::Integer: {
        auto t = text();
        if (!t) return Unexpected(t.error());
        auto v = BigInt::parse_decimal(*t);
        if (!v) return Unexpected(IoError::bad_numeric("integer: " + *t));
        return node::Integer{std::move(*v)};
      }
      case NodeKind::Rational: {
        auto nt = text();
        if (!nt) return Unexpected(nt.error());
        auto dt = text();
        if (!dt) return Unexpected(dt.error());
        auto num = BigInt::parse_decimal(*nt);
        if (!num) return Unexpected(IoError::bad_numeric("numer: " + *nt));
        auto den = BigInt::parse_decimal(*dt);
        if (!den) return Unexpected(IoError::bad_numeric("denom: " + *dt));
        if (den->is_zero()) return Unexpected(IoError::bad_numeric("rational " + *nt + "/0"));
        return node::Rational{BigRat(*num, *den)};
      }
      case NodeKind::Float: {
        std::uint32_t prec;
        if (!in_.u32(prec)) return Unexpected(IoError::truncated());
        if (prec < 1 || prec > kMaxFloatPrec)
          return Unexpected(IoError::bad_numeric(
              fmt::format("float precision {} bits is outside 1..=16777216", prec)));
        // A few bytes may declare 2^24 bits, so the precision allotted over the whole read is
        // bounded by the input's size before anything is allocated for it. A regular value's
        // text carries a hexadecimal digit per 4 bits, far inside the bound; only zeros, NaNs
        // and infinities (a few bytes of text each) at many distinct precisions of millions of
        // bits can pass it, and then even a file written by save_pool is refused: nothing in
        // its bytes vouches for the memory such values take.
        float_bits_ += prec;
        if (float_bits_ > float_bits_limit_)
          return Unexpected(IoError::bad_numeric(
              fmt::format("float precisions add up to more than {} bits, too many for {} bytes of input",
                          float_bits_limit_, input_bytes_)));
        if (prec >= 8 * kCheckedTextBytes)
          if (auto c = check_bits_allocation(prec, 1); !c) return stopped(c.error());
        auto t = text();
        if (!t) return Unexpected(t.error());
        BigFloat f(prec);
        if (!radix16_syntax_ok(*t) || mpfr_set_str(f.get(), t->c_str(), 16, MPFR_RNDN) != 0)
          return Unexpected(IoError::bad_numeric("float: " + *t));
        return node::Float{std::move(f)};
      }
      case NodeKind::Add: {
        auto v = id_list();
        if (!v) return Unexpected(v.error());
        return node::Add{std::move(*v)};
      }
      case NodeKind::Mul: {
        auto v = id_list();
        if (!v) return Unexpected(v.error());
        return node::Mul{std::move(*v)};
      }
      case NodeKind::Pow: {
        node::Pow p{};
        if (auto r = indices(p.base, p.exp); !r) return Unexpected(r.error());
        return p;
      }
      case NodeKind::Func: {
        auto name = text();
        if (!name) return Unexpected(name.error());
        auto v = id_list();
        if (!v) return Unexpected(v.error());
        return node::Func{std::move(*name), std::move(*v)};
      }
      case NodeKind::Piecewise: {
        std::uint32_t n;
        if (!in_.u32(n) || 8 * static_cast<std::uint64_t>(n) > in_.remaining())
          return Unexpected(IoError::truncated());
        node::Piecewise p{std::vector<std::pair<ExprId, ExprId>>(n), 0};
        for (auto& [c, v] : p.branches)
          if (auto r = indices(c, v); !r) return Unexpected(r.error());
        if (auto r = indices(p.default_value); !r) return Unexpected(r.error());
        return p;
      }
      case NodeKind::Predicate: {
        std::uint8_t k;
        if (!in_.u8(k)) return Unexpected(IoError::truncated());
        if (k >= kPredicateKindCount) return Unexpected(IoError::bad_predicate_kind(k));
        auto v = id_list();
        if (!v) return Unexpected(v.error());
        return node::Predicate{static_cast<PredicateKind>(kPredFileToMemory[k]), std::move(*v)};
      }
      case NodeKind::Forall: {
        node::Forall q{};
        if (auto r = indices(q.var, q.body); !r) return Unexpected(r.error());
        return q;
      }
      case NodeKind::Exists: {
        node::Exists q{};
        if (auto r = indices(q.var, q.body); !r) return Unexpected(r.error());
        return q;
      }
      case NodeKind::BigO: {
        node::BigO b{};
        if (auto r = indices(b.arg); !r) return Unexpected(r.error());
        return b;
      }
      case NodeKind::RootSum: {
        node::RootSum rs{};
        if (auto r = indices(rs.poly, rs.var, rs.body); !r) return Unexpected(r.error());
        return rs;
      }
    }
    return Unexpected(IoError::bad_tag(tag));
  }

  // Flattening in add and mul splices the children of nested sums (products), so a record of a
  // few bytes can name an earlier node with a hundred thousand children and have them copied
  // into a new node. The walk of flatten_args is replayed here, counting what it would splice
  // (up to the point where its size cap makes it give up), and charged to the read's allowance
  // before add or mul does the work.
  bool charge_splices(NodeKind kind, const IdList& args) {
    auto nested = [&](ExprId id) { return pool_.kind(id) == kind; };
    if (std::none_of(args.begin(), args.end(), nested)) return true;
    IdList stack(args.rbegin(), args.rend());
    std::uint64_t kept = 0, spliced = 0;
    while (!stack.empty()) {
      const ExprId id = stack.back();
      stack.pop_back();
      if (!nested(id)) {
        ++kept;
        continue;
      }
      const auto kids = pool_.args(id);
      if (kept + stack.size() + kids.size() > kFlattenCap) break;  // flattening gives up here
      spliced += kids.size();
      if (spliced > splice_limit_ - splices_) return false;
      stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    splices_ += spliced;
    return true;
  }

  std::expected<ExprId, IoError> store(ExprNode n) {
    const NodeKind k = kind_of(n);
    if (k == NodeKind::Add || k == NodeKind::Mul) {
      IdList& args = k == NodeKind::Add ? std::get<node::Add>(n).args : std::get<node::Mul>(n).args;
      if (!charge_splices(k, args))
        return Unexpected(IoError::io(fmt::format(
            "pool file sums and products splice more than {} nested terms, too many for {} bytes of input",
            splice_limit_, input_bytes_)));
      return k == NodeKind::Add ? add(pool_, std::move(args)) : mul(pool_, std::move(args));
    }
    return pool_.intern(std::move(n));
  }

  const ExprPool& pool_;
  InBytes& in_;
  std::uint32_t version_;
  std::uint64_t input_bytes_;
  std::uint64_t float_bits_limit_;
  std::uint64_t splice_limit_;
  std::uint64_t float_bits_ = 0;
  std::uint64_t splices_ = 0;
};

// 5 bytes per declared record at least: a count whose records cannot fit is Truncated, and one
// that fits but exceeds the id space is refused before anything is allocated for it.
std::expected<void, IoError> check_record_count(std::uint64_t count, std::uint64_t remaining) {
  if (count > ~std::uint64_t{0} / 5 || 5 * count > remaining) return Unexpected(IoError::truncated());
  if (count > 0xFFFFFFFFull)
    return Unexpected(IoError::io(
        fmt::format("pool file declares {} nodes, more than an ExprId can address", count)));
  return {};
}

bool version_ok(std::uint32_t v) { return v >= 1 && v <= 5; }

// ------------------------------------------------------------------ file helpers

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() { if (fd_ >= 0) ::close(fd_); }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's own failure (errno), or 0.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Where the temporary file of a save goes: beside the target under the target's file name,
// or, for a path without a file name ("", ".", "..", "dir/..", "/"), inside that directory.
struct TempPlan {
  std::string stem;  // the temporary path without its random suffix
  std::string dir;   // the directory that holds it, synchronised after the rename
};

TempPlan plan_temp(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // a trailing "/" is not a component
  const std::string_view trimmed = path.substr(0, end);
  const std::size_t slash = trimmed.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") {
    std::string dir(path);
    std::string stem = dir;
    if (!stem.empty() && stem.back() != '/') stem.push_back('/');
    stem += "pool.tmp.";
    return {std::move(stem), dir.empty() ? "." : dir};
  }
  std::string dir = slash == std::string_view::npos ? std::string(".")
                    : slash == 0                    ? std::string("/")
                                                    : std::string(trimmed.substr(0, slash));
  return {std::string(trimmed) + ".tmp.", std::move(dir)};
}

std::string random_suffix() {
  thread_local std::mt19937_64 gen([] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }());
  return fmt::format("{:016x}", gen());
}

}  // namespace

// ------------------------------------------------------------------ public operations

std::expected<ExprNode, IoError> intern_decoded_node(ExprNode decoded, std::span<const ExprId> ids,
                                                     std::uint64_t position) {
  std::optional<ExprId> bad;
  for_each_child_mut(decoded, [&](ExprId& c) {
    if (bad) return;
    if (c >= ids.size())
      bad = c;
    else
      c = ids[c];
  });
  if (bad)
    return Unexpected(IoError::io(fmt::format(
        "pool file node {} refers to node {}, which is not an earlier node", position, *bad)));
  return decoded;
}

namespace {

// The checkpoint of the writers' loops: cancellation, a budget tick and, for bytes kept in
// memory, the byte limit. A stop is parked on the thread, as the readers do; the binding raises
// it in place of the IoError.
std::expected<void, IoError> write_checkpoint(std::uint64_t bytes_held) {
  std::optional<BudgetError> stop;
  if (is_cancelled()) {
    stop = BudgetError(BudgetError::Cancelled{});
  } else if (auto t = budget_tick(); !t) {
    stop = BudgetError(t.error());
  } else if (bytes_held > 0) {
    if (auto c = check_allocation(bytes_held); !c) stop = c.error();
  }
  if (!stop) return {};
  pending_budget_error_slot() = std::move(*stop);
  return Unexpected(IoError::io("writing stopped by the thread's budget"));
}

std::expected<void, IoError> check_save_target(const std::string& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return {};  // nothing there (or nothing reachable): created by the rename
  // A directory is left to the rename, which refuses it (EISDIR).
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
  return Unexpected(IoError::io(fmt::format("save target exists and is not a regular file: {}", target)));
}

}  // namespace

std::expected<void, IoError> save_pool(const ExprPool& pool, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Unexpected(IoError::io("path contains a NUL byte"));
  const std::string target(path);
  const TempPlan plan = plan_temp(path);
  // The rename at the end replaces whatever the name holds: only a regular file (directly or
  // through a link) may be replaced, never a device, a FIFO, a socket or a directory.
  if (auto r = check_save_target(target); !r) return Unexpected(r.error());

  // Exclusive creation: an existing file, or a link planted at the name, is never opened,
  // followed or truncated; a collision just draws another name.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = plan.stem + random_suffix();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 63)) return Unexpected(IoError::from_errno(errno));
  }
  FdGuard file(fd);
  bool temp_exists = true;
  struct TempRemover {
    const std::string& path;
    bool& exists;
    ~TempRemover() { if (exists) ::unlink(path.c_str()); }
  } remover{temp, temp_exists};

  // The longest complete prefix below the count read now: an entry counted by len() may still
  // be written by another thread, and the slot of a failed intern is never filled.
  const std::uint64_t len = pool.len();
  std::uint64_t n = 0;
  while (n < len && pool.contains(static_cast<ExprId>(n))) ++n;

  FileSink out(file.get());
  put_header(out, kPoolMagic, n);
  for (std::uint64_t id = 0; id < n && !out.failed(); ++id) {
    if (id != 0 && id % kCancelPollRecords == 0)
      if (auto c = write_checkpoint(0); !c) return Unexpected(c.error());
    auto r = put_record(out, pool, static_cast<ExprId>(id), [](ExprId c) { return c; });
    if (!r) return Unexpected(r.error());
  }
  out.flush();
  if (out.failed()) return Unexpected(IoError::from_errno(out.error()));
  if (::fsync(file.get()) != 0) return Unexpected(IoError::from_errno(errno));
  if (int err = file.close(); err != 0) return Unexpected(IoError::from_errno(err));
  // Checked again just before the rename: the name may have been taken in the meantime.
  if (auto r = check_save_target(target); !r) return Unexpected(r.error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return Unexpected(IoError::from_errno(errno));
  temp_exists = false;

  // The rename is durable only once the directory entry is on storage.
  const int dfd = ::open(plan.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Unexpected(IoError::from_errno(errno));
  FdGuard dir(dfd);
  if (::fsync(dir.get()) != 0) return Unexpected(IoError::from_errno(errno));
  if (int err = dir.close(); err != 0) return Unexpected(IoError::from_errno(err));
  return {};
}

LoadPoolResult load_pool(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return PoolNotFound{};
  const std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return PoolNotFound{};

  // O_NONBLOCK: opening a FIFO must not wait for a writer; it has size 0 and reads as Truncated.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return IoError::from_errno(errno);
  FdGuard file(fd);
  struct stat fst;
  if (::fstat(fd, &fst) != 0) return IoError::from_errno(errno);
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(fst.st_size, 0));
  InBytes in(fd, size);

  std::array<char, 4> magic;
  if (!in.take(magic.data(), 4)) return IoError::truncated();
  if (magic != kPoolMagic) return IoError::bad_magic();
  auto pool = std::make_unique<ExprPool>();
  std::uint32_t version, reserved;
  if (!in.u32(version)) return IoError::truncated();
  if (!version_ok(version)) return IoError::unsupported_version(version);
  if (!in.u32(reserved)) return IoError::truncated();
  std::uint64_t count;
  if (!in.u64(count)) return IoError::truncated();
  if (auto r = check_record_count(count, in.remaining()); !r) return r.error();

  std::vector<ExprId> ids;
  RecordDecoder dec(*pool, in, version, size);
  if (auto r = dec.run(count, ids); !r) return r.error();
  return LoadPoolResult(std::move(pool));
}

std::expected<std::vector<std::uint8_t>, IoError> dag_to_bytes(const ExprPool& pool,
                                                               std::span<const ExprId> roots) {
  auto root_count = detail::field_length(roots.size(), "roots");
  if (!root_count) return Unexpected(root_count.error());

  // Iterative post-order walk: (id, expanded). A node is emitted when its expanded entry comes
  // off the stack, after every child pushed above it, so children precede parents at any depth.
  std::unordered_map<ExprId, std::uint32_t> index;
  std::vector<ExprId> order;
  std::vector<std::pair<ExprId, bool>> stack;
  stack.reserve(roots.size());
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, false);
  std::uint64_t steps = 0;
  while (!stack.empty()) {
    if (++steps % kCancelPollRecords == 0)
      if (auto c = write_checkpoint(0); !c) return Unexpected(c.error());
    const auto [id, expanded] = stack.back();
    stack.pop_back();
    if (index.contains(id)) continue;
    if (!expanded) {
      stack.emplace_back(id, true);
      const std::size_t mark = stack.size();
      for (ExprId c : pool.args(id))
        if (!index.contains(c)) stack.emplace_back(c, false);
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    } else {
      index.emplace(id, static_cast<std::uint32_t>(order.size()));
      order.push_back(id);
    }
  }

  std::vector<std::uint8_t> bytes;
  MemorySink out(bytes);
  put_header(out, kDagMagic, order.size());
  auto index_of = [&](ExprId c) {
    auto it = index.find(c);
    TALVORO_ASSERT(it != index.end(), "every child was emitted before its parent");
    return it->second;
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The bytes are kept in memory: they count against the thread's byte budget.
    if (i != 0 && i % kCancelPollRecords == 0)
      if (auto c = write_checkpoint(bytes.size()); !c) return Unexpected(c.error());
    if (auto r = put_record(out, pool, order[i], index_of); !r) return Unexpected(r.error());
  }
  put_u32(out, *root_count);
  for (ExprId r : roots) {
    auto it = index.find(r);
    TALVORO_ASSERT(it != index.end(), "every root was emitted before the trailer");
    put_u32(out, it->second);
  }
  return bytes;
}

std::expected<std::vector<ExprId>, IoError> dag_from_bytes(const ExprPool& pool,
                                                           std::span<const std::uint8_t> bytes) {
  auto word = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
  };
  if (bytes.size() < 4) return Unexpected(IoError::truncated());
  if (std::memcmp(bytes.data(), kDagMagic.data(), 4) != 0) return Unexpected(IoError::bad_magic());
  if (bytes.size() < 8) return Unexpected(IoError::truncated());
  const std::uint32_t version = word(4);
  if (!version_ok(version)) return Unexpected(IoError::unsupported_version(version));
  if (bytes.size() < kHeaderBytes) return Unexpected(IoError::truncated());
  const std::uint64_t count = word(12) | (static_cast<std::uint64_t>(word(16)) << 32);

  InBytes in(bytes.data() + kHeaderBytes, bytes.size() - kHeaderBytes);
  if (auto r = check_record_count(count, in.remaining()); !r) return Unexpected(r.error());
  std::vector<ExprId> ids;
  RecordDecoder dec(pool, in, version, bytes.size());
  if (auto r = dec.run(count, ids); !r) return Unexpected(r.error());

  std::uint32_t root_count;
  if (!in.u32(root_count) || 4 * static_cast<std::uint64_t>(root_count) > in.remaining())
    return Unexpected(IoError::truncated());
  std::vector<ExprId> roots;
  roots.reserve(root_count);
  for (std::uint32_t r = 0; r < root_count; ++r) {
    std::uint32_t k;
    if (!in.u32(k)) return Unexpected(IoError::truncated());
    if (k >= count)
      return Unexpected(IoError::io(
          fmt::format("expression DAG root {} is not one of its {} nodes", k, count)));
    roots.push_back(ids[k]);
  }
  return roots;
}

}  // namespace talvoro
