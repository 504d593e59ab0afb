// Pool files and expression-DAG bytes: the two byte formats through which expressions leave a
// process and come back.
//
// Both are little-endian. A pool file ("TVOP") holds a whole pool, one record per node in id
// order; DAG bytes ("TVOD") hold only the nodes reachable from some roots, children before
// parents, followed by a trailer naming the roots. The header is 20 bytes: magic, version (5 is
// written, 1 to 5 are read), a reserved word and the 64-bit record count. A record is a tag byte
// (the node kind's number) and the fields of its kind; a child is named by the position of an
// earlier record ("record index"), so a reader re-interns records in order and maps indices to
// the ids it obtained.
//
// Reading treats its input as hostile: every declared count and length is checked against the
// bytes that remain before anything is allocated for it, and the two ways in which a small
// record can claim much memory or work are bounded over the whole read (see the limits below).
// Any malformed input ends the read with an IoError.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kernel/error.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

// The error of pool files and DAG bytes. Variants in catalogue order, E-IO-001 to E-IO-009.
class IoError {
 public:
  enum class Kind : std::uint8_t {
    Io = 0,                  // payload: an I/O error's text (and its errno when the system's)
    BadMagic = 1,
    UnsupportedVersion = 2,  // payload: the version read
    Truncated = 3,
    BadUtf8 = 4,
    BadDomain = 5,           // payload: the byte read
    BadTag = 6,              // payload: the byte read
    BadPredicateKind = 7,    // payload: the byte read
    BadNumeric = 8,          // payload: what failed to parse
  };

  // An operating-system failure: the text is "{description} (os error N)".
  static IoError from_errno(int err);
  // A failure found by this module itself (invalid data, refused sizes, a cancelled read).
  static IoError io(std::string text);
  static IoError bad_magic() { return IoError(Kind::BadMagic); }
  static IoError unsupported_version(std::uint32_t version);
  static IoError truncated() { return IoError(Kind::Truncated); }
  static IoError bad_utf8() { return IoError(Kind::BadUtf8); }
  static IoError bad_domain(std::uint8_t byte);
  static IoError bad_tag(std::uint8_t byte);
  static IoError bad_predicate_kind(std::uint8_t byte);
  static IoError bad_numeric(std::string text);

  Kind kind() const noexcept { return kind_; }
  // The errno of an operating-system failure; 0 for every other error.
  int os_error() const noexcept { return os_error_; }
  // The I/O error's own text (Io) or the numeric text (BadNumeric); empty otherwise.
  const std::string& text() const noexcept { return text_; }
  // The version (UnsupportedVersion) or the byte (BadDomain, BadTag, BadPredicateKind).
  std::uint32_t value() const noexcept { return value_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  explicit IoError(Kind k) : kind_(k) {}
  Kind kind_;
  int os_error_ = 0;
  std::uint32_t value_ = 0;
  std::string text_;
};

static_assert(StructuredError<IoError>);

// --- writing

// Writes the pool to `path` atomically: a fresh temporary file beside the target, created
// exclusively (never through a link planted at its name), is written, flushed and synchronised,
// renamed onto the target, and the directory is synchronised. On failure the temporary file is
// removed and the target keeps its previous content. Every failure is IoError::Io; a failure to
// synchronise the directory is reported as well, although the target then holds the new file.
//
// Other threads may intern while the pool is saved: the file holds the longest prefix of ids,
// below the count read at the start, whose entries are complete (a prefix is closed under
// children, which have smaller ids).
std::expected<void, IoError> save_pool(const ExprPool& pool, std::string_view path);

// The DAG bytes of the nodes reachable from `roots`, in depth-first post-order from the roots
// in their order, each node once, then the trailer (root count and each root's record index).
// Fails (IoError::Io) only when a text, list or the root list is too long for a 32-bit length.
// An id that is not in the pool is the fatal "ExprPool: ExprId out of range".
std::expected<std::vector<std::uint8_t>, IoError> dag_to_bytes(const ExprPool& pool,
                                                               std::span<const ExprId> roots);

// --- reading

struct PoolNotFound {};

// The three outcomes of load_pool: a new pool, no pool (the path's metadata cannot be read),
// or an error.
class LoadPoolResult {
 public:
  LoadPoolResult(std::unique_ptr<ExprPool> pool) : v_(std::move(pool)) {}
  LoadPoolResult(PoolNotFound nf) : v_(nf) {}
  LoadPoolResult(IoError e) : v_(std::move(e)) {}

  bool has_pool() const noexcept { return v_.index() == 0; }
  bool is_not_found() const noexcept { return v_.index() == 1; }
  bool is_error() const noexcept { return v_.index() == 2; }
  // Only when has_pool(); leaves the result empty-handed.
  std::unique_ptr<ExprPool> take_pool() { return std::move(std::get<0>(v_)); }
  // Only when is_error().
  const IoError& error() const { return std::get<2>(v_); }

 private:
  std::variant<std::unique_ptr<ExprPool>, PoolNotFound, IoError> v_;
};

// Reads a pool file into a new pool, streaming through an 8 KiB buffer. The file's size is the
// byte budget of the read. Sums and products are re-interned through add and mul, so records of
// equal nodes share one id.
LoadPoolResult load_pool(std::string_view path);

// Interns the records of DAG bytes into `pool` and returns the roots' ids in trailer order.
// On an error the records decoded before it stay interned (a pool never drops nodes).
std::expected<std::vector<ExprId>, IoError> dag_from_bytes(const ExprPool& pool,
                                                           std::span<const std::uint8_t> bytes);

// Replaces every record index in `decoded` (field order) by ids[index]. An index that is not
// below ids.size() (the record at `position` refers to itself, to a later record or to nothing)
// is IoError::Io "pool file node {position} refers to node {index}, which is not an earlier node".
std::expected<ExprNode, IoError> intern_decoded_node(ExprNode decoded, std::span<const ExprId> ids,
                                                     std::uint64_t position);

// Limits of one read, over all its records, for an input of S bytes:
//  - float values are allotted at most kFloatBitsPerInputByte * S + kFloatBitsBase bits of
//    precision in total (a record of a few bytes may declare up to 2^24 bits); beyond that the
//    read stops with BadNumeric;
//  - sums and products re-interned through add and mul splice at most
//    kSplicedIdsPerInputByte * S + kSplicedIdsBase children of nested nodes in total (a tiny
//    record may name an earlier sum of any size); beyond that the read stops with IoError::Io.
// A file whose floats are regular values needs at most about 4 bits per byte of their text, and
// save_pool writes sums and products as add and mul made them (flat, splicing nothing when read),
// so files written by save_pool stay far inside both limits; the one exception is a pool holding
// zeros, NaNs or infinities at many distinct precisions of millions of bits, whose texts are a
// few bytes each.
inline constexpr std::uint64_t kFloatBitsPerInputByte = 64;
inline constexpr std::uint64_t kFloatBitsBase = std::uint64_t{1} << 27;
inline constexpr std::uint64_t kSplicedIdsPerInputByte = 16;
inline constexpr std::uint64_t kSplicedIdsBase = std::uint64_t{1} << 20;

// Both readers poll the cancellation flag every this many records.
inline constexpr std::uint64_t kCancelPollRecords = 4096;

// Texts of at least this many bytes (and floats of at least eight times as many bits) are
// checked against the thread's budget before they are read.
inline constexpr std::uint32_t kCheckedTextBytes = 4096;

namespace detail {
// A length or count as its 32-bit field; above 2^32 - 1, IoError::Io naming `n` and `unit`.
std::expected<std::uint32_t, IoError> field_length(std::uint64_t n, std::string_view unit);
}  // namespace detail

}  // namespace talvoro
