#include "platform/linux/tpm_session.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/pin_rule.h"
#include "platform/linux/tpm_config.h"

namespace ardo {
namespace {

// A TPM key's PIN is its authorization value, in a TPM2B_AUTH.
static_assert(kTpmPinRule.max_bytes <= sizeof(TPMU_HA), "a PIN must fit an authorization value");

// The template that tpm2-tss-engine and tpm2-openssl use for the parent
// TPM2_RH_OWNER of a "TSS2 PRIVATE KEY": the TCG storage primary key for ECC
// P-256 with AES-128-CFB, empty unique field.
TPM2B_PUBLIC PrimaryTemplate() {
  TPM2B_PUBLIC in = {};
  TPMT_PUBLIC& area = in.publicArea;
  area.type = TPM2_ALG_ECC;
  area.nameAlg = TPM2_ALG_SHA256;
  area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                          TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                          TPMA_OBJECT_NODA | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT;
  TPMS_ECC_PARMS& ecc = area.parameters.eccDetail;
  ecc.symmetric.algorithm = TPM2_ALG_AES;
  ecc.symmetric.keyBits.aes = 128;
  ecc.symmetric.mode.aes = TPM2_ALG_CFB;
  ecc.scheme.scheme = TPM2_ALG_NULL;
  ecc.curveID = TPM2_ECC_NIST_P256;
  ecc.kdf.scheme = TPM2_ALG_NULL;
  return in;
}

TPMT_PUBLIC MakeSigningKeyTemplate(bool with_pin) {
  TPMT_PUBLIC area = {};
  area.type = TPM2_ALG_ECC;
  area.nameAlg = TPM2_ALG_SHA256;
  area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                          TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                          TPMA_OBJECT_SIGN_ENCRYPT;
  if (!with_pin) area.objectAttributes |= TPMA_OBJECT_NODA;
  TPMS_ECC_PARMS& ecc = area.parameters.eccDetail;
  ecc.symmetric.algorithm = TPM2_ALG_NULL;
  ecc.scheme.scheme = TPM2_ALG_ECDSA;
  ecc.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  ecc.curveID = TPM2_ECC_NIST_P256;
  ecc.kdf.scheme = TPM2_ALG_NULL;
  return area;
}

// The system API's context is the caller's memory (calloc'd here).
void FinalizeSys(TSS2_SYS_CONTEXT* sys) {
  LoadTssLibrary()->sys_finalize(sys);
  free(sys);
}
using UniqueSysContext = UniqueAny<TSS2_SYS_CONTEXT*, FinalizeSys>;

// What ESAPI returns is the caller's to free with Esys_Free.
template <typename T>
void FreeEsysBuffer(T* buffer) {
  LoadEsysLibrary()->free(buffer);
}
template <typename T>
using EsysBuffer = UniqueAny<T*, FreeEsysBuffer<T>>;

// A TPM2B_AUTH holding `pin`; the caller wipes it.
void FillAuth(const SecretBytes& pin, TPM2B_AUTH* auth) {
  auth->size = static_cast<UINT16>(pin.size());
  memcpy(auth->buffer, pin.data(), pin.size());
}

// The first command the TPM gets: whether it answers at all, whether keys
// can be made under the owner hierarchy without a password, and its
// dictionary-attack state (TPM_PT_PERMANENT to TPM_PT_LOCKOUT_RECOVERY).
SECURITY_STATUS ReadProperties(const TssLibrary& tss, TSS2_SYS_CONTEXT* sys, TpmLockout* lockout) {
  // Only the two that every command needs, unless the lockout is wanted too:
  // unmarshalling the rest costs `check` a few thousand instructions.
  const UINT32 count = lockout != nullptr ? TPM2_PT_LOCKOUT_RECOVERY - TPM2_PT_PERMANENT + 1 : 2;
  TPMI_YES_NO more = TPM2_NO;
  TPMS_CAPABILITY_DATA data = {};
  const TSS2_RC rc = tss.get_capability(sys, nullptr, TPM2_CAP_TPM_PROPERTIES, TPM2_PT_PERMANENT,
                                        count, &more, &data, nullptr);
  if (rc != TSS2_RC_SUCCESS) {
    const SECURITY_STATUS status = StatusFromTss(rc, TpmCommand::kOther);
    return status == NTE_FAIL ? NTE_DEVICE_NOT_READY : status;
  }
  uint32_t permanent = 0, startup_clear = 0;
  bool has_permanent = false, has_startup_clear = false;
  TpmLockout state;
  const TPML_TAGGED_TPM_PROPERTY& list = data.data.tpmProperties;
  for (uint32_t i = 0; i < list.count && i < TPM2_MAX_TPM_PROPERTIES; ++i) {
    const uint32_t value = list.tpmProperty[i].value;
    switch (list.tpmProperty[i].property) {
      case TPM2_PT_PERMANENT:
        permanent = value;
        has_permanent = true;
        break;
      case TPM2_PT_STARTUP_CLEAR:
        startup_clear = value;
        has_startup_clear = true;
        break;
      case TPM2_PT_LOCKOUT_COUNTER:
        state.failures = value;
        break;
      case TPM2_PT_MAX_AUTH_FAIL:
        state.max_failures = value;
        break;
      case TPM2_PT_LOCKOUT_INTERVAL:
        state.interval = value;
        break;
      default:
        break;
    }
  }
  if (!has_permanent || !has_startup_clear) return NTE_DEVICE_NOT_READY;
  if ((permanent & TPMA_PERMANENT_OWNERAUTHSET) != 0 ||
      (startup_clear & TPMA_STARTUP_CLEAR_SHENABLE) == 0) {
    return NTE_PERM;
  }
  state.in_lockout = (permanent & TPMA_PERMANENT_INLOCKOUT) != 0;
  if (lockout != nullptr) *lockout = state;
  return ERROR_SUCCESS;
}

// A TCTI for the configured TPM, and the library it came from. tpm2-tss is
// loaded only where the setting names a TPM that may be there;
// NTE_DEVICE_NOT_READY when there is none or it does not open.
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

// Whether `area` has `want`'s type, name algorithm, attributes, empty policy
// and ECC parameters; the point is the key's own. A union's member counts
// only where its selector says that it is there.
bool HasTemplateForm(const TPMT_PUBLIC& area, const TPMT_PUBLIC& want) {
  const TPMS_ECC_PARMS& ecc = area.parameters.eccDetail;
  const TPMS_ECC_PARMS& want_ecc = want.parameters.eccDetail;
  const bool symmetric_same = ecc.symmetric.algorithm == want_ecc.symmetric.algorithm &&
                              (want_ecc.symmetric.algorithm == TPM2_ALG_NULL ||
                               (ecc.symmetric.keyBits.sym == want_ecc.symmetric.keyBits.sym &&
                                ecc.symmetric.mode.sym == want_ecc.symmetric.mode.sym));
  const bool scheme_same =
      ecc.scheme.scheme == want_ecc.scheme.scheme &&
      (want_ecc.scheme.scheme == TPM2_ALG_NULL ||
       ecc.scheme.details.anySig.hashAlg == want_ecc.scheme.details.anySig.hashAlg);
  const bool kdf_same = ecc.kdf.scheme == want_ecc.kdf.scheme &&
                        (want_ecc.kdf.scheme == TPM2_ALG_NULL ||
                         ecc.kdf.details.mgf1.hashAlg == want_ecc.kdf.details.mgf1.hashAlg);
  return area.type == TPM2_ALG_ECC && area.type == want.type && area.nameAlg == want.nameAlg &&
         area.objectAttributes == want.objectAttributes && area.authPolicy.size == 0 &&
         symmetric_same && scheme_same && ecc.curveID == want_ecc.curveID && kdf_same;
}

}  // namespace

bool CopyPadded(const TPM2B_ECC_PARAMETER& value, uint8_t* out, size_t size) {
  if (value.size > size) return false;
  memset(out, 0, size - value.size);
  memcpy(out + size - value.size, value.buffer, value.size);
  return true;
}

const TPMT_PUBLIC& SigningKeyTemplate(bool with_pin) {
  static const TPMT_PUBLIC without = MakeSigningKeyTemplate(false);
  static const TPMT_PUBLIC with = MakeSigningKeyTemplate(true);
  return with_pin ? with : without;
}

bool KeyHasPin(const TPMT_PUBLIC& area) { return (area.objectAttributes & TPMA_OBJECT_NODA) == 0; }

bool IsSigningKey(const TPMT_PUBLIC& area) {
  const TPM2B_ECC_PARAMETER& x = area.unique.ecc.x;
  const TPM2B_ECC_PARAMETER& y = area.unique.ecc.y;
  return HasTemplateForm(area, SigningKeyTemplate(KeyHasPin(area))) && x.size > 0 &&
         x.size <= kP256CoordinateSize && y.size > 0 && y.size <= kP256CoordinateSize;
}

bool IsStorageKey(const TPMT_PUBLIC& area) {
  static const TPMT_PUBLIC want = PrimaryTemplate().publicArea;
  return HasTemplateForm(area, want);
}

std::string TriesText(const TpmLockout& lockout, bool after_wrong_pin) {
  std::string text = after_wrong_pin ? "Wrong PIN." : "";
  // A TPM whose dictionary-attack protection is off counts nothing.
  if (lockout.max_failures == 0) return text;
  if (!text.empty()) text += ' ';
  const uint32_t left = lockout.TriesLeft();
  if (left == 1) {
    text += "This is the last try: one more wrong PIN locks the TPM.";
  } else if (after_wrong_pin) {
    text += std::to_string(left) + " tries left before the TPM locks.";
  }
  return text;
}

SECURITY_STATUS ProbeTpm(TpmLockout* lockout) {
  const TssLibrary* tss = nullptr;
  UniqueTcti tcti;
  const SECURITY_STATUS status = OpenTcti(&tss, &tcti);
  if (status != ERROR_SUCCESS) return status;
  const size_t size = tss->sys_get_context_size(0);
  const UniqueSysContext sys(static_cast<TSS2_SYS_CONTEXT*>(calloc(1, size)));
  if (!sys) abort();
  TSS2_ABI_VERSION abi = TSS2_ABI_VERSION_CURRENT;
  if (tss->sys_initialize(sys.get(), size, tcti.get(), &abi) != TSS2_RC_SUCCESS)
    return NTE_DEVICE_NOT_READY;
  return ReadProperties(*tss, sys.get(), lockout);
}

void FinalizeTcti(TSS2_TCTI_CONTEXT* tcti) { LoadTssLibrary()->tctildr_finalize(&tcti); }

void FinalizeEsys(ESYS_CONTEXT* context) { LoadEsysLibrary()->finalize(&context); }

void TpmForget::operator()(ESYS_TR handle) const { session->Forget(handle, persistent); }

SECURITY_STATUS TpmSession::Connect(std::unique_ptr<TpmSession>* session) {
  const TssLibrary* tss = nullptr;
  UniqueTcti tcti;
  const SECURITY_STATUS status = OpenTcti(&tss, &tcti);
  if (status != ERROR_SUCCESS) return status;
  const EsysLibrary* esys = LoadEsysLibrary();
  if (esys == nullptr) return NTE_PROV_DLL_NOT_FOUND;
  // As with the TCTI, a context is ours only once it is initialized.
  ESYS_CONTEXT* initialized = nullptr;
  TSS2_ABI_VERSION abi = TSS2_ABI_VERSION_CURRENT;
  if (esys->initialize(&initialized, tcti.get(), &abi) != TSS2_RC_SUCCESS)
    return NTE_DEVICE_NOT_READY;
  UniqueEsysContext context(initialized);
  session->reset(new TpmSession(*esys, std::move(tcti), std::move(context)));
  return ERROR_SUCCESS;
}

SECURITY_STATUS TpmSession::PersistentStorageKey(TpmObject* key) {
  TpmObject found(*this);
  TSS2_RC rc = esys_.tr_from_tpm_public(context_.get(), kPersistentStorageKey, ESYS_TR_NONE,
                                        ESYS_TR_NONE, ESYS_TR_NONE, found.put_persistent());
  if (rc != TSS2_RC_SUCCESS) return NTE_BAD_KEYSET;
  EsysBuffer<TPM2B_PUBLIC> public_area;
  rc = esys_.read_public(context_.get(), found.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                         public_area.put(), nullptr, nullptr);
  if (rc != TSS2_RC_SUCCESS || !IsStorageKey(public_area.get()->publicArea)) return NTE_BAD_KEYSET;
  *key = std::move(found);
  return ERROR_SUCCESS;
}

SECURITY_STATUS TpmSession::CreatePrimary(TpmObject* primary) {
  const TPM2B_SENSITIVE_CREATE sensitive = {};
  const TPM2B_PUBLIC in = PrimaryTemplate();
  const TPM2B_DATA outside_info = {};
  const TPML_PCR_SELECTION creation_pcrs = {};
  return StatusFromTss(
      esys_.create_primary(context_.get(), ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                           ESYS_TR_NONE, &sensitive, &in, &outside_info, &creation_pcrs,
                           primary->put(), nullptr, nullptr, nullptr, nullptr),
      TpmCommand::kOther);
}

SECURITY_STATUS TpmSession::StartSaltedSession(const TpmObject& salt_key, TpmObject* session) {
  TPMT_SYM_DEF symmetric = {};
  symmetric.algorithm = TPM2_ALG_AES;
  symmetric.keyBits.aes = 128;
  symmetric.mode.aes = TPM2_ALG_CFB;
  const TSS2_RC rc = esys_.start_auth_session(
      context_.get(), salt_key.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
      nullptr, TPM2_SE_HMAC, &symmetric, TPM2_ALG_SHA256, session->put());
  if (rc != TSS2_RC_SUCCESS) return StatusFromTss(rc, TpmCommand::kOther);
  // Commands encrypt their first parameter (a new key's PIN) to the TPM.
  return StatusFromTss(
      esys_.tr_sess_set_attributes(context_.get(), session->get(),
                                   TPMA_SESSION_CONTINUESESSION | TPMA_SESSION_DECRYPT, 0xFF),
      TpmCommand::kOther);
}

SECURITY_STATUS TpmSession::CreateSigningKey(const TpmObject& parent, const TpmObject* session,
                                             const SecretBytes& pin, TPM2B_PUBLIC* public_area,
                                             TPM2B_PRIVATE* private_area) {
  const bool with_pin = !pin.empty();
  if (with_pin && (session == nullptr || pin.size() > kTpmPinRule.max_bytes))
    return NTE_INVALID_PARAMETER;
  TPM2B_SENSITIVE_CREATE sensitive = {};
  if (with_pin) FillAuth(pin, &sensitive.sensitive.userAuth);
  TPM2B_PUBLIC in = {};
  in.publicArea = SigningKeyTemplate(with_pin);
  const TPM2B_DATA outside_info = {};
  const TPML_PCR_SELECTION creation_pcrs = {};
  EsysBuffer<TPM2B_PUBLIC> out_public;
  EsysBuffer<TPM2B_PRIVATE> out_private;
  const TSS2_RC rc =
      esys_.create(context_.get(), parent.get(), with_pin ? session->get() : ESYS_TR_PASSWORD,
                   ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &in, &outside_info, &creation_pcrs,
                   out_private.put(), out_public.put(), nullptr, nullptr, nullptr);
  Wipe(&sensitive, sizeof sensitive);
  if (rc == TSS2_RC_SUCCESS) {
    *public_area = *out_public.get();
    *private_area = *out_private.get();
  }
  return StatusFromTss(rc, TpmCommand::kOther);
}

SECURITY_STATUS TpmSession::Load(const TpmObject& parent, const TPM2B_PUBLIC& public_area,
                                 const TPM2B_PRIVATE& private_area, TpmObject* key,
                                 bool* parent_refused) {
  const TSS2_RC rc = esys_.load(context_.get(), parent.get(), ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                ESYS_TR_NONE, &private_area, &public_area, key->put());
  *parent_refused = LoadRefusedByParent(rc);
  return StatusFromTss(rc, TpmCommand::kLoad);
}

SECURITY_STATUS TpmSession::Sign(const TpmObject& key, const TpmObject* session,
                                 const SecretBytes& pin, const uint8_t digest[32],
                                 uint8_t rs[2 * kP256CoordinateSize]) {
  const bool with_pin = !pin.empty();
  if (with_pin && (session == nullptr || pin.size() > kTpmPinRule.max_bytes))
    return NTE_INVALID_PARAMETER;
  TPM2B_DIGEST in_digest = {};
  in_digest.size = 32;
  memcpy(in_digest.buffer, digest, 32);
  TPMT_SIG_SCHEME scheme = {};
  scheme.scheme = TPM2_ALG_ECDSA;
  scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  // The digest was not made by the TPM, so there is no ticket; the key is
  // not restricted and needs none.
  TPMT_TK_HASHCHECK validation = {};
  validation.tag = TPM2_ST_HASHCHECK;
  validation.hierarchy = TPM2_RH_NULL;
  EsysBuffer<TPMT_SIGNATURE> signature;
  TSS2_RC rc = TSS2_RC_SUCCESS;
  TPM2B_AUTH auth = {};
  if (with_pin) {
    // ESAPI keeps the PIN with the key's handle to compute the session's
    // HMACs; it is overwritten there as soon as the command is done.
    FillAuth(pin, &auth);
    rc = esys_.tr_set_auth(context_.get(), key.get(), &auth);
    Wipe(&auth, sizeof auth);
  }
  if (rc == TSS2_RC_SUCCESS) {
    rc = esys_.sign(context_.get(), key.get(), with_pin ? session->get() : ESYS_TR_PASSWORD,
                    ESYS_TR_NONE, ESYS_TR_NONE, &in_digest, &scheme, &validation, signature.put());
  }
  if (with_pin) (void)esys_.tr_set_auth(context_.get(), key.get(), &auth);  // all zeros now
  if (rc != TSS2_RC_SUCCESS) return StatusFromTss(rc, TpmCommand::kSign);
  const TPMS_SIGNATURE_ECC& ecdsa = signature.get()->signature.ecdsa;
  const bool ok = signature.get()->sigAlg == TPM2_ALG_ECDSA &&
                  CopyPadded(ecdsa.signatureR, rs, kP256CoordinateSize) &&
                  CopyPadded(ecdsa.signatureS, rs + kP256CoordinateSize, kP256CoordinateSize);
  return ok ? ERROR_SUCCESS : NTE_INTERNAL_ERROR;
}

void TpmSession::Forget(ESYS_TR handle, bool persistent) {
  // Nothing more can be done when a flush fails: the connection is gone, and
  // a TPM with a resource manager flushes what the connection held.
  if (persistent) {
    (void)esys_.tr_close(context_.get(), &handle);
  } else {
    (void)esys_.flush_context(context_.get(), handle);
  }
}

}  // namespace ardo
