// Memory accounting: the live bytes of exact arithmetic and probes of the machine.
//
// Counting memory functions installed into GMP keep one process-wide count of the bytes
// currently allocated through GMP (FLINT's big integers included: FLINT links the same libgmp
// and allocates its limbs through GMP's memory functions). The count is a lower bound of the
// live bytes: blocks allocated before installation and freed afterwards are subtracted too,
// and the counter saturates at 0 instead of wrapping.
//
// The probes of the operating system (physical memory, the soft address-space limit, the page
// size) are computed once per process, at first use, and never refreshed; mapped_bytes() is
// read afresh at every call (an open, a read and a close of /proc/self/statm).
//
// Thread safety: everything here may be called from any thread without locks, apart from the
// one-time initialisations, which block concurrent first users until the value exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvoro {

// Installs the counting functions once per process (later calls do nothing) and returns
// whether they are installed. They stay installed for the life of the process.
bool install_gmp_accounting();

// Bytes currently allocated through GMP since installation; 0 when accounting is not installed.
std::uint64_t gmp_live_bytes() noexcept;

// Bytes held by the process's expression pools (node slots, interning tables, child lists and
// number stores; the limbs of their big numbers are GMP's). Pools report their growth in
// chunks of at most 64 KiB per shard as they grow, and give it back when they are destroyed.
void note_structure_bytes(std::int64_t delta) noexcept;
std::uint64_t structure_live_bytes() noexcept;

// The memory that work budgets bound: GMP's live bytes plus the pools' bytes.
std::uint64_t tracked_live_bytes() noexcept;

// Bytes of physical memory; absent when the system does not say.
std::optional<std::uint64_t> probe_physical_memory();
// The soft address-space limit (RLIMIT_AS) in bytes; absent when unlimited or unknown.
std::optional<std::uint64_t> probe_rlimit_as();
// Bytes per page (4096 when the system does not say).
std::uint64_t page_size();

// The allocation reserve. Under an address-space limit, an allocation that fails has no safe
// outcome: GMP and FLINT abort the process, and a std::bad_alloc thrown in the middle of a hash
// table's rehash leaves the table unusable (its destruction frees a wrong pointer). So a block of
// address space is kept mapped (without access, never touched) while the work runs, and an
// allocation that fails releases it and tries again: the failing allocation succeeds, and the
// work is refused at its next checkpoint (budget_tick, check_memory) unless the reserve could be
// mapped again by then.
//
// install_allocation_reserve asks for a reserve for the process (once, at the module's load):
// it is mapped (limit / 64, between 16 MiB and 128 MiB) when a limit is read, at once if one is
// set already, else by the first check that reads one (probe_rlimit_as keeps its first reading,
// so the load must not read "no limit" for good). The failures of operator new (a new-handler),
// of GMP's default allocation functions and of FLINT's allocation functions are then routed
// through it. Returns whether a reserve is kept now.
bool install_allocation_reserve();
// Unmaps the reserve for an allocation that failed; true when it was mapped (the caller retries).
bool release_allocation_reserve() noexcept;
// True when the reserve was released by a failed allocation and could not be mapped again now:
// the process is at its address-space limit. Tries to map it again first.
bool allocation_reserve_spent() noexcept;
// The reserve's size in bytes (0 when none is kept).
std::uint64_t allocation_reserve_bytes() noexcept;

// The size of the process's virtual address space in bytes; absent when unreadable.
std::optional<std::uint64_t> mapped_bytes() noexcept;

namespace detail {
// The mapped size described by the contents of a statm file: its first white-space delimited
// field (an unsigned decimal page count, optionally preceded by "+") times `page_size`,
// saturating. Absent when the bytes are not UTF-8 or the field is missing, malformed or too
// large for 64 bits.
std::optional<std::uint64_t> statm_mapped_bytes(std::string_view bytes, std::uint64_t page_size) noexcept;
// RLIMIT_AS as the probe computes it, read afresh.
std::optional<std::uint64_t> read_rlimit_as() noexcept;
}  // namespace detail

}  // namespace talvoro
