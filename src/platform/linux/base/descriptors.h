// Closing what a forked child must not hold: every descriptor but a few,
// between fork and exec (or _exit).
#pragma once

#include <cstddef>

namespace ardo {

// Where closing one by one stops for a kernel that cannot close a range
// (before 5.9): the process's limit, capped. Read before the fork, since
// sysconf is not async-signal-safe.
int DescriptorBound();

// Closes every descriptor except those in `keep` (sorted in place), up to
// `bound` where a range cannot be closed. Async-signal-safe: no allocation.
void CloseDescriptorsExcept(int* keep, size_t count, int bound);

template <size_t N>
void CloseDescriptorsExcept(int (&keep)[N], int bound) {
  CloseDescriptorsExcept(keep, N, bound);
}

}  // namespace ardo
