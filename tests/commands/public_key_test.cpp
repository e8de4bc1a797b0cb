#include "commands/commands.h"
#include "support/handler_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kNotFound =
    "ERROR:Attestation key not found. Run setup to generate a new key.\r\n";
const std::string kExportFailed = "ERROR:Failed to export public key\r\n";
const std::string kSizeQuery = "ExportKey(key, 0x0, ECCPUBLICBLOB, null, null, 0, 0x0)";
const std::string kExport = "ExportKey(key, 0x0, ECCPUBLICBLOB, null, buffer, 72, 0x0)";

class PublicKeyCommandTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    Fake().blob = MakeEccPublicBlob(Bytes(32, 0x11), Bytes(32, 0x22));
  }
};

TEST_F(PublicKeyCommandTest, PrintsTheKeyAndReleasesKeyThenProvider) {
  const Captured result = Capture(CmdPublicKey);
  EXPECT_EQ(result.result, 0);
  const std::string prefix = "OK:MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE";
  ASSERT_EQ(result.out.size(), 3 + 124 + 2u);
  EXPECT_EQ(result.out.substr(0, prefix.size()), prefix);
  EXPECT_EQ(result.out.substr(result.out.size() - 4), "==\r\n");
  EXPECT_EQ(Fake().calls,
            (Calls{kOpenPlatform, kOpenSoftware, OpenKeyOn("software"), kSizeQuery, kExport,
                   OutLine(result.out), "FreeObject(key)", "FreeObject(software)"}));
}

TEST_F(PublicKeyCommandTest, FailureLinesAndReleases) {
  // clang-format off
  const struct {
    const char* trace;
    SECURITY_STATUS software, open_key, export_status;
    std::string out;
    Calls calls;
    Bytes blob = MakeEccPublicBlob(Bytes(32, 0x11), Bytes(32, 0x22));
  } cases[] = {
      {"no provider", 0x00000005, ERROR_SUCCESS, ERROR_SUCCESS,
       "ERROR:Cannot open key storage provider (0x00000005)\r\n",
       {kOpenPlatform, kOpenSoftware, kResultLine}},
      {"no key", ERROR_SUCCESS, NTE_BAD_KEYSET, ERROR_SUCCESS, kNotFound,
       {kOpenPlatform, kOpenSoftware, OpenKeyOn("software"), kResultLine, "FreeObject(software)"}},
      {"export fails", ERROR_SUCCESS, ERROR_SUCCESS, NTE_FAIL, kExportFailed,
       {kOpenPlatform, kOpenSoftware, OpenKeyOn("software"), kSizeQuery, kExport, kResultLine,
        "FreeObject(key)", "FreeObject(software)"}},
      // The size query said 72, the export wrote 40: no zero-padded key.
      {"export writes less than the size query said", ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS,
       kExportFailed,
       {kOpenPlatform, kOpenSoftware, OpenKeyOn("software"), kSizeQuery, kExport, kResultLine,
        "FreeObject(key)", "FreeObject(software)"},
       [] {
         Bytes b = MakeEccPublicBlob(Bytes(32, 0x11), Bytes(32, 0x22));
         b.resize(40);
         return b;
       }()},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    ResetFake();
    Fake().open_software = c.software;
    Fake().open_key = c.open_key;
    Fake().export_status = c.export_status;
    Fake().blob = c.blob;
    ExpectRun(CmdPublicKey, 1, c.out, c.calls);
  }
}

}  // namespace
