// tpm2-tss, loaded at run time. Debian ships it as shared libraries only, and
// linking them costs every start of the program, TPM or not; so they are
// opened with dlopen() the first time a configured TPM is to be used.
#pragma once

#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_sys.h>
#include <tss2/tss2_tctildr.h>

#include <string>

namespace ardo {

// The tpm2-tss functions that every use of the TPM provider calls: the TCTI
// loader, the system API (SAPI, which needs no libcrypto, unlike ESAPI) for
// the one command that shows whether the TPM is there, and the marshalling of
// the two blobs that are stored.
struct TssLibrary {
  decltype(&Tss2_TctiLdr_Initialize_Ex) tctildr_initialize;
  decltype(&Tss2_TctiLdr_Finalize) tctildr_finalize;
  decltype(&Tss2_Sys_GetContextSize) sys_get_context_size;
  decltype(&Tss2_Sys_Initialize) sys_initialize;
  decltype(&Tss2_Sys_Finalize) sys_finalize;
  decltype(&Tss2_Sys_GetCapability) get_capability;
  decltype(&Tss2_Sys_FlushContext) flush_context;
  decltype(&Tss2_MU_TPM2B_PUBLIC_Marshal) public_marshal;
  decltype(&Tss2_MU_TPM2B_PUBLIC_Unmarshal) public_unmarshal;
  decltype(&Tss2_MU_TPM2B_PRIVATE_Marshal) private_marshal;
  decltype(&Tss2_MU_TPM2B_PRIVATE_Unmarshal) private_unmarshal;
};

// A user's TSS2_LOG ("module+level,..."), with no module above WARNING:
// tpm2-tss logs command parameters, session keys and authorization values
// (a key's PIN) in hex at DEBUG and TRACE. An entry without a level is left
// out; nothing left is "all+NONE".
std::string CappedLogSetting(const std::string& setting);

// The loaded library, or null when it is not installed. Loads once per
// process. tpm2-tss logs to standard error; unless the user set TSS2_LOG,
// its logging is switched off before anything is loaded.
const TssLibrary* LoadTssLibrary();

// The enhanced system API (ESAPI), for what the system API leaves to its
// caller: salted HMAC sessions and the parameter encryption that keeps a
// PIN off the TPM's bus. It pulls in libcrypto, so it is loaded only when a
// key is made or used, never to see whether a TPM is there.
struct EsysLibrary {
  decltype(&Esys_Initialize) initialize;
  decltype(&Esys_Finalize) finalize;
  decltype(&Esys_Free) free;
  decltype(&Esys_TR_FromTPMPublic) tr_from_tpm_public;
  decltype(&Esys_TR_Close) tr_close;
  decltype(&Esys_TR_SetAuth) tr_set_auth;
  decltype(&Esys_TRSess_SetAttributes) tr_sess_set_attributes;
  decltype(&Esys_TR_Serialize) tr_serialize;
  decltype(&Esys_TR_GetName) tr_get_name;
  decltype(&Esys_StartAuthSession) start_auth_session;
  decltype(&Esys_CreatePrimary) create_primary;
  decltype(&Esys_Create) create;
  decltype(&Esys_Load) load;
  decltype(&Esys_Sign) sign;
  decltype(&Esys_FlushContext) flush_context;
};

// Null when it is not installed. Loads once per process.
const EsysLibrary* LoadEsysLibrary();

}  // namespace ardo
