// The way down to the pins and buses, chosen once at start-up, before
// anything of the board is touched:
//   registers  the GPIO, BSC1 and SPI0 register blocks mapped through
//              /dev/mem (root, and the kernel's I2C and SPI drivers off);
//   kernel     the kernel's devices: the GPIO character device, i2c-dev and
//              spidev (the groups gpio, i2c and spi).
// A program's --hw option chooses (hwRequestPath), else the environment
// variable PIGSM_HW, else the board: registers, except on a BCM2712 (the
// Pi 5), whose pins the register path cannot reach, where the kernel path is
// taken and said so once.
#pragma once

enum class HwPath { Registers, Kernel };

// The environment variable that every program on the layer reads.
constexpr char HW_PATH_VARIABLE[] = "PIGSM_HW";

// "kernel" or "registers"; false for anything else.
bool hwPathFromName(const char* name, HwPath& path);
const char* hwPathName(HwPath path);

// A program's own choice (its --hw), made before the layer starts; it goes
// before the environment's.
void hwRequestPath(HwPath path);

// The path in use. The first call chooses it: a PIGSM_HW that is neither
// word ends the program with status 2; registers asked for on a BCM2712 ends
// it with status 1 and what to do instead.
HwPath hwPath();

// The path in use, set by the first hwPath() (the start-up's): read by the
// pin and bus functions at every call, so a plain variable. Registers until
// then.
extern HwPath hwPathInUse;
inline bool hwKernelPath() { return hwPathInUse == HwPath::Kernel; }

// Whether the board is a BCM2712: the revision code's processor field is 4,
// or the device tree's root is compatible with "brcm,bcm2712".
bool boardIsBcm2712();
// Whether it is a BCM2711 (the Pi 4): processor field 3, or "brcm,bcm2711".
bool boardIsBcm2711();
