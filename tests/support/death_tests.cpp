/*
 * Sets GoogleTest's death test style for the running test only, since GoogleTest restores its
 * flags afterwards.
 */
#include "tests/support/death_tests.h"

#include <gtest/gtest.h>

namespace testsupport {

void use_death_test_children_of_their_own() {
#if defined(TEST_EMULATOR)
  GTEST_FLAG_SET(death_test_style, "fast");
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
}

}  // namespace testsupport
