#include "platform/linux/tpm/tpm_library.h"

#include <strings.h>

#include <cstdlib>
#include <string>

#include "platform/linux/base/settings.h"
#include "platform/linux/base/shared_library.h"

namespace ardo {
namespace {

bool Load(TssLibrary* tss) {
  // tpm2-tss reads TSS2_LOG when a module first logs, which may be long after
  // loading, so the setting stays in the environment for the process's life.
  // Off unless the user asked for it, and never so verbose that a secret is
  // written out.
  const char* user_setting = ReadSetting(Setting::kTssLog);
  const std::string setting =
      user_setting != nullptr ? CappedLogSetting(user_setting) : std::string("all+NONE");
  setenv(kServiceSettings[static_cast<size_t>(Setting::kTssLog)].variable, setting.c_str(), 1);
  // Never closed: the TCTI modules that the loader opens refer into them.
  void* tctildr = OpenSharedLibrary("libtss2-tctildr.so.0");
  void* sys = OpenSharedLibrary("libtss2-sys.so.1");
  void* mu = OpenSharedLibrary("libtss2-mu.so.0");
  if (tctildr == nullptr || sys == nullptr || mu == nullptr) return false;
  return ResolveSymbol(tctildr, "Tss2_TctiLdr_Initialize_Ex", &tss->tctildr_initialize) &&
         ResolveSymbol(tctildr, "Tss2_TctiLdr_Finalize", &tss->tctildr_finalize) &&
         ResolveSymbol(sys, "Tss2_Sys_GetContextSize", &tss->sys_get_context_size) &&
         ResolveSymbol(sys, "Tss2_Sys_Initialize", &tss->sys_initialize) &&
         ResolveSymbol(sys, "Tss2_Sys_Finalize", &tss->sys_finalize) &&
         ResolveSymbol(sys, "Tss2_Sys_GetCapability", &tss->get_capability) &&
         ResolveSymbol(sys, "Tss2_Sys_FlushContext", &tss->flush_context) &&
         ResolveSymbol(mu, "Tss2_MU_TPM2B_PUBLIC_Marshal", &tss->public_marshal) &&
         ResolveSymbol(mu, "Tss2_MU_TPM2B_PUBLIC_Unmarshal", &tss->public_unmarshal) &&
         ResolveSymbol(mu, "Tss2_MU_TPM2B_PRIVATE_Marshal", &tss->private_marshal) &&
         ResolveSymbol(mu, "Tss2_MU_TPM2B_PRIVATE_Unmarshal", &tss->private_unmarshal);
}

bool LoadEsys(EsysLibrary* esys) {
  if (LoadTssLibrary() == nullptr) return false;  // sets up logging, and ESAPI needs these
  void* library = OpenSharedLibrary("libtss2-esys.so.0");
  if (library == nullptr) return false;
  return ResolveSymbol(library, "Esys_Initialize", &esys->initialize) &&
         ResolveSymbol(library, "Esys_Finalize", &esys->finalize) &&
         ResolveSymbol(library, "Esys_Free", &esys->free) &&
         ResolveSymbol(library, "Esys_TR_FromTPMPublic", &esys->tr_from_tpm_public) &&
         ResolveSymbol(library, "Esys_TR_Close", &esys->tr_close) &&
         ResolveSymbol(library, "Esys_TR_SetAuth", &esys->tr_set_auth) &&
         ResolveSymbol(library, "Esys_TRSess_SetAttributes", &esys->tr_sess_set_attributes) &&
         ResolveSymbol(library, "Esys_TR_Serialize", &esys->tr_serialize) &&
         ResolveSymbol(library, "Esys_TR_GetName", &esys->tr_get_name) &&
         ResolveSymbol(library, "Esys_StartAuthSession", &esys->start_auth_session) &&
         ResolveSymbol(library, "Esys_CreatePrimary", &esys->create_primary) &&
         ResolveSymbol(library, "Esys_Create", &esys->create) &&
         ResolveSymbol(library, "Esys_Load", &esys->load) &&
         ResolveSymbol(library, "Esys_Sign", &esys->sign) &&
         ResolveSymbol(library, "Esys_FlushContext", &esys->flush_context);
}

}  // namespace

std::string CappedLogSetting(const std::string& setting) {
  std::string capped;
  size_t start = 0;
  while (start <= setting.size()) {
    size_t end = setting.find(',', start);
    if (end == std::string::npos) end = setting.size();
    const std::string entry = setting.substr(start, end - start);
    const size_t plus = entry.find('+');
    if (plus != std::string::npos) {
      const char* level = entry.c_str() + plus + 1;
      const bool quiet = strcasecmp(level, "none") == 0 || strcasecmp(level, "error") == 0 ||
                         strcasecmp(level, "warning") == 0;
      if (!capped.empty()) capped += ',';
      capped += entry.substr(0, plus) + '+' + (quiet ? std::string(level) : "WARNING");
    }
    start = end + 1;
  }
  return capped.empty() ? "all+NONE" : capped;
}

const EsysLibrary* LoadEsysLibrary() {
  static EsysLibrary esys;
  static const bool loaded = LoadEsys(&esys);
  return loaded ? &esys : nullptr;
}

const TssLibrary* LoadTssLibrary() {
  static TssLibrary tss;
  static const bool loaded = Load(&tss);
  return loaded ? &tss : nullptr;
}

}  // namespace ardo
