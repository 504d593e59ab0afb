// Precompiled for the e-graph engine: the common external headers and the insertion-ordered maps.
#pragma once
#include "common.hpp"

#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>
