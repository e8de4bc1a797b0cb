#include "commands/commands.h"
#include "support/handler_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kCreate =
    "CreatePersistedKey(software, ECDSA_P256, ardo-cli-attestation, 0x0, 0x80)";
const std::string kSetPolicy = "SetProperty(new-key, UI Policy, 32, 0x0)";
const std::string kFinalize = "FinalizeKey(new-key, 0x0)";
const std::string kExportSize = "ExportKey(new-key, 0x0, ECCPUBLICBLOB, null, null, 0, 0x0)";
const std::string kExport = "ExportKey(new-key, 0x0, ECCPUBLICBLOB, null, buffer, 72, 0x0)";
const Calls kOpen = {kOpenPlatform, kOpenSoftware};
const Calls kDeleteOld = {OpenKeyOn("software"), "DeleteKey(key, 0x0)"};
const Calls kRelease = {"FreeObject(new-key)", "FreeObject(software)"};

class GenerateKeyTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    Fake().blob = MakeEccPublicBlob(Bytes(32, 0x11), Bytes(32, 0x22));
  }
};

TEST_F(GenerateKeyTest, ReplacesTheKeyAndPrintsItsPublicHalf) {
  const Captured result = Capture(CmdGenerateKey);
  EXPECT_EQ(result.result, 0);
  EXPECT_EQ(result.out.substr(0, 39), "OK:MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE");
  EXPECT_EQ(result.out.size(), 3 + 124 + 2u);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Fake().calls,
            Join({kOpen,
                  kDeleteOld,
                  {kCreate, kSetPolicy, kFinalize, kExportSize, kExport, OutLine(result.out)},
                  kRelease}));
}

TEST_F(GenerateKeyTest, AsksTheServiceToConfirmUse) {
  Capture(CmdGenerateKey);
  ASSERT_TRUE(Fake().policy_set);
  EXPECT_EQ(Fake().policy_size, sizeof(NCRYPT_UI_POLICY));
  EXPECT_EQ(sizeof(NCRYPT_UI_POLICY), sizeof(void*) == 8 ? 32u : 20u);
  EXPECT_EQ(Fake().policy_version, 1u);
  EXPECT_EQ(Fake().policy_flags, 1u);
  EXPECT_EQ(Fake().policy_title, u"Ardo CLI");
  EXPECT_TRUE(Fake().policy_friendly_name_null);
  EXPECT_EQ(Fake().policy_description, u"Biometric key for payment attestation");
}

TEST_F(GenerateKeyTest, GoesOnWhereOnlyTheOldKeyOrThePolicyFails) {
  const struct {
    const char* trace;
    SECURITY_STATUS open_key, delete_key, set_property;
    Calls before_create;
  } cases[] = {
      {"no old key", NTE_BAD_KEYSET, ERROR_SUCCESS, ERROR_SUCCESS, {OpenKeyOn("software")}},
      // Creation overwrites whatever the refused deletion left.
      {"old key not deletable", ERROR_SUCCESS, NTE_PERM, ERROR_SUCCESS, kDeleteOld},
      {"policy refused", ERROR_SUCCESS, ERROR_SUCCESS, NTE_NOT_SUPPORTED, kDeleteOld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    ResetFake();
    Fake().blob = MakeEccPublicBlob(Bytes(32, 0x11), Bytes(32, 0x22));
    Fake().open_key = c.open_key;
    Fake().delete_key = c.delete_key;
    Fake().set_property = c.set_property;
    const Captured result = Capture(CmdGenerateKey);
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.out.substr(0, 3), "OK:");
    EXPECT_EQ(Fake().calls,
              Join({kOpen,
                    c.before_create,
                    {kCreate, kSetPolicy, kFinalize, kExportSize, kExport, OutLine(result.out)},
                    kRelease}));
  }
}

TEST_F(GenerateKeyTest, FailureLinesAndReleases) {
  const struct {
    const char* trace;
    SECURITY_STATUS software, create, finalize, export_status;
    std::string out;
    Calls calls;
  } cases[] = {
      {"no provider", NTE_PERM, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS,
       "ERROR:Cannot open key storage provider (0x80090010)\r\n", Join({kOpen, {kResultLine}})},
      {"creation fails after the old key went", ERROR_SUCCESS, NTE_EXISTS, ERROR_SUCCESS,
       ERROR_SUCCESS, "ERROR:Key creation failed (0x8009000f)\r\n",
       Join({kOpen, kDeleteOld, {kCreate, kResultLine, "FreeObject(software)"}})},
      {"finalization fails", ERROR_SUCCESS, ERROR_SUCCESS, 0x00000070, ERROR_SUCCESS,
       "ERROR:Key finalization failed (0x00000070)\r\n",
       Join({kOpen, kDeleteOld, {kCreate, kSetPolicy, kFinalize, kResultLine}, kRelease})},
      {"export fails", ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, NTE_FAIL,
       "ERROR:Failed to export public key\r\n",
       Join({kOpen,
             kDeleteOld,
             {kCreate, kSetPolicy, kFinalize, kExportSize, kExport, kResultLine},
             kRelease})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    ResetFake();
    Fake().open_software = c.software;
    Fake().create_key = c.create;
    Fake().finalize_key = c.finalize;
    Fake().export_status = c.export_status;
    Fake().blob = MakeEccPublicBlob(Bytes(32, 0x11), Bytes(32, 0x22));
    ExpectRun(CmdGenerateKey, 1, c.out, c.calls);
  }
}

}  // namespace
