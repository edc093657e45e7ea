// The BSC1 (I2C) controller. Not modelled yet: plain registers.
#include "sim/plain_block.h"

namespace hwsim {

RegisterBlock* make_bsc1_model() { return new PlainBlock; }

}  // namespace hwsim
