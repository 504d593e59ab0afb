// The character unit of the module: the classes `ConjugacyClass`, `ConjugacyClasses` and
// `CharacterTable`, the exception class `CharacterError`, the four character limit constants and
// their registration. The class partition and the table computation run with the interpreter
// lock released; a budget stop is raised as BudgetExceededError.
#pragma once

#include "bind/ref.hpp"

namespace talvoro::py {

bool register_character(bind::Borrowed module);

}  // namespace talvoro::py
