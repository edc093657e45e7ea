// The SPI0 controller. Not modelled yet: plain registers.
#include "sim/plain_block.h"

namespace hwsim {

RegisterBlock* make_spi0_model() { return new PlainBlock; }

}  // namespace hwsim
