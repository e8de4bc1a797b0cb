#include "encoding/byte_cursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace std::string_literals;

// One read, with what it took as a number: the value, or the size of the
// bytes it handed out.
using Read = std::function<bool(ByteCursor*, uint64_t*)>;

const Read kByte = [](ByteCursor* in, uint64_t* got) {
  uint8_t v = 0;
  const bool ok = in->ReadByte(&v);
  *got = v;
  return ok;
};
const Read kU16 = [](ByteCursor* in, uint64_t* got) {
  uint16_t v = 0;
  const bool ok = in->ReadU16(&v);
  *got = v;
  return ok;
};
const Read kU32 = [](ByteCursor* in, uint64_t* got) {
  uint32_t v = 0;
  const bool ok = in->ReadU32(&v);
  *got = v;
  return ok;
};
Read BigEndian(size_t length) {
  return [length](ByteCursor* in, uint64_t* got) { return in->ReadBigEndian(length, got); };
}
const Read kPrefixed = [](ByteCursor* in, uint64_t* got) {
  ByteCursor out;
  const bool ok = in->ReadU16LengthPrefixed(&out);
  *got = out.size();
  return ok;
};
const Read kLine = [](ByteCursor* in, uint64_t* got) {
  ByteCursor out;
  const bool ok = in->ReadUntil('\n', &out);
  *got = out.size();
  return ok;
};
const Read kSkipSpace = [](ByteCursor* in, uint64_t* got) {
  *got = 0;
  return in->SkipByte(' ');
};

TEST(ByteCursorTest, ReadsCheckBeforeTheyTakeAndFailuresTakeNothing) {
  const struct {
    const char* trace;
    std::string input;
    Read read;
    bool ok;
    uint64_t value;  // on success
    size_t left;     // on success; a failure leaves the whole input
  } cases[] = {
      {"byte", "\x81z", kByte, true, 0x81, 1},
      {"byte, empty", "", kByte, false, 0, 0},
      {"u16", "\x12\x34z", kU16, true, 0x1234, 1},
      {"u16, one byte", "\x12", kU16, false, 0, 0},
      {"u32", "\xde\xad\xbe\xef", kU32, true, 0xdeadbeef, 0},
      {"u32, three bytes", "\xde\xad\xbe", kU32, false, 0, 0},
      {"big-endian 0 bytes", "ab", BigEndian(0), true, 0, 2},
      {"big-endian 8 bytes", "\x01\x02\x03\x04\x05\x06\x07\x08", BigEndian(8), true,
       0x0102030405060708, 0},
      {"big-endian 9 bytes", std::string(9, '\x01'), BigEndian(9), false, 0, 0},
      {"prefixed", "\x00\x02xyz"s, kPrefixed, true, 2, 1},
      {"prefixed, empty", "\x00\x00"s, kPrefixed, true, 0, 0},
      // The length is there but not its bytes: the length is not taken either.
      {"prefixed, short", "\x00\x03xy"s, kPrefixed, false, 0, 0},
      {"prefixed, no length", "\x00"s, kPrefixed, false, 0, 0},
      {"line", "ab\ncd", kLine, true, 2, 2},
      {"line, empty", "\n", kLine, true, 0, 0},
      {"line, no delimiter", "abc", kLine, false, 0, 0},
      {"line, nothing", "", kLine, false, 0, 0},
      {"line, a NUL is a byte", "a\0b\n"s, kLine, true, 3, 0},
      {"skip byte", " x", kSkipSpace, true, 0, 1},
      {"skip other byte", "x ", kSkipSpace, false, 0, 0},
      {"skip byte, empty", "", kSkipSpace, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    ByteCursor in = ByteCursor::Of(c.input);
    uint64_t value = 0;
    ASSERT_EQ(c.read(&in, &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(in.size(), c.left);
      EXPECT_EQ(in.data(),
                reinterpret_cast<const uint8_t*>(c.input.data()) + c.input.size() - c.left);
    } else {
      EXPECT_EQ(in.data(), reinterpret_cast<const uint8_t*>(c.input.data()));
      EXPECT_EQ(in.size(), c.input.size());
    }
  }
}

TEST(ByteCursorTest, HandsOutViewsIntoTheInput) {
  const std::string input = "\x00\x03key\x00\x00\x00\x01rest of line\ntail"s;
  ByteCursor in = ByteCursor::Of(input);
  ByteCursor name, line, piece;
  uint32_t kind = 0;
  ASSERT_TRUE(in.ReadU16LengthPrefixed(&name) && in.ReadU32(&kind) && in.ReadBytes(4, &piece) &&
              in.ReadUntil('\n', &line));
  EXPECT_TRUE(name.Equals("key"));
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(piece.AsText(), "rest");
  EXPECT_EQ(line.AsText(), " of line");
  EXPECT_EQ(in.AsText(), "tail");
  EXPECT_EQ(in.AsText().data(), input.data() + input.size() - 4);
  EXPECT_FALSE(in.Equals("tai"));
  EXPECT_FALSE(in.Skip(5));
  EXPECT_TRUE(in.Skip(4) && in.AtEnd());
}

}  // namespace
