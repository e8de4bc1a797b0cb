#include "platform/linux/base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace ardo {

bool FillRandom(uint8_t* out, size_t size) {
  while (size > 0) {
    const ssize_t n = getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void NettleRandom(void* /*context*/, size_t size, uint8_t* out) {
  // getrandom() on Linux >= 3.17 does not fail once the pool is initialised;
  // a key or nonce from anything less than the CSPRNG is never acceptable.
  if (!FillRandom(out, size)) abort();
}

}  // namespace ardo
