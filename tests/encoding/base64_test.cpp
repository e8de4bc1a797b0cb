#include "encoding/base64.h"

#include <gtest/gtest.h>
// OpenSSL, the oracle of the round trips below, is at hand in the Linux
// build only (ARDO_TEST_OPENSSL).
#ifdef ARDO_TEST_OPENSSL
#include <openssl/evp.h>
#endif

#include <random>
#include <string>
#include <vector>

namespace {

std::string Encode(const std::vector<uint8_t>& bytes) {
  return Base64Encode(bytes.data(), bytes.size());
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Base64EncodeTest, MatchesRfc4648Vectors) {
  const struct {
    std::vector<uint8_t> input;
    std::string expected;
  } cases[] = {
      {{}, ""},
      {Bytes("f"), "Zg=="},
      {Bytes("fo"), "Zm8="},
      {Bytes("foo"), "Zm9v"},
      {Bytes("foob"), "Zm9vYg=="},
      {Bytes("fooba"), "Zm9vYmE="},
      {Bytes("foobar"), "Zm9vYmFy"},
      {Bytes("a"), "YQ=="},
      {Bytes("abcd"), "YWJjZA=="},
      // High bytes are not sign-extended; 62 and 63 are "+" and "/".
      {{0xFB, 0xFF}, "+/8="},
      {{0xFF, 0xFF, 0xFF}, "////"},
      {{0x00}, "AA=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Encode(c.input), c.expected);
  }
}

TEST(Base64EncodeTest, LengthAndPaddingFollowInputLength) {
  // 91 bytes (a public key) and 70..72 bytes (DER signatures).
  const struct {
    size_t length;
    size_t text_length;
    std::string ending;
  } cases[] = {{91, 124, "=="}, {70, 96, "=="}, {71, 96, "="}, {72, 96, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text = Encode(std::vector<uint8_t>(c.length, 0x5A));
    EXPECT_EQ(text.size(), c.text_length);
    const size_t pads = text.size() - text.find_last_not_of('=') - 1;
    EXPECT_EQ(pads, c.ending.size());
  }
}

#ifdef ARDO_TEST_OPENSSL
TEST(Base64EncodeTest, OpenSslDecodesRandomInputsBackToThemselves) {
  std::mt19937 random(20261213);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> input(random() % 300);
    for (auto& b : input) b = static_cast<uint8_t>(random());
    const std::string text = Encode(input);
    ASSERT_EQ(text.size(), (input.size() + 2) / 3 * 4);

    std::vector<uint8_t> decoded(text.size());
    const int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const uint8_t*>(text.data()),
                                  static_cast<int>(text.size()));
    ASSERT_GE(n, 0) << text;
    // EVP_DecodeBlock keeps the zero bytes that padding stands for.
    const size_t pads = text.empty() ? 0 : text.size() - text.find_last_not_of('=') - 1;
    decoded.resize(static_cast<size_t>(n) - pads);
    ASSERT_EQ(decoded, input) << text;
  }
}
#endif

// Decodes into a buffer sized as a caller with its own container sizes it.
bool Decode(const std::string& text, std::vector<uint8_t>* out) {
  out->assign(Base64DecodedMaxSize(text.size()), 0xEE);
  size_t written = 0;
  const bool ok = Base64Decode(text.data(), text.size(), out->data(), out->size(), &written);
  out->resize(written);
  return ok;
}

TEST(Base64DecodeTest, AcceptsOnlyStrictPaddedBase64) {
  const struct {
    std::string text;
    bool accepted;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"", true, {}},
      {"Zg==", true, Bytes("f")},
      {"Zm8=", true, Bytes("fo")},
      {"Zm9vYmFy", true, Bytes("foobar")},
      {"+/8=", true, {0xFB, 0xFF}},
      {"AA==", true, {0x00}},
      {"Zg", false, {}},        // no padding
      {"Zg=", false, {}},       // short group
      {"Zh==", false, {}},      // unused bits not zero
      {"Zm9=", false, {}},      // unused bits not zero
      {"Zg==Zg==", false, {}},  // padding before the end
      {"Z===", false, {}},      // three pads
      {"Z=g=", false, {}},      // a pad inside a group
      {"Zm9v\n", false, {}},    // white space
      {"Zm 9", false, {}},      // white space
      {"-_8=", false, {}},      // the URL alphabet
      {std::string("Zg=\0", 4), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> out;
    EXPECT_EQ(Decode(c.text, &out), c.accepted);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(Base64DecodeTest, RefusesABufferTooSmallForTheText) {
  uint8_t out[2];
  size_t written = 99;
  EXPECT_FALSE(Base64Decode("Zm9v", 4, out, sizeof out, &written));
  EXPECT_EQ(written, 0u);
}

#ifdef ARDO_TEST_OPENSSL
TEST(Base64DecodeTest, ReadsBackWhatOpenSslEncodes) {
  std::mt19937 random(4648);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> input(random() % 300);
    for (auto& b : input) b = static_cast<uint8_t>(random());
    std::string text(input.size() / 3 * 4 + 8, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<uint8_t*>(&text[0]), input.data(),
                                  static_cast<int>(input.size()));
    text.resize(static_cast<size_t>(n));
    std::vector<uint8_t> out;
    ASSERT_TRUE(Decode(text, &out)) << text;
    ASSERT_EQ(out, input) << text;
  }
}
#endif

}  // namespace
