// Facts and side conditions live in the kernel, so that the modules below the assumptions
// (differentiation, polynomials) can record them in derivation steps.
#pragma once

#include "kernel/fact.hpp"
