// Linked into the test programs that drive file output in-process: with LRIT_TEST_THREADS
// set to N, every test of the program runs with N Rice decompression threads, so that the
// same expectations hold for packets decoded by workers (ctest runs these programs both
// ways).
#include <gtest/gtest.h>

#include <cstdlib>

#include "files/files.h"

namespace {

class DecompressionThreads : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* n = std::getenv("LRIT_TEST_THREADS");
    if (n != nullptr) SetDecompressionThreads(std::atoi(n));
  }
  // The workers are joined before the program's statics go.
  void TearDown() override { SetDecompressionThreads(1); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new DecompressionThreads);

}  // namespace
