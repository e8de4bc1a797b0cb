// The one file that maps tpm2-tss response codes to the statuses that the
// Windows provider reports for the TPM's answers (kTpmLockedOut and
// kTpmAuthFail among them: base/status.h).
#pragma once

#include <cstdint>

#include "platform/cng.h"
#include "platform/linux/base/status.h"

namespace ardo {

// The command that answered: the same response code means different things.
enum class TpmCommand {
  // Authorized, if at all, by an empty value of the TPM's own (a hierarchy, a
  // parent): a refusal is a permission problem, never the user's.
  kOther,
  // TPM2_Load of a stored key under its parent: what is wrong with the
  // blobs is a stored key this TPM cannot load.
  kLoad,
  // TPM2_Sign, authorized by the key's own PIN: a refusal is a wrong PIN.
  kSign,
};

// The status a TPM or tpm2-tss response code (TSS2_RC) from `command` is
// reported as.
[[nodiscard]] SECURITY_STATUS StatusFromTss(uint32_t rc, TpmCommand command);

// Whether TPM2_Load's answer `rc` may be the parent's fault, so that another
// parent may load the key: the private blob's integrity, which the parent's
// seed keys, does not verify (another parent, or a damaged blob), or the
// parent refuses the empty authorization (a password of its own). Any other
// answer, a full or busy TPM's, a malformed blob's, would be the same under
// any parent.
[[nodiscard]] bool LoadRefusedByParent(uint32_t rc);

// Whether `rc` says that the TPM has no room for another transient object or
// loaded session (TPM_RC_OBJECT_MEMORY, TPM_RC_SESSION_MEMORY): what the
// leftovers of killed runs cause in a TPM without a resource manager.
[[nodiscard]] bool IsMemoryFull(uint32_t rc);

}  // namespace ardo
