// Runs a function with standard output and standard error redirected, and
// returns what it wrote to each, byte for byte.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

// The C runtime's descriptors, under each platform's names. A scratch file
// is a binary one, so that standard output redirected to it passes "\r\n"
// through as it is, where a text-mode descriptor would make it "\r\r\n".
namespace descriptors {
#ifdef _WIN32
inline int Scratch() {
  wchar_t dir[MAX_PATH], path[MAX_PATH];
  if (GetTempPathW(MAX_PATH, dir) == 0 || GetTempFileNameW(dir, L"cap", 0, path) == 0) return -1;
  return _wopen(path, _O_RDWR | _O_BINARY | _O_TRUNC | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
}
inline int Dup(int fd) { return _dup(fd); }
inline void Dup2(int from, int to) { _dup2(from, to); }
inline void Rewind(int fd) { _lseek(fd, 0, SEEK_SET); }
inline long Read(int fd, char* buffer, size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(size));
}
inline long Write(int fd, const char* data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(size));
}
inline void Close(int fd) { _close(fd); }
#else
inline int Scratch() { return memfd_create("captured", 0); }
inline int Dup(int fd) { return dup(fd); }
inline void Dup2(int from, int to) { dup2(from, to); }
inline void Rewind(int fd) { lseek(fd, 0, SEEK_SET); }
inline long Read(int fd, char* buffer, size_t size) { return read(fd, buffer, size); }
inline long Write(int fd, const char* data, size_t size) { return write(fd, data, size); }
inline void Close(int fd) { close(fd); }
#endif
constexpr int kOut = 1;
constexpr int kErr = 2;
}  // namespace descriptors

struct Captured {
  int result = 0;
  std::string out;
  std::string err;
};

inline std::string ReadAllFrom(int fd) {
  std::string text;
  descriptors::Rewind(fd);
  char buffer[4096];
  for (long n; (n = descriptors::Read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

inline Captured Capture(const std::function<int()>& run) {
  using namespace descriptors;
  // Nothing the test framework has buffered may land in the capture.
  fflush(stdout);
  fflush(stderr);
  const int out_file = Scratch();
  const int err_file = Scratch();
  const int saved_out = Dup(kOut);
  const int saved_err = Dup(kErr);
  Dup2(out_file, kOut);
  Dup2(err_file, kErr);
  Captured captured;
  captured.result = run();
  Dup2(saved_out, kOut);
  Dup2(saved_err, kErr);
  Close(saved_out);
  Close(saved_err);
  captured.out = ReadAllFrom(out_file);
  captured.err = ReadAllFrom(err_file);
  Close(out_file);
  Close(err_file);
  return captured;
}
