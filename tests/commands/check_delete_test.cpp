#include "commands/commands.h"
#include "support/handler_test.h"

namespace {

class CheckDeleteTest : public HandlerTest {};

TEST_F(CheckDeleteTest, CheckReportsWhetherAProviderOpens) {
  // clang-format off
  const struct {
    SECURITY_STATUS platform, software;
    int exit_code;
    std::string out;
    Calls calls;
  } cases[] = {
      {ERROR_SUCCESS, ERROR_SUCCESS, 0, "OK\r\n", {kOpenPlatform, "FreeObject(platform)", kResultLine}},
      {NTE_DEVICE_NOT_READY, ERROR_SUCCESS, 0, "OK\r\n",
       {kOpenPlatform, kOpenSoftware, "FreeObject(software)", kResultLine}},
      {NTE_DEVICE_NOT_READY, 5, 1, "ERROR:Key storage provider unavailable (0x00000005)\r\n",
       {kOpenPlatform, kOpenSoftware, kResultLine}},
      {NTE_DEVICE_NOT_READY, NTE_USER_CANCELLED, 1,
       "ERROR:Key storage provider unavailable (0x80090036)\r\n",
       {kOpenPlatform, kOpenSoftware, kResultLine}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    ResetFake();
    Fake().open_platform = c.platform;
    Fake().open_software = c.software;
    ExpectRun(CmdCheck, c.exit_code, c.out, c.calls);
  }
}

TEST_F(CheckDeleteTest, DeleteKeyAnswersOkUnlessTheDeletionItselfFails) {
  // clang-format off
  const struct {
    const char* trace;
    SECURITY_STATUS software, open_key, delete_key;
    int exit_code;
    std::string out;
    Calls calls;
  } cases[] = {
      // Where a provider was opened, it is released before the line is written.
      {"no provider opens", NTE_PERM, ERROR_SUCCESS, ERROR_SUCCESS, 0, "OK\r\n",
       {kOpenPlatform, kOpenSoftware, kResultLine}},
      {"no key", ERROR_SUCCESS, NTE_BAD_KEYSET, ERROR_SUCCESS, 0, "OK\r\n",
       {kOpenPlatform, kOpenSoftware, OpenKeyOn("software"), "FreeObject(software)", kResultLine}},
      {"deleted", ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, 0, "OK\r\n",
       {kOpenPlatform, kOpenSoftware, OpenKeyOn("software"), "DeleteKey(key, 0x0)",
        "FreeObject(software)", kResultLine}},
      // The key handle went to the delete call and is not released again.
      {"deletion refused", ERROR_SUCCESS, ERROR_SUCCESS, static_cast<SECURITY_STATUS>(0x80070005), 1,
       "ERROR:Failed to delete key (0x80070005)\r\n",
       {kOpenPlatform, kOpenSoftware, OpenKeyOn("software"), "DeleteKey(key, 0x0)",
        "FreeObject(software)", kResultLine}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    ResetFake();
    Fake().open_software = c.software;
    Fake().open_key = c.open_key;
    Fake().delete_key = c.delete_key;
    ExpectRun(CmdDeleteKey, c.exit_code, c.out, c.calls);
  }
}

TEST_F(CheckDeleteTest, DeleteKeyUsesThePlatformProviderAloneWhenItOpens) {
  Fake().open_platform = ERROR_SUCCESS;
  Fake().open_key = NTE_BAD_KEYSET;  // the key is only in the software provider
  const Captured result = Capture(CmdDeleteKey);
  EXPECT_EQ(result.out, "OK\r\n");
  EXPECT_EQ(Fake().calls, (Calls{kOpenPlatform, OpenKeyOn("platform"), "FreeObject(platform)",
                                 OutLine("OK\r\n")}));
}

}  // namespace
