// A private swtpm for one test: TPM 2.0 on loopback, its own state directory
// and a free pair of ports (commands, then control), answered before Start()
// returns. Stop() sends TPM2_Shutdown before SIGTERM, as a platform does
// before power-off, so that the TPM's state is saved in order and nothing
// counts as an unorderly shutdown. The destructor stops it whatever happened,
// and swtpm is told to exit if the test process dies first.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

class Swtpm {
 public:
  using Bytes = std::vector<uint8_t>;

  // `dir`, made here, holds the TPM's state (kept across Stop() and Start())
  // and its log.
  explicit Swtpm(std::string dir) : dir_(std::move(dir)) { mkdir(dir_.c_str(), 0700); }
  ~Swtpm() { Stop(); }
  Swtpm(const Swtpm&) = delete;
  Swtpm& operator=(const Swtpm&) = delete;

  // Starts swtpm on the saved state; true once it answers a command.
  [[nodiscard]] bool Start() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      port_ = FreePortPair();
      if (port_ == 0) continue;
      pid_ = Spawn();
      if (pid_ > 0 && WaitUntilAnswering()) return true;
      Kill();  // most likely another process took a port first
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    Command({0x80, 0x01, 0, 0, 0, 12, 0, 0, 0x01, 0x45, 0x00, 0x00});  // TPM2_Shutdown(CLEAR)
    Kill();
  }

  // The TCTI configuration that reaches it, and its command port.
  std::string Tcti() const { return "swtpm:host=127.0.0.1,port=" + std::to_string(port_); }
  uint16_t port() const { return port_; }
  // A port where nothing listens.
  static std::string ClosedTcti() {
    return "swtpm:host=127.0.0.1,port=" + std::to_string(FreePortPair());
  }

  // Sends one TPM command and returns the response; empty on any failure.
  Bytes Command(const Bytes& command) const {
    const int fd = Connect(port_);
    if (fd < 0) return {};
    Bytes response;
    if (write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size())) {
      uint8_t buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        response.insert(response.end(), buffer, buffer + n);
        if (response.size() >= 10 && response.size() >= Be32(response, 2)) break;
      }
    }
    close(fd);
    return response;
  }

  // The number of transient objects loaded; -1 when the TPM does not say.
  int TransientObjects() const { return Handles(0x80); }
  // The number of authorization sessions loaded; -1 when the TPM does not say.
  int LoadedSessions() const { return Handles(0x02); }

  // TPM_PT_LOCKOUT_COUNTER, the dictionary-attack failure count; -1 when the
  // TPM does not say.
  int LockoutCounter() const {
    // TPM2_GetCapability(TPM_CAP_TPM_PROPERTIES, TPM_PT_LOCKOUT_COUNTER, 1)
    const Bytes r = Command(
        {0x80, 0x01, 0, 0, 0, 22, 0, 0, 0x01, 0x7A, 0, 0, 0, 6, 0, 0, 0x02, 0x0E, 0, 0, 0, 1});
    if (r.size() < 27 || Be32(r, 6) != 0 || Be32(r, 19) != 0x20E) return -1;
    return static_cast<int>(Be32(r, 23));
  }

 private:
  friend class SilentTpm;
  friend class FaultyTpm;
  friend class Interposer;
  // The number of handles of a type (the handle's top byte) in the TPM.
  int Handles(uint8_t type) const {
    // TPM2_GetCapability(TPM_CAP_HANDLES, <type>000000, 32)
    const Bytes r = Command(
        {0x80, 0x01, 0, 0, 0, 22, 0, 0, 0x01, 0x7A, 0, 0, 0, 1, type, 0, 0, 0, 0, 0, 0, 32});
    if (r.size() < 19 || Be32(r, 6) != 0) return -1;
    return static_cast<int>(Be32(r, 15));
  }

  static uint32_t Be32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
  }

  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  static int Connect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const timeval timeout = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = Loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  static bool CanBind(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
  }

  // A port P from the kernel's ephemeral range such that P + 1 is free too;
  // 0 if none was found.
  static uint16_t FreePortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address = Loopback(0);
      socklen_t size = sizeof address;
      const bool bound =
          bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
      close(fd);
      const uint16_t port = ntohs(address.sin_port);
      if (bound && port < 65535 && CanBind(port) && CanBind(static_cast<uint16_t>(port + 1))) {
        return port;
      }
    }
    return 0;
  }

  pid_t Spawn() const {
    const std::string server = "type=tcp,bindaddr=127.0.0.1,port=" + std::to_string(port_);
    const std::string ctrl = "type=tcp,bindaddr=127.0.0.1,port=" + std::to_string(port_ + 1);
    const std::string state = "dir=" + dir_;
    const std::string log = "file=" + dir_ + "/swtpm.log";
    const std::vector<std::string> args = {
        "socket", "--tpm2", "--tpmstate", state,     "--server",
        server,   "--ctrl", ctrl,         "--flags", "not-need-init,startup-clear",
        "--log",  log};
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    Options options;
    options.program = "swtpm";
    options.descriptors = {{STDIN_FILENO, null}, {STDOUT_FILENO, null}, {STDERR_FILENO, null}};
    options.ends_with_test = true;
    Child child = ::Start(args, options);  // the spawner, not this class's Start
    close(null);
    // Nothing is written to the pipes that Start made: swtpm logs to a file.
    for (const int fd : {child.out, child.err}) {
      if (fd >= 0) close(fd);
    }
    return child.pid;
  }

  bool WaitUntilAnswering() {
    // TPM2_GetRandom(8)
    const Bytes get_random = {0x80, 0x01, 0, 0, 0, 12, 0, 0, 0x01, 0x7B, 0, 8};
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      const Bytes r = Command(get_random);
      if (r.size() >= 10 && Be32(r, 6) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 250; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = 0;
};

// Where a swtpm would be, something that takes connections on both ports
// (commands and control) and never answers, as a TPM that hangs would not.
class SilentTpm {
 public:
  SilentTpm() {
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      Close();
      port_ = Swtpm::FreePortPair();
      for (int i = 0; i < 2 && port_ != 0; ++i) {
        fds_[i] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Swtpm::Loopback(static_cast<uint16_t>(port_ + i));
        if (bind(fds_[i], reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(fds_[i], 8) != 0) {
          port_ = 0;
        }
      }
    }
  }
  ~SilentTpm() { Close(); }
  SilentTpm(const SilentTpm&) = delete;
  SilentTpm& operator=(const SilentTpm&) = delete;

  // Empty if no ports could be had.
  std::string Tcti() const {
    return port_ == 0 ? "" : "swtpm:host=127.0.0.1,port=" + std::to_string(port_);
  }

 private:
  void Close() {
    for (int& fd : fds_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  uint16_t port_ = 0;
  int fds_[2] = {-1, -1};
};
