// The ways down in the suites that run on both (tests/CMakeLists.txt runs
// them again with --hw=kernel): a case about what only one path has says so
// and is skipped on the other.
#pragma once

#include <gtest/gtest.h>

#include "hw/hw_path.h"

// The register path's own accesses (the exact loads and stores of the
// algorithm): the kernel path's drivers make their own.
#define REGISTER_PATH_CASE() \
  if (hwKernelPath()) GTEST_SKIP() << "the register path's exact register accesses"

// The kernel's devices (line requests, i2c-dev, spidev): the register path
// has none.
#define KERNEL_PATH_CASE() \
  if (!hwKernelPath()) GTEST_SKIP() << "the kernel path's devices"
