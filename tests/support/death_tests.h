// How a death test starts its child.
#pragma once

namespace testsupport {

// The child of a death test is the test program started again, with the
// board's threads of its own. A child forked from the test instead inherits
// the locks its threads held at the fork but not the threads: one that held
// a lock of AddressSanitizer's allocator (which has no fork handlers) leaves
// the child hung in its exit. Under qemu-user, which cannot start an armhf
// program again, the child is forked: glibc's allocator there keeps its
// locks across a fork. Call it first in the test; whatever the statement
// needs that a new board must not see (an environment variable) is set
// inside the statement.
void use_death_test_children_of_their_own();

}  // namespace testsupport
