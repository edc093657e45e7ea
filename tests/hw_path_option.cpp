// The suites that run on both ways down take --hw=kernel from ctest (see
// tests/CMakeLists.txt): before the layer starts, it sets PIGSM_HW for the
// layer's start-up in this process and for the programs the suite starts.
// --board=pi5 makes the simulated board a Pi 5 the same way
// (HWSIM_REVISION), where the layer takes the kernel path by itself.
#include <cstdlib>
#include <cstring>

namespace {

constexpr char KERNEL_ARGUMENT[] = "--hw=kernel";
constexpr char PI5_ARGUMENT[] = "--board=pi5";
constexpr char PI5_REVISION[] = "d04170";

__attribute__((constructor(101))) void takeHwArgument(int argc, char** argv, char**) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], KERNEL_ARGUMENT) == 0) setenv("PIGSM_HW", "kernel", 1);
    if (strcmp(argv[i], PI5_ARGUMENT) == 0) setenv("HWSIM_REVISION", PI5_REVISION, 1);
  }
}

}  // namespace
