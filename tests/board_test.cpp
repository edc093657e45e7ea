/*
 * Checks that start-up leaves a board revision of 1 and a non-null GPIO register pointer.
 */
#include <gtest/gtest.h>

#include "hw/hw.h"
#include "sim/sim.h"

TEST(Board, StartsOnTheSimulatedBoard) {
  EXPECT_EQ(getBoardRev(), 1);
  EXPECT_NE(gpio.regs, nullptr);
}
