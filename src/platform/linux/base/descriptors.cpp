#include "platform/linux/base/descriptors.h"

#include <unistd.h>

#include <algorithm>

namespace ardo {
namespace {

constexpr int kMaxBound = 65536;

bool Kept(int fd, const int* keep, size_t count) {
  return std::find(keep, keep + count, fd) != keep + count;
}

}  // namespace

int DescriptorBound() {
  const long open_max = sysconf(_SC_OPEN_MAX);
  return open_max > 0 && open_max < kMaxBound ? static_cast<int>(open_max) : kMaxBound;
}

void CloseDescriptorsExcept(int* keep, size_t count, int bound) {
  std::sort(keep, keep + count);  // a few ints in place: no allocation
  unsigned int from = 0;
  bool closed = true;
  for (size_t i = 0; i < count; ++i) {
    if (keep[i] < 0) continue;
    const unsigned int kept = static_cast<unsigned int>(keep[i]);
    if (kept > from) closed = close_range(from, kept - 1, 0) == 0 && closed;
    if (kept + 1 > from) from = kept + 1;
  }
  closed = close_range(from, ~0U, 0) == 0 && closed;
  if (closed) return;
  for (int fd = 0; fd < bound; ++fd) {
    if (!Kept(fd, keep, count)) close(fd);
  }
}

}  // namespace ardo
