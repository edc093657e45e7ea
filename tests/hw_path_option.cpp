// The suites that run on both ways down take --hw=kernel from ctest (see
// tests/CMakeLists.txt): before the layer starts, it sets PIGSM_HW for the
// layer's start-up in this process and for the programs the suite starts.
#include <cstdlib>
#include <cstring>

namespace {

constexpr char KERNEL_ARGUMENT[] = "--hw=kernel";

__attribute__((constructor(101))) void takeHwArgument(int argc, char** argv, char**) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], KERNEL_ARGUMENT) == 0) setenv("PIGSM_HW", "kernel", 1);
  }
}

}  // namespace
