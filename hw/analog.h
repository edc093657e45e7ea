// Analog input through the 8-channel converter at I2C address 8.
#pragma once

// A reading of channel 0 to 7, from 0 to 1023. Leaves GPIO 2 and 3 in the
// I2C function and the converter's address in the controller.
// -1 for a channel outside 0 to 7 (the bus is not touched), and -1 when
// neither of the two exchanges with the converter delivers its answer (for
// example when the converter does not acknowledge).
int analogRead(int channel);
