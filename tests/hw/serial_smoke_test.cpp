/*
 * Sends one line out of the serial port and two bytes back in, checking println's line ending and
 * that peek leaves its byte counted.
 */
#include <gtest/gtest.h>

#include "hw/hw.h"
#include "sim/sim.h"

TEST(SerialSmoke, BytesCrossTheSimulatedLine) {
  hwsim::uart_attach_test_end();
  Serial.begin(115200);
  Serial.println("AT");
  ASSERT_TRUE(hwsim::uart_wait_for("AT\r\n", 2000));
  hwsim::uart_send("OK");
  for (int i = 0; i < 1000 && Serial.available() < 2; ++i) usleep(1000);
  EXPECT_EQ(Serial.read(), 'O');
  EXPECT_EQ(Serial.peek(), 'K');
  EXPECT_EQ(Serial.available(), 1);
  EXPECT_EQ(Serial.read(), 'K');
}
