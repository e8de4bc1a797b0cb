#include "platform/linux/tpm/tcti.h"

#include <string>

#include "platform/linux/tpm/tpm_config.h"

namespace ardo {

void FinalizeTcti(TSS2_TCTI_CONTEXT* tcti) { LoadTssLibrary()->tctildr_finalize(&tcti); }

SECURITY_STATUS OpenTcti(const TssLibrary** library, UniqueTcti* tcti) {
  std::string name, conf;
  if (!ReadTctiConfig(&name, &conf)) return NTE_DEVICE_NOT_READY;
  const TssLibrary* tss = LoadTssLibrary();
  if (tss == nullptr) return NTE_PROV_DLL_NOT_FOUND;
  // What the loader leaves in its out-parameter when it fails is not ours.
  TSS2_TCTI_CONTEXT* opened = nullptr;
  if (tss->tctildr_initialize(name.c_str(), conf.empty() ? nullptr : conf.c_str(), &opened) !=
      TSS2_RC_SUCCESS) {
    return NTE_DEVICE_NOT_READY;
  }
  tcti->reset(opened);
  *library = tss;
  return ERROR_SUCCESS;
}

}  // namespace ardo
