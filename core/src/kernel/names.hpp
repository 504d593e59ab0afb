// The process-wide string interner: symbol and function names are stored once per process and
// referred to by a 32-bit NameId.
//
// Guarantees:
//  - Equal texts get one NameId, whatever the threads; two names are equal exactly when their
//    ids are.
//  - A stored text never moves or disappears before the process ends: the view returned by
//    name_text() stays valid for the process's life.
//  - Ids count from 0 in the order of first interning.
//
// Thread safety: interning a new text takes one of a few sharded locks; reading a text by id
// takes no lock. Texts are never released, so the interner only grows: it holds the distinct
// names the process has ever seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvoro {

using NameId = std::uint32_t;

// The id of `text`, storing the text first when it is new.
NameId intern_name(std::string_view text);

// The id of `text` when it has been interned, without storing anything.
std::optional<NameId> find_name(std::string_view text);

// The text of an id returned by intern_name; an unknown id is the fatal assertion
// "name interner: NameId out of range".
std::string_view name_text(NameId id);

// Bytes held by the interner (texts, index and lookup tables).
std::uint64_t name_interner_bytes() noexcept;

}  // namespace talvoro
