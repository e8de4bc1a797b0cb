#include "platform/linux/dialog/assuan_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/linux/dialog/assuan.h"

namespace ardo {

SECURITY_STATUS AssuanConnection::Transact(const std::string& command, AssuanDeadline deadline,
                                           AssuanAnswer* answer,
                                           const PinQualityEstimate* quality) {
  data_allowed_ = command == "GETPIN";
  quality_ = data_allowed_ ? quality : nullptr;
  const SECURITY_STATUS status = Send(command + '\n', deadline);
  if (status != ERROR_SUCCESS) return status;
  const SECURITY_STATUS result = Await(deadline, answer);
  quality_ = nullptr;
  return result;
}

SECURITY_STATUS AssuanConnection::Send(const std::string& text, AssuanDeadline deadline) {
  for (size_t sent = 0; sent < text.size();) {
    const SECURITY_STATUS status = WaitFor(POLLOUT, deadline);
    if (status != ERROR_SUCCESS) return status;
    const ssize_t n =
        send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
    } else if (errno != EINTR && errno != EAGAIN) {
      return errno == EPIPE || errno == ECONNRESET ? kConnectionLost : StatusFromErrno(errno);
    }
  }
  return ERROR_SUCCESS;
}

SECURITY_STATUS AssuanConnection::AnswerInquiry(std::string_view keyword, std::string_view text,
                                                AssuanDeadline deadline) {
  if (keyword != "QUALITY" || quality_ == nullptr) return Send("CAN\n", deadline);
  SecretBytes typed;
  if (!DecodeInquiredPin(text, &typed)) return kGarbled;
  const int quality = std::clamp((*quality_)(typed), -100, 100);
  return Send("D " + std::to_string(quality) + "\nEND\n", deadline);
}

SECURITY_STATUS AssuanConnection::Await(AssuanDeadline deadline, AssuanAnswer* answer) {
  answer->ok = false;
  answer->error = 0;
  answer->data.clear();
  answer->repeated = false;
  for (;;) {
    SecretBytes line;
    const SECURITY_STATUS status = ReadLine(deadline, &line);
    if (status != ERROR_SUCCESS) return status;
    const AssuanLine parsed = ParseAssuanLine(line.data(), line.size());
    switch (parsed.kind) {
      case AssuanKind::kOk:
        answer->ok = true;
        return ERROR_SUCCESS;
      case AssuanKind::kError:
        answer->data.clear();
        answer->error = parsed.error;
        return ERROR_SUCCESS;
      case AssuanKind::kData:
        // Only GETPIN sends data, and never more than fits a few lines.
        if (!data_allowed_) return kGarbled;
        answer->data.insert(answer->data.end(), parsed.data.begin(), parsed.data.end());
        if (answer->data.size() > kAssuanMaxLine) return kGarbled;
        continue;
      case AssuanKind::kStatus:
        // Other status lines, and comments, carry nothing that is needed here.
        if (parsed.keyword == "PIN_REPEATED") answer->repeated = true;
        continue;
      case AssuanKind::kComment:
        continue;
      case AssuanKind::kInquire: {
        // Only while the PIN is typed: the quality bar.
        if (!data_allowed_) return kGarbled;
        const SECURITY_STATUS inquired = AnswerInquiry(parsed.keyword, parsed.text, deadline);
        if (inquired != ERROR_SUCCESS) return inquired;
        continue;
      }
      case AssuanKind::kNotAssuan:
        return kGarbled;
    }
    return kGarbled;
  }
}

SECURITY_STATUS AssuanConnection::WaitFor(short events, AssuanDeadline deadline) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - AssuanClock::now());
      if (left.count() <= 0) return kTimedOut;
      timeout_ms = static_cast<int>(left.count());
    }
    pollfd entries[2] = {{fd_, events, 0}, {interrupt_fd_, POLLIN, 0}};
    const int ready = poll(entries, interrupt_fd_ >= 0 ? 2 : 1, timeout_ms);
    if (ready > 0 && entries[1].revents != 0) return NTE_USER_CANCELLED;
    if (ready > 0) return ERROR_SUCCESS;  // readable, writable, or hung up: the next call tells
    if (ready == 0) return kTimedOut;
    if (errno != EINTR) return StatusFromErrno(errno);
  }
}

SECURITY_STATUS AssuanConnection::ReadLine(AssuanDeadline deadline, SecretBytes* line) {
  for (;;) {
    const auto end = std::find(pending_.begin(), pending_.end(), '\n');
    if (end != pending_.end()) {
      line->assign(pending_.begin(), end);
      // Shifting the rest down leaves only bytes that the vector still
      // owns, and wipes when it frees them.
      pending_.erase(pending_.begin(), end + 1);
      return ERROR_SUCCESS;
    }
    if (pending_.size() > kAssuanMaxLine) return kGarbled;
    const SECURITY_STATUS status = WaitFor(POLLIN, deadline);
    if (status != ERROR_SUCCESS) return status;
    uint8_t buffer[2048];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      // The vector's allocator wipes every block it gives back, also the
      // old one when it grows.
      pending_.insert(pending_.end(), buffer, buffer + n);
      Wipe(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return kConnectionLost;
    } else if (errno != EINTR && errno != EAGAIN) {
      return errno == ECONNRESET ? kConnectionLost : StatusFromErrno(errno);
    }
  }
}

}  // namespace ardo
