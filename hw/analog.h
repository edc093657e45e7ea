// Analog input through the 8-channel converter at I2C address 8.
#pragma once

// A reading of channel 0 to 7, from 0 to 1023.
int analogRead(int channel);
