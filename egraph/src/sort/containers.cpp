/*
 * Holds a constant table of the container presorts, pairing each presort's name with the function
 * that builds the sort from a declaration and the primitive names reserved for it.
 * builtin_presorts hands out a span over this table, so a lookup neither copies nor builds
 * anything.
 */
#include "sort/containers.hpp"

namespace talvoro::egraph {
namespace {

constexpr const char* kMapReserved[] = {"rebuild",          "map-empty",    "map-insert", "map-get",
                                        "map-not-contains", "map-contains", "map-remove", "map-length"};
constexpr const char* kSetReserved[] = {"set-of",        "set-empty", "set-insert", "set-not-contains",
                                        "set-contains",  "set-remove", "set-union", "set-diff",
                                        "set-intersect", "set-get",    "set-length"};
constexpr const char* kVecReserved[] = {"vec-of",       "vec-append", "vec-empty", "vec-push",
                                        "vec-pop",      "vec-not-contains", "vec-contains", "vec-length",
                                        "vec-get",      "vec-set",    "vec-remove"};
constexpr const char* kFnReserved[] = {"unstable-fn", "unstable-app"};
constexpr const char* kMultiSetReserved[] = {"multiset-of",     "multiset-insert", "multiset-contains",
                                             "multiset-not-contains", "multiset-remove", "multiset-length",
                                             "multiset-sum",    "unstable-multiset-map"};

// The order is the one the header promises to callers of builtin_presorts. The reserved spans
// point into the arrays above, which have static storage, so an entry stays valid for the whole
// run.
constexpr PresortEntry kPresorts[] = {
    {"Map", make_map_sort, kMapReserved},
    {"Set", make_set_sort, kSetReserved},
    {"Vec", make_vec_sort, kVecReserved},
    {"UnstableFn", make_function_sort, kFnReserved},
    {"MultiSet", make_multiset_sort, kMultiSetReserved},
};

}  // namespace

std::span<const PresortEntry> builtin_presorts() { return kPresorts; }

}  // namespace talvoro::egraph
