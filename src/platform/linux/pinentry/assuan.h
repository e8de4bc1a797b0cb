// The lines of the Assuan protocol that pinentry speaks
// (https://www.gnupg.org/documentation/manuals/assuan/): what a server's
// line says, and a client's command line. Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/base/secret.h"

namespace ardo {

// The longest line, without its line feed.
constexpr size_t kAssuanMaxLine = 1000;

enum class AssuanKind {
  kOk,         // "OK[ text]"
  kError,      // "ERR <decimal value>[ text]"
  kData,       // "D <bytes, with %, CR and LF as %XX>"
  kStatus,     // "S[ keyword[ text]]"
  kInquire,    // "INQUIRE keyword[ text]"
  kComment,    // "#text"
  kNotAssuan,  // anything else, also a line too long or a broken escape
};

struct AssuanLine {
  AssuanKind kind = AssuanKind::kNotAssuan;
  uint32_t error = 0;        // kError: the value (libgpg-error's source and code)
  std::string_view keyword;  // kStatus, kInquire: the first word
  std::string_view text;     // what follows the verb, the value or the keyword
  SecretBytes data;          // kData: the bytes, unescaped (a PIN, for GETPIN)
};

// One line as the server sent it, without its line feed (a CR before it is
// dropped). `keyword` and `text` point into `line`; `data` is a copy, since
// unescaping changes the bytes.
[[nodiscard]] AssuanLine ParseAssuanLine(const uint8_t* line, size_t size);

// The PIN of pinentry's "INQUIRE QUALITY <PIN>", which pinentry writes as a
// form does: a space as '+', '+', '%' and control characters as %XX
// (pinentry.c, copy_and_escape). False for a broken escape.
[[nodiscard]] bool DecodeInquiredPin(std::string_view text, SecretBytes* pin);

// "VERB text" with the text percent-escaped as Assuan requires, cut at a
// character boundary (and ended with "...") to fit one Assuan line.
std::string SerializeAssuanCommand(const char* verb, const std::string& text);

}  // namespace ardo
