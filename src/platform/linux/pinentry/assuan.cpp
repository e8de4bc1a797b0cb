#include "platform/linux/pinentry/assuan.h"

#include <algorithm>
#include <vector>

#include "encoding/byte_cursor.h"
#include "platform/linux/base/text.h"

namespace ardo {
namespace {

bool StartsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

// The verb alone, or the verb and a space: what follows is the rest.
bool TakeVerb(std::string_view line, std::string_view verb, std::string_view* rest) {
  if (!StartsWith(line, verb)) return false;
  if (line.size() == verb.size()) {
    *rest = line.substr(line.size());
    return true;
  }
  if (line[verb.size()] != ' ') return false;
  *rest = line.substr(verb.size() + 1);
  return true;
}

// "keyword[ text]"
void SplitKeyword(std::string_view rest, AssuanLine* parsed) {
  const size_t space = rest.find(' ');
  parsed->keyword = rest.substr(0, space);
  parsed->text =
      space == std::string_view::npos ? rest.substr(rest.size()) : rest.substr(space + 1);
}

// "<decimal value>[ text]", the value at most 2^32 - 1.
bool ParseError(std::string_view rest, AssuanLine* parsed) {
  ByteCursor in = ByteCursor::Of(rest);
  uint64_t value = 0;
  uint8_t digit = 0;
  size_t digits = 0;
  for (; in.Peek(&digit) && digit >= '0' && digit <= '9'; ++digits) {
    value = value * 10 + static_cast<uint64_t>(digit - '0');
    if (value > UINT32_MAX || !in.Skip(1)) return false;
  }
  if (digits == 0 || (!in.AtEnd() && !in.SkipByte(' '))) return false;
  parsed->error = static_cast<uint32_t>(value);
  parsed->text = in.AsText();
  return true;
}

// %XX escapes undone (either case of hex digit); false for a broken one.
bool Unescape(std::string_view escaped, SecretBytes* data) {
  ByteCursor in = ByteCursor::Of(escaped);
  data->reserve(escaped.size());
  uint8_t byte = 0;
  while (in.ReadByte(&byte)) {
    if (byte == '%') {
      ByteCursor hex;
      if (!in.ReadBytes(2, &hex)) return false;
      const int high = AnyHexDigitValue(static_cast<char>(hex.data()[0]));
      const int low = AnyHexDigitValue(static_cast<char>(hex.data()[1]));
      if (high < 0 || low < 0) return false;
      byte = static_cast<uint8_t>(high << 4 | low);
    }
    data->push_back(byte);
  }
  return true;
}

AssuanKind Classify(std::string_view line, AssuanLine* parsed) {
  std::string_view rest;
  // Verbs are upper case: "ok" or "Err" is no answer.
  if (TakeVerb(line, "OK", &rest)) {
    parsed->text = rest;
    return AssuanKind::kOk;
  }
  if (StartsWith(line, "ERR ")) {
    return ParseError(line.substr(4), parsed) ? AssuanKind::kError : AssuanKind::kNotAssuan;
  }
  // A bare "D" carries no data; "D " carries an empty piece.
  if (StartsWith(line, "D ")) {
    return Unescape(line.substr(2), &parsed->data) ? AssuanKind::kData : AssuanKind::kNotAssuan;
  }
  if (TakeVerb(line, "S", &rest)) {
    SplitKeyword(rest, parsed);
    return AssuanKind::kStatus;
  }
  if (StartsWith(line, "INQUIRE ")) {
    SplitKeyword(line.substr(8), parsed);
    return AssuanKind::kInquire;
  }
  if (StartsWith(line, "#")) {
    parsed->text = line.substr(1);
    return AssuanKind::kComment;
  }
  return AssuanKind::kNotAssuan;
}

}  // namespace

AssuanLine ParseAssuanLine(const uint8_t* line, size_t size) {
  AssuanLine parsed;
  // The limit counts every byte before the line feed, a CR too.
  if (size > kAssuanMaxLine) return parsed;
  std::string_view text(reinterpret_cast<const char*>(line), size);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  parsed.kind = Classify(text, &parsed);
  if (parsed.kind == AssuanKind::kNotAssuan) {
    // Nothing half-parsed is handed on.
    AssuanLine none;
    return none;
  }
  return parsed;
}

bool DecodeInquiredPin(std::string_view text, SecretBytes* pin) {
  SecretBytes spaced(text.begin(), text.end());
  std::replace(spaced.begin(), spaced.end(), static_cast<uint8_t>('+'), static_cast<uint8_t>(' '));
  return Unescape(std::string_view(reinterpret_cast<const char*>(spaced.data()), spaced.size()),
                  pin);
}

std::string SerializeAssuanCommand(const char* verb, const std::string& text) {
  // Assuan requires '%', CR and LF to be escaped; the other control
  // characters are escaped as well, so that the line holds printable text only.
  auto escape = [](unsigned char c) {
    std::string out(1, static_cast<char>(c));
    if (c >= 0x20 && c != 0x7F && c != '%') return out;
    out = "%";
    AppendHex(&out, c, 2, HexCase::kUpper);
    return out;
  };
  std::string escaped;
  std::vector<size_t> boundaries;  // where each character's escaped form starts
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) boundaries.push_back(escaped.size());
    escaped += escape(static_cast<unsigned char>(c));
  }
  std::string line = std::string(verb) + ' ';
  if (line.size() + escaped.size() <= kAssuanMaxLine) return line + escaped;
  static const char kMore[] = "...";
  const size_t room = kAssuanMaxLine - line.size() - (sizeof kMore - 1);
  size_t cut = 0;
  for (const size_t boundary : boundaries) {
    if (boundary > room) break;
    cut = boundary;
  }
  return line + escaped.substr(0, cut) + kMore;
}

}  // namespace ardo
