#include "commands/commands.h"
#include "support/handler_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kOpenHash = "BCryptOpenAlgorithmProvider(SHA256, null, 0x0)";
const std::string kCloseHash = "BCryptCloseAlgorithmProvider(0x0)";
const std::string kSizeQuery = "SignHash(key, null, 32, null, 0, 0x0)";
const std::string kSign = "SignHash(key, null, 32, buffer, 64, 0x0)";
const Calls kOpen = {kOpenPlatform, kOpenSoftware, OpenKeyOn("software")};
const Calls kRelease = {"FreeObject(key)", "FreeObject(software)"};

std::string HashCall(size_t size) {
  return "BCryptHash(null, 0, " + std::to_string(size) + ", 32)";
}

class SignTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    Fake().signature = Bytes(64, 0x42);
  }
};

TEST_F(SignTest, HashesTheChallengeSignsAndPrintsDer) {
  const Captured result = Capture([] { return CmdSign("abc", "reason"); });
  EXPECT_EQ(result.result, 0);
  // 30 44 02 20 42.. 02 20 42..: 70 bytes, 96 base64 characters.
  EXPECT_EQ(result.out.size(), 3 + 96 + 2u);
  EXPECT_EQ(result.out.substr(0, 11), "OK:MEQCIEJC");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Fake().calls,
            Join({kOpen,
                  {kOpenHash, HashCall(3), kCloseHash, kSizeQuery, kSign, OutLine(result.out)},
                  kRelease}));
  EXPECT_EQ(Fake().hashed, (Bytes{'a', 'b', 'c'}));
  // What is signed is the digest BCryptHash wrote, into a zeroed buffer.
  Bytes digest(32);
  for (size_t i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(0xD0 + i);
  EXPECT_EQ(Fake().signed_digest, digest);
  EXPECT_TRUE(Fake().sign_buffer_was_zeroed);
}

TEST_F(SignTest, FailureLinesAndReleases) {
  const Calls hashed = {kOpenHash, HashCall(3), kCloseHash};
  // clang-format off
  const struct {
    const char* trace;
    SECURITY_STATUS software = ERROR_SUCCESS, open_key = ERROR_SUCCESS;
    NTSTATUS hash_open = STATUS_SUCCESS, hash = STATUS_SUCCESS;
    SECURITY_STATUS size_status = ERROR_SUCCESS;
    DWORD size = 64;
    SECURITY_STATUS sign_status = ERROR_SUCCESS;
    DWORD written = 64;
    std::string out;
    Calls calls;
  } cases[] = {
      {"no provider", NTE_PERM, {}, {}, {}, {}, 64, {}, 64,
       "ERROR:Cannot open key storage provider (0x80090010)\r\n", {kOpenPlatform, kOpenSoftware, kResultLine}},
      // No hash is computed and nobody is asked to confirm.
      {"no key", {}, NTE_BAD_KEYSET, {}, {}, {}, 64, {}, 64,
       "ERROR:Attestation key not found. Run setup to generate a new key.\r\n",
       {kOpenPlatform, kOpenSoftware, OpenKeyOn("software"), kResultLine, "FreeObject(software)"}},
      {"SHA-256 does not open", {}, {}, STATUS_NOT_FOUND, {}, {}, 64, {}, 64,
       "ERROR:Cannot open SHA-256 provider\r\n", Join({kOpen, {kOpenHash, kResultLine}, kRelease})},
      // <windows.h> gives this one as a DWORD.
      {"hash fails", {}, {}, {}, static_cast<NTSTATUS>(STATUS_INVALID_PARAMETER), {}, 64, {}, 64,
       "ERROR:SHA-256 hash failed\r\n", Join({kOpen, hashed, {kResultLine}, kRelease})},
      {"size query fails", {}, {}, {}, {}, NTE_BAD_KEY_STATE, 64, {}, 64,
       "ERROR:Cannot determine signature size (0x8009000b)\r\n",
       Join({kOpen, hashed, {kSizeQuery, kResultLine}, kRelease})},
      {"size query reports 0", {}, {}, {}, {}, ERROR_SUCCESS, 0, {}, 64,
       "ERROR:Cannot determine signature size (0x00000000)\r\n",
       Join({kOpen, hashed, {kSizeQuery, kResultLine}, kRelease})},
      // A cancellation is only recognised from the signing call.
      {"size query cancelled", {}, {}, {}, {}, NTE_USER_CANCELLED, 64, {}, 64,
       "ERROR:Cannot determine signature size (0x80090036)\r\n",
       Join({kOpen, hashed, {kSizeQuery, kResultLine}, kRelease})},
      {"user cancels", {}, {}, {}, {}, {}, 64, NTE_USER_CANCELLED, 64,
       "ERROR:Authentication cancelled by user\r\n",
       Join({kOpen, hashed, {kSizeQuery, kSign, kResultLine}, kRelease})},
      {"signing fails", {}, {}, {}, {}, {}, 64, NTE_SILENT_CONTEXT, 64,
       "ERROR:Signing failed (0x80090022)\r\n", Join({kOpen, hashed, {kSizeQuery, kSign, kResultLine}, kRelease})},
      {"63 bytes written", {}, {}, {}, {}, {}, 64, {}, 63, "ERROR:Signature DER encoding failed\r\n",
       Join({kOpen, hashed, {kSizeQuery, kSign, kResultLine}, kRelease})},
      {"65 bytes written into 65", {}, {}, {}, {}, {}, 65, {}, 65,
       "ERROR:Signature DER encoding failed\r\n",
       Join({kOpen, hashed, {kSizeQuery, "SignHash(key, null, 32, buffer, 65, 0x0)", kResultLine}, kRelease})},
      // A count beyond the buffer must not be read as 64 written bytes.
      {"64 claimed into 32", {}, {}, {}, {}, {}, 32, {}, 64, "ERROR:Signature DER encoding failed\r\n",
       Join({kOpen, hashed, {kSizeQuery, "SignHash(key, null, 32, buffer, 32, 0x0)", kResultLine}, kRelease})},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    ResetFake();
    FakeCng& f = Fake();
    f.open_software = c.software;
    f.open_key = c.open_key;
    f.hash_open = c.hash_open;
    f.hash = c.hash;
    f.sign_size_status = c.size_status;
    f.sign_size = c.size;
    f.sign_status = c.sign_status;
    f.sign_written = c.written;
    f.signature = Bytes(64, 0x42);
    ExpectRun([] { return CmdSign("abc", nullptr); }, 1, c.out, c.calls);
  }
}

TEST_F(SignTest, HashesExactlyTheChallengeBytes) {
  const std::string challenges[] = {"", "abc", "\xE9\xFF\x01 \t\r\n", std::string(100 * 1024, 'z')};
  for (const auto& challenge : challenges) {
    SCOPED_TRACE(challenge.size());
    ResetFake();
    Fake().signature = Bytes(64, 0x42);
    const Captured result = Capture([&] { return CmdSign(challenge.c_str(), nullptr); });
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(Fake().hashed, Bytes(challenge.begin(), challenge.end()));
  }
}

}  // namespace
