// The standard descriptors 0, 1 and 2, made open before the hardware layer
// opens anything of its own.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. A program
// started with one of them closed (`prog >&-`, or by a service manager) would
// otherwise be given that number by its first open: the serial port on
// descriptor 1 would take the prompt and every echoed byte as if typed, and a
// read of standard input would read the module's line.
void openStandardStreams();
