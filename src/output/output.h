// The one way a line leaves the process.
#pragma once

#include <cstdint>

enum class OutputStream { kOut, kErr };

// Puts right what the parent may have handed the process, called first,
// before anything is opened or started. Standard input, output and error
// exist, /dev/null where the parent left one closed, so that no file opened
// later becomes one of them and receives a line. On Linux, SIGCHLD has its
// default handling: where the parent had it ignored, the kernel would reap
// the program's children as they end, and a pid the program still signals
// or waits for could name another process. False when a gap could not be
// filled and the program must not go on.
[[nodiscard]] bool StartProcess();

#if defined(__GNUC__) || defined(__clang__)
#define ARDO_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define ARDO_PRINTF_FORMAT(fmt, first)
#endif

// Writes one formatted line (the format ends in "\n") with a single write.
// Every "\n" reaches the reader as "\r\n" on every platform, as a text-mode
// stream on Windows delivers it. The result of the write is not examined.
void WriteLine(OutputStream stream, const char* format, ...) ARDO_PRINTF_FORMAT(2, 3);

// A status as the "(0x%08lx)" placeholder takes it: the 32-bit value read as
// unsigned, never sign-extended.
inline unsigned long StatusValue(int32_t status) {
  return static_cast<unsigned long>(static_cast<uint32_t>(status));
}
