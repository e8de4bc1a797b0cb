// The check of a stored public key against the curve (a sealed key's
// `public-key` line), which works with GMP alone.
#include "platform/linux/software/key_pair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardo {
namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// P-256's base point G (SEC 2, section 2.4.2), and the point with x = 5,
// which is on the curve too.
constexpr char kGx[] = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
constexpr char kGy[] = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
constexpr char kFive[] = "0000000000000000000000000000000000000000000000000000000000000005";
constexpr char kFiveY[] = "459243b9aa581806fe913bce99817ade11ca503c64d9a3c533415c083248fbcc";
// p + 5: the same x modulo p, but no coordinate.
constexpr char kFivePlusP[] = "ffffffff00000001000000000000000000000001000000000000000000000004";
// p - Gy: G's negation, -G.
constexpr char kMinusGy[] = "b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a";

TEST(OnCurveTest, TakesPointsOfTheCurveOnly) {
  const struct {
    const char* what;
    std::string x, y;
    bool on_curve;
  } cases[] = {
      {"G", kGx, kGy, true},
      {"-G", kGx, kMinusGy, true},
      {"x = 5", kFive, kFiveY, true},
      {"G with y + 1", kGx, std::string(kGy, 63) + "6", false},
      {"G with x and y swapped", kGy, kGx, false},
      {"x = 5 + p, y as for 5", kFivePlusP, kFiveY, false},
      {"the origin", std::string(64, '0'), std::string(64, '0'), false},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> xy = FromHex(c.x + c.y);
    ASSERT_EQ(xy.size(), 64u) << c.what;
    EXPECT_EQ(OnCurve(xy.data()), c.on_curve) << c.what;
  }
}

}  // namespace
}  // namespace ardo
