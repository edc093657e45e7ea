// The driver object. It keeps no state of its own: every operation works
// on its locals and on the global Serial.
#include "modem/Tavik.h"

// Constructed after Serial, Wire and SPI, which are defined with an earlier
// initialisation priority.
Tavik TavikC;

Tavik::Tavik() {}

Tavik::~Tavik() {}
