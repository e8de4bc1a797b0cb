// A TPM 2.0 that is there but fails: on a pair of ports of its own (commands,
// then control, as a swtpm has them) it passes every byte on to a real
// swtpm, except its answer to TPM2_GetCapability, the command that shows
// whether a TPM is there. That answer comes too late, comes malformed, or is
// replaced by the one a TPM 1.2 gives to a command it does not know.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tpm/swtpm.h"

class FaultyTpm {
 public:
  enum class Fault {
    kLate,       // 6 s late: past the 5 s a probe may take
    kMalformed,  // a response whose parameters end too soon
    kTpm12,      // TPM_TAG_RSP_COMMAND with TPM_BADTAG, as a TPM 1.2 answers
  };

  FaultyTpm(uint16_t tpm_port, Fault fault) : tpm_port_(tpm_port), fault_(fault) {
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      Close();
      port_ = Swtpm::FreePortPair();
      for (int i = 0; i < 2 && port_ != 0; ++i) {
        listening_[i] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Swtpm::Loopback(static_cast<uint16_t>(port_ + i));
        if (bind(listening_[i], reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listening_[i], 8) != 0) {
          port_ = 0;
        }
      }
    }
    if (port_ != 0) acceptor_ = std::thread(&FaultyTpm::Accept, this);
  }

  ~FaultyTpm() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& t : connections_) t.join();
    Close();
  }
  FaultyTpm(const FaultyTpm&) = delete;
  FaultyTpm& operator=(const FaultyTpm&) = delete;

  // Empty if no ports could be had.
  std::string Tcti() const {
    return port_ == 0 ? "" : "swtpm:host=127.0.0.1,port=" + std::to_string(port_);
  }

 private:
  static constexpr uint32_t kGetCapability = 0x17A;

  void Accept() {
    while (!stop_) {
      pollfd fds[2] = {{listening_[0], POLLIN, 0}, {listening_[1], POLLIN, 0}};
      if (poll(fds, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        const int client = accept4(listening_[i], nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back(i == 0 ? &FaultyTpm::Commands : &FaultyTpm::Control, this,
                                  client);
      }
    }
  }

  // The control port: bytes both ways, unchanged.
  void Control(int client) {
    const int tpm = Swtpm::Connect(static_cast<uint16_t>(tpm_port_ + 1));
    while (tpm >= 0 && !stop_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {tpm, POLLIN, 0}};
      if (poll(fds, 2, 50) < 0) break;
      if (!Pass(fds[0], tpm) || !Pass(fds[1], client)) break;
    }
    if (tpm >= 0) close(tpm);
    close(client);
  }

  // Whatever is there to read on `from`, written to `to`; false once `from`
  // is closed.
  static bool Pass(const pollfd& from, int to) {
    if ((from.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
    char buffer[4096];
    const ssize_t n = read(from.fd, buffer, sizeof buffer);
    return n > 0 && send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
  }

  // The command port: one command at a time to the swtpm, its response back,
  // the probe's changed.
  void Commands(int client) {
    const int tpm = Swtpm::Connect(tpm_port_);
    for (Bytes command; tpm >= 0 && !stop_ && ReadMessage(client, &command);) {
      Bytes response;
      if (send(tpm, command.data(), command.size(), MSG_NOSIGNAL) !=
              static_cast<ssize_t>(command.size()) ||
          !ReadMessage(tpm, &response)) {
        break;
      }
      if (Swtpm::Be32(command, 6) == kGetCapability) Spoil(&response);
      if (stop_) break;
      (void)send(client, response.data(), response.size(), MSG_NOSIGNAL);
    }
    if (tpm >= 0) close(tpm);
    close(client);
  }

  void Spoil(Bytes* response) {
    switch (fault_) {
      case Fault::kLate:
        for (int i = 0; i < 120 && !stop_; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        break;
      case Fault::kMalformed:
        // A successful answer whose capability data stops after 3 bytes.
        *response = {0x80, 0x01, 0, 0, 0, 13, 0, 0, 0, 0, 0x00, 0x00, 0x00};
        break;
      case Fault::kTpm12:
        *response = {0x00, 0xC4, 0, 0, 0, 10, 0, 0, 0, 0x1E};
        break;
    }
  }

  using Bytes = Swtpm::Bytes;

  // One TPM message: its 10-byte header, then as many bytes as it says.
  static bool ReadMessage(int fd, Bytes* message) {
    message->assign(10, 0);
    if (!ReadFully(fd, message->data(), 10)) return false;
    const uint32_t size = Swtpm::Be32(*message, 2);
    if (size < 10 || size > 65536) return false;
    message->resize(size);
    return ReadFully(fd, message->data() + 10, size - 10);
  }

  static bool ReadFully(int fd, uint8_t* data, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = read(fd, data + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void Close() {
    for (int& fd : listening_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  const uint16_t tpm_port_;
  const Fault fault_;
  uint16_t port_ = 0;
  int listening_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};
