// Opening the serial port: a program that the port's user starts does not
// inherit it, and a lock that cannot be taken at all is no success.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "hw/hw.h"
#include "hw/port_lock.h"

namespace {

TEST(SerialOpen, PortIsOpenedCloseOnExec) {
  Serial.begin(115200);
  ASSERT_GE(Serial.portFd, 0);
  int flags = fcntl(Serial.portFd, F_GETFD);
  ASSERT_NE(flags, -1);
  EXPECT_TRUE(flags & FD_CLOEXEC);
  Serial.end();
}

TEST(PortLock, LockThatFailsForAnotherReasonThanAHolderIsRefusedWithTheReason) {
  portlock::Holder holder;
  EXPECT_FALSE(portlock::claim(-1, holder));
  EXPECT_EQ(holder.error, EBADF);
  EXPECT_EQ(holder.pid, 0);
}

}  // namespace
