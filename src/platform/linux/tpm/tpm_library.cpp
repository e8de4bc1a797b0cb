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
  // Filled in a copy, so that the table is whole or untouched; kept open
  // until the process ends, since the TCTI modules that the loader opens
  // refer into them.
  TssLibrary loaded;
  UniqueLibrary tctildr =
      LoadSharedLibrary("libtss2-tctildr.so.0", LibraryBinding::kDefault,
                        {{"Tss2_TctiLdr_Initialize_Ex", &loaded.tctildr_initialize},
                         {"Tss2_TctiLdr_Finalize", &loaded.tctildr_finalize}});
  if (!tctildr) return false;
  UniqueLibrary sys = LoadSharedLibrary("libtss2-sys.so.1", LibraryBinding::kDefault,
                                        {{"Tss2_Sys_GetContextSize", &loaded.sys_get_context_size},
                                         {"Tss2_Sys_Initialize", &loaded.sys_initialize},
                                         {"Tss2_Sys_Finalize", &loaded.sys_finalize},
                                         {"Tss2_Sys_GetCapability", &loaded.get_capability},
                                         {"Tss2_Sys_FlushContext", &loaded.flush_context}});
  if (!sys) return false;
  UniqueLibrary mu =
      LoadSharedLibrary("libtss2-mu.so.0", LibraryBinding::kDefault,
                        {{"Tss2_MU_TPM2B_PUBLIC_Marshal", &loaded.public_marshal},
                         {"Tss2_MU_TPM2B_PUBLIC_Unmarshal", &loaded.public_unmarshal},
                         {"Tss2_MU_TPM2B_PRIVATE_Marshal", &loaded.private_marshal},
                         {"Tss2_MU_TPM2B_PRIVATE_Unmarshal", &loaded.private_unmarshal}});
  if (!mu) return false;
  (void)tctildr.release();
  (void)sys.release();
  (void)mu.release();
  *tss = loaded;
  return true;
}

bool LoadEsys(EsysLibrary* esys) {
  if (LoadTssLibrary() == nullptr) return false;  // sets up logging, and ESAPI needs these
  // Kept open until the process ends: the contexts it made may outlive any
  // one user.
  return LoadSharedLibrary("libtss2-esys.so.0", LibraryBinding::kDefault,
                           {{"Esys_Initialize", &esys->initialize},
                            {"Esys_Finalize", &esys->finalize},
                            {"Esys_Free", &esys->free},
                            {"Esys_TR_FromTPMPublic", &esys->tr_from_tpm_public},
                            {"Esys_TR_Close", &esys->tr_close},
                            {"Esys_TR_SetAuth", &esys->tr_set_auth},
                            {"Esys_TRSess_SetAttributes", &esys->tr_sess_set_attributes},
                            {"Esys_TR_Serialize", &esys->tr_serialize},
                            {"Esys_TR_GetName", &esys->tr_get_name},
                            {"Esys_StartAuthSession", &esys->start_auth_session},
                            {"Esys_CreatePrimary", &esys->create_primary},
                            {"Esys_Create", &esys->create},
                            {"Esys_Load", &esys->load},
                            {"Esys_Sign", &esys->sign},
                            {"Esys_FlushContext", &esys->flush_context}})
             .release() != nullptr;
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
