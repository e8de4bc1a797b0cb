#include "encoding/der.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Repeat(std::initializer_list<uint8_t> head, uint8_t fill, size_t total) {
  Bytes out(head);
  out.resize(total, fill);
  return out;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes Integer(const Bytes& magnitude) {
  return DerEncodeInteger(magnitude.data(), static_cast<int32_t>(magnitude.size()));
}

TEST(DerEncodeIntegerTest, EncodesMinimalPositiveIntegers) {
  const struct {
    std::string trace;
    Bytes input;
    Bytes expected;
  } cases[] = {
      {"high bit set gets a 00 prefix", Repeat({0x8A}, 0x11, 32),
       Concat({0x02, 0x21, 0x00, 0x8A}, Bytes(31, 0x11))},
      {"high bit clear", Repeat({0x7F}, 0x44, 32), Concat({0x02, 0x20, 0x7F}, Bytes(31, 0x44))},
      {"leading zeros dropped", Repeat({0x00, 0x00, 0x7F}, 0x22, 32),
       Concat({0x02, 0x1E, 0x7F}, Bytes(29, 0x22))},
      {"a dropped zero comes back for a high bit", Repeat({0x00, 0x80}, 0x33, 32),
       Concat({0x02, 0x20, 0x00, 0x80}, Bytes(30, 0x33))},
      {"zero is one zero byte", Bytes(32, 0x00), {0x02, 0x01, 0x00}},
      {"one", Concat(Bytes(31, 0x00), {0x01}), {0x02, 0x01, 0x01}},
      {"255 needs a 00 prefix", Concat(Bytes(31, 0x00), {0xFF}), {0x02, 0x02, 0x00, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(Integer(c.input), c.expected);
  }
}

TEST(DerEncodeSignatureTest, WrapsBothHalvesInASequence) {
  const Bytes r_high = Repeat({0x8A}, 0x11, 32);
  const Bytes s_low = Repeat({0x7F}, 0x44, 32);
  const struct {
    std::string trace;
    Bytes r, s;
    Bytes expected_prefix;
    size_t expected_size;
  } cases[] = {
      {"r high, s low", r_high, s_low, {0x30, 0x45, 0x02, 0x21, 0x00, 0x8A}, 71},
      {"both high", Bytes(32, 0x80), Bytes(32, 0xFF), {0x30, 0x46}, 72},
      {"both low", Bytes(32, 0x01), Bytes(32, 0x7F), {0x30, 0x44}, 70},
      {"short halves",
       Repeat({0x00, 0x00, 0x7F}, 0x22, 32),
       Repeat({0x00, 0x80}, 0x33, 32),
       {0x30, 0x42, 0x02, 0x1E, 0x7F},
       68},
      {"zero", Bytes(32, 0), Bytes(32, 0), {0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const Bytes raw = Concat(c.r, c.s);
    const Bytes der = DerEncodeSignature(raw.data(), static_cast<uint32_t>(raw.size()));
    ASSERT_EQ(der.size(), c.expected_size);
    EXPECT_EQ(Bytes(der.begin(), der.begin() + c.expected_prefix.size()), c.expected_prefix);
    EXPECT_EQ(der, Concat(Bytes{0x30, static_cast<uint8_t>(der.size() - 2)},
                          Concat(Integer(c.r), Integer(c.s))));
  }
}

TEST(DerEncodeSignatureTest, RefusesAnyLengthButSixtyFour) {
  const Bytes raw(128, 0x42);
  for (uint32_t length : {0u, 1u, 32u, 63u, 65u, 128u}) {
    SCOPED_TRACE(length);
    EXPECT_TRUE(DerEncodeSignature(raw.data(), length).empty());
  }
}

TEST(DerEncodeSignatureTest, OpenSslReadsTheSameNumbersAndReencodesIdentically) {
  std::mt19937 random(64);
  for (int round = 0; round < 3000; ++round) {
    Bytes raw(64);
    for (auto& b : raw) b = static_cast<uint8_t>(random());
    // Leading zero bytes and high bits in every combination.
    const int shape = round % 6;
    if (shape == 1) raw[0] = 0;
    if (shape == 2) raw[32] = raw[33] = 0;
    if (shape == 3) raw[0] |= 0x80, raw[32] &= 0x7F;
    if (shape == 4) std::fill(raw.begin(), raw.begin() + 31, 0);
    const Bytes der = DerEncodeSignature(raw.data(), 64);

    const uint8_t* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(sig, nullptr);
    ASSERT_EQ(p, der.data() + der.size());
    Bytes r(32), s(32);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), r.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), s.data(), 32);
    EXPECT_EQ(Concat(r, s), raw);

    uint8_t* reencoded = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &reencoded);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Bytes(reencoded, reencoded + n), der);
    OPENSSL_free(reencoded);
    ECDSA_SIG_free(sig);
  }
}

}  // namespace
