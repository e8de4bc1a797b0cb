// Shared pieces of the handler tests: a fresh fake per test and the call
// lines that every command starts with.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake/fake_cng.h"
#include "support/capture.h"

using Calls = std::vector<std::string>;

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetFake(); }
};

inline const std::string kOpenPlatform =
    "OpenStorageProvider(Microsoft Platform Crypto Provider, 0x0)";
inline const std::string kOpenSoftware =
    "OpenStorageProvider(Microsoft Software Key Storage Provider, 0x0)";

// OpenKey of the attestation key on the given provider role.
inline std::string OpenKeyOn(const std::string& provider) {
  return "OpenKey(" + provider + ", ardo-cli-attestation, 0x0, 0x0)";
}

// The handler's result line on standard output, as the call log shows it.
inline std::string OutLine(const std::string& bytes) {
  return LoggedLine(OutputStream::kOut, bytes);
}

// Stands in an expected call log where the result line goes; ExpectRun
// puts the logged form of its expected line there.
inline const std::string kResultLine = "(the result line)";

// Runs a handler and checks its one line, its exit code, a silent standard
// error and the platform calls it made with the line among them, in order.
inline void ExpectRun(const std::function<int()>& handler, int exit_code, const std::string& out,
                      Calls calls) {
  for (auto& call : calls) {
    if (call == kResultLine) call = OutLine(out);
  }
  const Captured result = Capture(handler);
  EXPECT_EQ(result.result, exit_code);
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Fake().calls, calls);
}

inline Calls Join(std::initializer_list<Calls> parts) {
  Calls out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
