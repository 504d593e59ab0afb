// The Python class `Domain`: the six symbol domains as a closed enumeration.
//
// Its members are the class attributes Domain.Real ... Domain.NonZero, created with the class
// and the only instances there are (calling the class raises "No constructor defined"). Each
// holds the core Domain value itself. Members compare equal to each other by value and to
// integers by value; they order against nothing and are unhashable.
#pragma once

#include "bind/ref.hpp"
#include "kernel/expr.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

// The class with its six members, created on first use; empty with the error pending when
// the interpreter cannot create it.
PyRef domain_class();
// The value held by a member (`obj` must be an instance of the class).
Domain domain_of(Borrowed obj) noexcept;

}  // namespace talvoro::py
