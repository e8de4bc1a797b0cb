// The transport to the configured TPM: a TCTI that tpm2-tss's loader opens
// from the TPM setting. Both ways into the TPM (the probe and the session)
// start here.
#pragma once

#include "platform/cng.h"
#include "platform/linux/tpm/tpm_library.h"
#include "platform/unique_any.h"

namespace ardo {

void FinalizeTcti(TSS2_TCTI_CONTEXT* tcti);
using UniqueTcti = UniqueAny<TSS2_TCTI_CONTEXT*, FinalizeTcti>;

// A TCTI for the configured TPM, and the library it came from. tpm2-tss is
// loaded only where the setting names a TPM that may be there;
// NTE_DEVICE_NOT_READY when there is none or it does not open.
[[nodiscard]] SECURITY_STATUS OpenTcti(const TssLibrary** library, UniqueTcti* tcti);

}  // namespace ardo
