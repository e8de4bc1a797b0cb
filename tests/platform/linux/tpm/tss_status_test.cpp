#include "platform/linux/tpm/tss_status.h"

#include <gtest/gtest.h>
#include <tss2/tss2_common.h>

namespace ardo {
namespace {

constexpr SECURITY_STATUS kLockedOut =
    static_cast<SECURITY_STATUS>(0x80280921);  // TPM_20_E_LOCKOUT
constexpr SECURITY_STATUS kWrongPin =
    static_cast<SECURITY_STATUS>(0x8028098E);  // TPM_20_E_AUTH_FAIL

// Response codes as the TPM sends them: format one carries the handle (H),
// session (S) or parameter (P) it concerns and that one's number.
TEST(StatusFromTssTest, EachAnswerIsReportedAsTheWindowsProviderWould) {
  const struct {
    const char* trace;
    uint32_t rc;
    SECURITY_STATUS other, load, sign;
  } cases[] = {
      {"success", 0, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
      // Who refused: only the key's own authorization is the user's PIN; a
      // parent's or a hierarchy's empty one is a permission problem.
      {"AUTH_FAIL, session 1", 0x98E, NTE_PERM, NTE_PERM, kWrongPin},
      {"BAD_AUTH, session 1", 0x9A2, NTE_PERM, NTE_PERM, kWrongPin},
      {"AUTH_FAIL, session 3", 0xB8E, NTE_PERM, NTE_PERM, kWrongPin},
      {"LOCKOUT", 0x921, kLockedOut, kLockedOut, kLockedOut},
      // Busy or not started: try later.
      {"RETRY", 0x922, NTE_DEVICE_NOT_READY, NTE_DEVICE_NOT_READY, NTE_DEVICE_NOT_READY},
      {"YIELDED", 0x908, NTE_DEVICE_NOT_READY, NTE_DEVICE_NOT_READY, NTE_DEVICE_NOT_READY},
      {"TESTING", 0x90A, NTE_DEVICE_NOT_READY, NTE_DEVICE_NOT_READY, NTE_DEVICE_NOT_READY},
      {"INITIALIZE", 0x100, NTE_DEVICE_NOT_READY, NTE_DEVICE_NOT_READY, NTE_DEVICE_NOT_READY},
      {"FAILURE", 0x101, NTE_DEVICE_NOT_READY, NTE_DEVICE_NOT_READY, NTE_DEVICE_NOT_READY},
      {"OBJECT_MEMORY", 0x902, NTE_NO_MEMORY, NTE_NO_MEMORY, NTE_NO_MEMORY},
      {"SESSION_HANDLES", 0x905, NTE_NO_MEMORY, NTE_NO_MEMORY, NTE_NO_MEMORY},
      {"HIERARCHY, handle 1", 0x185, NTE_PERM, NTE_PERM, NTE_PERM},
      {"DISABLED", 0x120, NTE_PERM, NTE_PERM, NTE_PERM},
      // A stored key that this TPM cannot load.
      {"INTEGRITY, parameter 1", 0x1DF, NTE_BAD_KEYSET, NTE_BAD_KEYSET, NTE_BAD_KEYSET},
      {"INTEGRITY, parameter 15", 0xFDF, NTE_BAD_KEYSET, NTE_BAD_KEYSET, NTE_BAD_KEYSET},
      {"BINDING, parameter 2", 0x2E5, NTE_BAD_KEYSET, NTE_BAD_KEYSET, NTE_BAD_KEYSET},
      {"KEY, parameter 2", 0x2DC, NTE_BAD_KEYSET, NTE_BAD_KEYSET, NTE_BAD_KEYSET},
      // A size is the stored key's only where the stored key was sent.
      {"SIZE, parameter 1", 0x1D5, NTE_FAIL, NTE_BAD_KEYSET, NTE_FAIL},
      {"SIZE, parameter 2", 0x2D5, NTE_FAIL, NTE_BAD_KEYSET, NTE_FAIL},
      {"CURVE, parameter 2", 0x2E6, NTE_NOT_SUPPORTED, NTE_NOT_SUPPORTED, NTE_NOT_SUPPORTED},
      {"COMMAND_CODE", 0x143, NTE_NOT_SUPPORTED, NTE_NOT_SUPPORTED, NTE_NOT_SUPPORTED},
      {"VALUE, parameter 1", 0x1C4, NTE_FAIL, NTE_FAIL, NTE_FAIL},
      // Codes that only look like one above in their low bits.
      {"vendor-defined 0x521", 0x521, NTE_FAIL, NTE_FAIL, NTE_FAIL},
      {"NV_LOCKED", 0x148, NTE_FAIL, NTE_FAIL, NTE_FAIL},
      // A resource manager passes the TPM's codes on in a layer of its own.
      {"resource manager: LOCKOUT", TSS2_RESMGR_TPM_RC_LAYER | 0x921, kLockedOut, kLockedOut,
       kLockedOut},
      {"resource manager: AUTH_FAIL", TSS2_RESMGR_TPM_RC_LAYER | 0x98E, NTE_PERM, NTE_PERM,
       kWrongPin},
      // The connection.
      {"TCTI: I/O error", TSS2_TCTI_RC_IO_ERROR, NTE_DEVICE_NOT_READY, NTE_DEVICE_NOT_READY,
       NTE_DEVICE_NOT_READY},
      {"TCTI: no connection", TSS2_TCTI_RC_NO_CONNECTION, NTE_DEVICE_NOT_READY,
       NTE_DEVICE_NOT_READY, NTE_DEVICE_NOT_READY},
      {"TCTI: memory", TSS2_TCTI_RC_MEMORY, NTE_NO_MEMORY, NTE_NO_MEMORY, NTE_NO_MEMORY},
      // The libraries' own errors are ours, whatever their low bits say.
      {"ESAPI: bad reference", TSS2_ESYS_RC_BAD_REFERENCE, NTE_INTERNAL_ERROR, NTE_INTERNAL_ERROR,
       NTE_INTERNAL_ERROR},
      {"ESAPI layer, AUTH_FAIL's bits", TSS2_ESAPI_RC_LAYER | 0x98E, NTE_INTERNAL_ERROR,
       NTE_INTERNAL_ERROR, NTE_INTERNAL_ERROR},
      {"SAPI: malformed response", TSS2_SYS_RC_MALFORMED_RESPONSE, NTE_INTERNAL_ERROR,
       NTE_INTERNAL_ERROR, NTE_INTERNAL_ERROR},
      {"marshalling layer, LOCKOUT's bits", TSS2_MU_RC_LAYER | 0x921, NTE_INTERNAL_ERROR,
       NTE_INTERNAL_ERROR, NTE_INTERNAL_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(StatusFromTss(c.rc, TpmCommand::kOther), c.other);
    EXPECT_EQ(StatusFromTss(c.rc, TpmCommand::kLoad), c.load);
    EXPECT_EQ(StatusFromTss(c.rc, TpmCommand::kSign), c.sign);
  }
}

// TPM2_Load: parameter 1 is inPrivate, parameter 2 inPublic, session 1 the
// parent's authorization.
TEST(StatusFromTssTest, OnlyAnswersAboutTheParentMakeAnotherParentWorthTrying) {
  const struct {
    const char* trace;
    uint32_t rc;
    bool refused_by_parent;
  } cases[] = {
      {"INTEGRITY of inPrivate", 0x1DF, true},
      {"BAD_AUTH of the parent", 0x9A2, true},
      {"AUTH_FAIL of the parent", 0x98E, true},
      {"resource manager: INTEGRITY of inPrivate", TSS2_RESMGR_TPM_RC_LAYER | 0x1DF, true},
      {"success", 0, false},
      {"INTEGRITY of inPublic", 0x2DF, false},
      {"INTEGRITY without a number", 0x09F, false},
      {"AUTH_FAIL of session 2", 0xA8E, false},
      {"AUTH_FAIL of handle 1", 0x18E, false},
      {"SIZE of inPrivate", 0x1D5, false},
      {"BINDING of inPublic", 0x2E5, false},
      {"OBJECT_MEMORY", 0x902, false},
      {"LOCKOUT", 0x921, false},
      {"RETRY", 0x922, false},
      {"ESAPI layer, INTEGRITY's bits", TSS2_ESAPI_RC_LAYER | 0x1DF, false},
      {"TCTI: I/O error", TSS2_TCTI_RC_IO_ERROR, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(LoadRefusedByParent(c.rc), c.refused_by_parent);
  }
}

// Only a full TPM is a reason to flush what other clients left: a TPM out of
// memory of another kind, or out of handles, would stay so after a flush.
TEST(StatusFromTssTest, OnlyAFullObjectOrSessionMemoryIsAFullTpm) {
  const struct {
    const char* trace;
    uint32_t rc;
    bool full;
  } cases[] = {
      {"OBJECT_MEMORY", 0x902, true},
      {"SESSION_MEMORY", 0x903, true},
      {"resource manager: OBJECT_MEMORY", TSS2_RESMGR_TPM_RC_LAYER | 0x902, true},
      {"success", 0, false},
      {"MEMORY", 0x904, false},
      {"OBJECT_HANDLES", 0x906, false},
      {"SESSION_HANDLES", 0x905, false},
      {"RETRY", 0x922, false},
      {"format one with OBJECT_MEMORY's low bits", 0x1C2, false},
      {"ESAPI layer, OBJECT_MEMORY's bits", TSS2_ESAPI_RC_LAYER | 0x902, false},
      {"TCTI: I/O error", TSS2_TCTI_RC_IO_ERROR, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(IsMemoryFull(c.rc), c.full);
  }
}

}  // namespace
}  // namespace ardo
