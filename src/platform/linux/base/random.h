#pragma once

#include <cstddef>
#include <cstdint>

namespace ardo {

// Fills `out` from the kernel's CSPRNG. False if no randomness could be had.
[[nodiscard]] bool FillRandom(uint8_t* out, size_t size);

// Nettle's randomness callback (nettle_random_func) over FillRandom. The
// process aborts rather than continue without randomness.
void NettleRandom(void* context, size_t size, uint8_t* out);

}  // namespace ardo
