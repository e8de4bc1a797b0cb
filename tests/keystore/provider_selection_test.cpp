#include "keystore/provider_selection.h"

#include "support/handler_test.h"

namespace {

class ProviderTest : public HandlerTest {};

TEST_F(ProviderTest, OpensThePlatformProviderFirstAndFallsBackToSoftware) {
  // clang-format off
  const struct {
    SECURITY_STATUS platform, software;
    SECURITY_STATUS expected;
    NCRYPT_PROV_HANDLE handle;
    Calls calls;
  } cases[] = {
      {ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, FakeCng::kPlatform, {kOpenPlatform}},
      {NTE_DEVICE_NOT_READY, ERROR_SUCCESS, ERROR_SUCCESS, FakeCng::kSoftware, {kOpenPlatform, kOpenSoftware}},
      // The second attempt's status is the one reported, and what the failed
      // call left in the handle is no handle.
      {NTE_DEVICE_NOT_READY, NTE_PERM, NTE_PERM, 0, {kOpenPlatform, kOpenSoftware}},
  };
  // clang-format on
  for (const auto& c : cases) {
    ResetFake();
    Fake().open_platform = c.platform;
    Fake().open_software = c.software;
    NCRYPT_PROV_HANDLE provider = 0;
    EXPECT_EQ(OpenKeyStorageProvider(&provider), c.expected);
    EXPECT_EQ(provider, c.handle);
    EXPECT_EQ(Fake().calls, c.calls);
  }
}

}  // namespace
