#include "output/output.h"

#include <cstdarg>
#include <string>

#include "output/line.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace {

#ifdef _WIN32

// A console shows what WriteFile gives it in the console's output code page
// (usually the OEM one), while a line's bytes are in the ANSI code page that
// the argument vector came in (the unknown-command line echoes them). On a
// console the line is decoded from the ANSI code page and written as UTF-16,
// so a person reads the characters that the command line held. Returns false
// where the handle is no console.
bool WriteConsoleLine(HANDLE handle, const std::string& bytes) {
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode) || bytes.size() > 0x7FFFFFFF) return false;
  const int size = static_cast<int>(bytes.size());
  const int wide_size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  if (wide_size <= 0) return false;
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, &wide[0], wide_size);
  DWORD done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size()) - done, &written,
                       nullptr) ||
        written == 0) {
      break;
    }
    done += written;
  }
  return true;
}

// The translated bytes go straight to the standard handle. Through the
// runtime's stream the line could leave in pieces: an unbuffered stderr is
// written a character at a time, and a text-mode write is translated and
// sent in chunks of about a kilobyte. Nothing is written through the
// runtime's streams, so no "\n" is translated twice. A process started
// without standard handles has a null one: the line is dropped, as a failed
// write would be.
void WriteAll(OutputStream stream, const std::string& bytes) {
  const HANDLE handle =
      GetStdHandle(stream == OutputStream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  if (WriteConsoleLine(handle, bytes)) return;
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t left = bytes.size() - done;
    const DWORD chunk = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) return;
    done += written;
  }
}

#else

void WriteAll(OutputStream stream, const std::string& bytes) {
  // A parent that closed its end must not kill us with SIGPIPE: a failed
  // write changes nothing, not even the exit code.
  signal(SIGPIPE, SIG_IGN);
  const int fd = stream == OutputStream::kOut ? STDOUT_FILENO : STDERR_FILENO;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

#endif

}  // namespace

#ifdef _WIN32

// A missing standard handle stays missing: GetStdHandle gives no handle for
// it, WriteAll then writes nothing, and no file can take its place.
bool StartProcess() { return true; }

#else

bool StartProcess() {
  struct sigaction default_handling = {};
  default_handling.sa_handler = SIG_DFL;
  sigemptyset(&default_handling.sa_mask);
  sigaction(SIGCHLD, &default_handling, nullptr);
  // Open fills the lowest free descriptor, so going up from 0 fills each gap
  // in turn with /dev/null.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd) return false;
  }
  return true;
}

#endif

void WriteLine(OutputStream stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = FormatLine(format, args);
  va_end(args);
  WriteAll(stream, line);
}
