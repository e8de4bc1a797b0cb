#include "platform/linux/tpm/tss_status.h"

#include <tss2/tss2_common.h>
#include <tss2/tss2_tpm2_types.h>

namespace ardo {

namespace {

bool FromTpm(uint32_t rc) {
  const TSS2_RC layer = rc & TSS2_RC_LAYER_MASK;
  return layer == TSS2_TPM_RC_LAYER || layer == TSS2_RESMGR_TPM_RC_LAYER;
}

// Format-one codes carry the number of the handle, session or parameter they
// concern in bits 6 and 8-11; the error itself is in bits 0-5.
uint32_t TpmError(uint32_t rc) {
  return (rc & TPM2_RC_FMT1) != 0 ? (rc & (TPM2_RC_FMT1 | 0x3F)) : (rc & 0xFFF);
}

}  // namespace

SECURITY_STATUS StatusFromTss(uint32_t rc, TpmCommand command) {
  if (rc == TSS2_RC_SUCCESS) return ERROR_SUCCESS;
  if ((rc & TSS2_RC_LAYER_MASK) == TSS2_TCTI_RC_LAYER) {
    return (rc & ~TSS2_RC_LAYER_MASK) == TSS2_BASE_RC_MEMORY ? NTE_NO_MEMORY : NTE_DEVICE_NOT_READY;
  }
  if (!FromTpm(rc)) return NTE_INTERNAL_ERROR;
  switch (TpmError(rc)) {
    case TPM2_RC_LOCKOUT:
      return kTpmLockedOut;
    case TPM2_RC_AUTH_FAIL:
    case TPM2_RC_BAD_AUTH:
      return command == TpmCommand::kSign ? kTpmAuthFail : NTE_PERM;
    case TPM2_RC_INITIALIZE:
    case TPM2_RC_FAILURE:
    case TPM2_RC_REBOOT:
    case TPM2_RC_UPGRADE:
    case TPM2_RC_TESTING:
    case TPM2_RC_YIELDED:
    case TPM2_RC_CANCELED:
    case TPM2_RC_RETRY:
    case TPM2_RC_NV_RATE:
    case TPM2_RC_NV_UNAVAILABLE:
      return NTE_DEVICE_NOT_READY;
    case TPM2_RC_OBJECT_MEMORY:
    case TPM2_RC_SESSION_MEMORY:
    case TPM2_RC_MEMORY:
    case TPM2_RC_OBJECT_HANDLES:
    case TPM2_RC_SESSION_HANDLES:
      return NTE_NO_MEMORY;
    case TPM2_RC_AUTH_UNAVAILABLE:
    case TPM2_RC_HIERARCHY:
    case TPM2_RC_DISABLED:
      return NTE_PERM;
    // A stored key that this TPM cannot load: wrapped by another TPM, by a
    // parent that has changed, or damaged.
    case TPM2_RC_INTEGRITY:
    case TPM2_RC_BINDING:
    case TPM2_RC_SENSITIVE:
    case TPM2_RC_KEY:
      return NTE_BAD_KEYSET;
    // A blob's size only when it is a blob that was sent; elsewhere a size
    // is ours.
    case TPM2_RC_SIZE:
      return command == TpmCommand::kLoad ? NTE_BAD_KEYSET : NTE_FAIL;
    case TPM2_RC_ASYMMETRIC:
    case TPM2_RC_CURVE:
    case TPM2_RC_SCHEME:
    case TPM2_RC_HASH:
    case TPM2_RC_KEY_SIZE:
    case TPM2_RC_COMMAND_CODE:
      return NTE_NOT_SUPPORTED;
    default:
      return NTE_FAIL;
  }
}

bool LoadRefusedByParent(uint32_t rc) {
  if (!FromTpm(rc)) return false;
  // TPM2_Load's inPrivate is its parameter 1; its one authorization, the
  // parent's, is session 1.
  switch (rc & 0xFFF) {
    case TPM2_RC_INTEGRITY + TPM2_RC_P + TPM2_RC_1:
    case TPM2_RC_BAD_AUTH + TPM2_RC_S + TPM2_RC_1:
    case TPM2_RC_AUTH_FAIL + TPM2_RC_S + TPM2_RC_1:
      return true;
    default:
      return false;
  }
}

bool IsMemoryFull(uint32_t rc) {
  if (!FromTpm(rc)) return false;
  const uint32_t error = TpmError(rc);
  return error == TPM2_RC_OBJECT_MEMORY || error == TPM2_RC_SESSION_MEMORY;
}

}  // namespace ardo
