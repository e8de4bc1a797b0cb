// The TPM commands in a capture of tpm2-tss's pcap TCTI, which records every
// command and response in both directions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// The commands sent to the TPM, in order, from a capture of tpm2-tss's pcap
// TCTI: a pcapng file whose enhanced packet blocks (type 6) each hold an IPv4
// packet, TCP inside, one TPM command or response as its payload. The ports
// are the TCTI's own invention; the first packet is a command, so its
// destination stands for the TPM.
inline std::vector<std::string> CommandsSent(const std::string& capture) {
  int tpm_port = -1;
  auto u32 = [&](size_t at, bool big) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<uint8_t>(capture[at + (big ? i : 3 - i)]);
      v = v << 8 | byte;
    }
    return v;
  };
  std::vector<std::string> commands;
  for (size_t at = 0; at + 12 <= capture.size();) {
    const uint32_t type = u32(at, false), length = u32(at + 4, false);
    if (length < 12 || at + length > capture.size()) break;
    if (type == 6 && length >= 28) {
      const size_t packet = at + 28;
      const size_t ip_header = (static_cast<uint8_t>(capture[packet]) & 0x0F) * 4u;
      const size_t tcp = packet + ip_header;
      const size_t payload = tcp + (static_cast<uint8_t>(capture[tcp + 12]) >> 4) * 4u;
      const uint16_t destination = static_cast<uint16_t>(
          static_cast<uint8_t>(capture[tcp + 2]) << 8 | static_cast<uint8_t>(capture[tcp + 3]));
      if (tpm_port < 0) tpm_port = destination;
      if (destination == tpm_port && payload + 10 <= at + length) {
        commands.push_back(capture.substr(payload, at + length - payload));
      }
    }
    at += length;
  }
  return commands;
}

// A command's code: after its tag and size.
inline uint32_t CommandCode(const std::string& command) {
  uint32_t code = 0;
  for (size_t i = 6; i < 10; ++i) code = code << 8 | static_cast<uint8_t>(command[i]);
  return code;
}

inline int CountCommands(const std::vector<std::string>& commands, uint32_t code) {
  return static_cast<int>(
      std::count_if(commands.begin(), commands.end(),
                    [&](const std::string& c) { return CommandCode(c) == code; }));
}
