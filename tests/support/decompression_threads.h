// The Rice decoding threads of the in-process file output tests: LRIT_TEST_THREADS=N makes
// every FileOutput the tests make decode with N threads, so that the same expectations hold
// for packets decoded by workers (ctest runs these programs both ways).
#pragma once

#include <cstdlib>

namespace lrit_test {

inline int TestDecodeThreads() {
  const char* n = std::getenv("LRIT_TEST_THREADS");
  return n != nullptr ? std::atoi(n) : 1;
}

}  // namespace lrit_test
