// The Assuan line classifier on any bytes, as pinentry might send them: it
// reads only the line, hands back no more than the line held, and the data of
// a D line, escaped again (by SerializeAssuanCommand, which writes our commands, and
// by the minimal escape of %, CR and LF that Assuan requires), classifies as
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/pinentry/assuan.h"

namespace {

using ardo::AssuanKind;
using ardo::AssuanLine;
using ardo::ParseAssuanLine;

AssuanLine Classify(const std::string& line) {
  return ParseAssuanLine(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

bool Inside(std::string_view part, const uint8_t* data, size_t size) {
  if (part.empty()) return true;
  const auto* begin = reinterpret_cast<const uint8_t*>(part.data());
  return begin >= data && begin + part.size() <= data + size;
}

std::string MinimalEscape(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

void CheckDataRoundTrip(const std::string& payload) {
  const std::string minimal = "D " + MinimalEscape(payload);
  const AssuanLine again = Classify(minimal);
  if (minimal.size() <= ardo::kAssuanMaxLine) {
    if (again.kind != AssuanKind::kData ||
        std::string(again.data.begin(), again.data.end()) != payload) {
      abort();
    }
  } else if (again.kind != AssuanKind::kNotAssuan) {
    abort();
  }

  // SerializeAssuanCommand always writes a line that fits; one that had to be cut
  // holds a prefix of the text and "...".
  const std::string command = ardo::SerializeAssuanCommand("D", payload);
  const AssuanLine ours = Classify(command);
  if (command.size() > ardo::kAssuanMaxLine || ours.kind != AssuanKind::kData) abort();
  const std::string decoded(ours.data.begin(), ours.data.end());
  if (decoded == payload) return;
  if (decoded.size() < 3 || decoded.compare(decoded.size() - 3, 3, "...") != 0) abort();
  const size_t kept = decoded.size() - 3;
  if (kept >= payload.size() || payload.compare(0, kept, decoded, 0, kept) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libFuzzer's buffer is exactly `size` bytes: AddressSanitizer stops a read past it.
  const AssuanLine parsed = ParseAssuanLine(data, size);
  if (!Inside(parsed.keyword, data, size) || !Inside(parsed.text, data, size)) abort();
  if (parsed.keyword.size() + parsed.text.size() + parsed.data.size() > size) abort();
  if (size > ardo::kAssuanMaxLine && parsed.kind != AssuanKind::kNotAssuan) abort();
  if (parsed.kind == AssuanKind::kNotAssuan && (parsed.error != 0 || !parsed.keyword.empty() ||
                                                !parsed.text.empty() || !parsed.data.empty())) {
    abort();
  }
  if (parsed.kind != AssuanKind::kData && !parsed.data.empty()) abort();
  if (parsed.kind == AssuanKind::kData) {
    CheckDataRoundTrip(std::string(parsed.data.begin(), parsed.data.end()));
  }
  return 0;
}
