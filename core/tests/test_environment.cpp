// What every test of this program shares: the hooks that connect the layers (installed once,
// before any test runs, as the Python module does at import), and FLINT's caches released when
// the program ends.
#include <gtest/gtest.h>

#include <new>

#include <flint/flint.h>
#include <oneapi/tbb/global_control.h>

#include "diff/diff.hpp"
#include "limit/limit.hpp"
#include "matrix/zero_test.hpp"
#include "primitive/primitive.hpp"

namespace talvoro {
namespace {

class ProgramEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    install_primitive_hooks();
    install_diff_hooks();
    install_zero_test_hooks();
    install_limit_hooks();
    workers_ = oneapi::tbb::task_scheduler_handle(oneapi::tbb::attach{});
  }
  // Before the leak check at exit looks for blocks nobody points to: the worker threads of the
  // parallel pool end (with them the records of their thread-local destructors, which the check
  // cannot always trace to a thread still running), and FLINT releases the caches it keeps for
  // the life of a thread (integers of its fmpz pool, prime tables, its own thread pool).
  void TearDown() override {
    (void)oneapi::tbb::finalize(workers_, std::nothrow);
    flint_cleanup_master();
  }

 private:
  oneapi::tbb::task_scheduler_handle workers_;
};

[[maybe_unused]] ::testing::Environment* const kProgramEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

}  // namespace
}  // namespace talvoro
