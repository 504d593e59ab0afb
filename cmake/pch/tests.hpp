// Precompiled for the GoogleTest programs: the library's common headers and GoogleTest itself.
#pragma once
#include "common.hpp"

#include <random>
#include <thread>
#include <gtest/gtest.h>
