// The port's lock: a lock that cannot be taken at all is no success.
#include <gtest/gtest.h>

#include <cerrno>

#include "hw/port_lock.h"

namespace {

TEST(PortLock, LockThatFailsForAnotherReasonThanAHolderIsRefusedWithTheReason) {
  portlock::Holder holder;
  EXPECT_FALSE(portlock::claim(-1, holder));
  EXPECT_EQ(holder.error, EBADF);
  EXPECT_EQ(holder.pid, 0);
}

}  // namespace
