#include "platform/linux/tpm/tpm_connection.h"

#include <cstring>

#include "encoding/byte_cursor.h"
#include "platform/linux/base/status.h"
#include "platform/linux/tpm/tcti.h"
#include "platform/linux/tpm/tpm_probe.h"
#include "platform/linux/tpm/tpm_templates.h"

namespace ardo {
namespace {

// A TPM key's PIN is its authorization value, in a TPM2B_AUTH.
static_assert(kTpmAuthMaxBytes <= sizeof(TPMU_HA), "a PIN must fit an authorization value");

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

}  // namespace

bool PublicOfSerializedKey(const TssLibrary& tss, const uint8_t* serialized, size_t size,
                           TPM2B_PUBLIC* public_area) {
  // An ESYS_TR as Esys_TR_Serialize writes it, in the TPM's byte order: the
  // TPM handle (4 bytes), the name (TPM2B_NAME), the kind of resource (4
  // bytes; 1 for a key), then for a key its TPM2B_PUBLIC. tpm2-tools stores
  // handles in this form, so it stays the same across versions.
  constexpr uint32_t kKeyResource = 1;
  if (serialized == nullptr) return false;
  ByteCursor in(serialized, size);
  ByteCursor name;
  uint32_t kind = 0;
  if (!in.Skip(4) || !in.ReadU16LengthPrefixed(&name) || !in.ReadU32(&kind) ||
      kind != kKeyResource) {
    return false;
  }
  size_t used = 0;
  return tss.public_unmarshal(in.data(), in.size(), &used, public_area) == TSS2_RC_SUCCESS &&
         used == in.size();
}

bool CopyPadded(const TPM2B_ECC_PARAMETER& value, uint8_t* out, size_t size) {
  if (value.size > size) return false;
  memset(out, 0, size - value.size);
  memcpy(out + size - value.size, value.buffer, value.size);
  return true;
}

void FinalizeEsys(ESYS_CONTEXT* context) { LoadEsysLibrary()->finalize(&context); }

void TpmForget::operator()(ESYS_TR handle) const { connection->Forget(handle, persistent); }

SECURITY_STATUS TpmConnection::Connect(std::unique_ptr<TpmConnection>* connection) {
  std::unique_ptr<TpmDeadline> deadline;
  const TssLibrary* tss = nullptr;
  UniqueTcti tcti;
  const SECURITY_STATUS status = OpenTcti(kKeyConversationLimit, &deadline, &tss, &tcti);
  if (status != ERROR_SUCCESS) return Expired(deadline) ? kTpmCanceled : status;
  const EsysLibrary* esys = LoadEsysLibrary();
  if (esys == nullptr) return NTE_PROV_DLL_NOT_FOUND;
  // As with the TCTI, a context is ours only once it is initialized.
  ESYS_CONTEXT* initialized = nullptr;
  TSS2_ABI_VERSION abi = TSS2_ABI_VERSION_CURRENT;
  if (esys->initialize(&initialized, tcti.get(), &abi) != TSS2_RC_SUCCESS)
    return NTE_DEVICE_NOT_READY;
  UniqueEsysContext context(initialized);
  connection->reset(
      new TpmConnection(std::move(deadline), *esys, std::move(tcti), std::move(context)));
  return ERROR_SUCCESS;
}

SECURITY_STATUS TpmConnection::Converse(
    const std::function<SECURITY_STATUS(TpmConnection&)>& commands) {
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<TpmConnection> tpm;
    SECURITY_STATUS status = Connect(&tpm);
    if (status != ERROR_SUCCESS) return status;
    status = commands(*tpm);
    const bool full = tpm->full_;
    // Closed before anything is flushed: /dev/tpm0 opens for one process.
    tpm.reset();
    if (!full || attempt > 0 || !FlushTpmLeftovers()) return status;
  }
}

SECURITY_STATUS TpmConnection::Status(TSS2_RC rc, TpmCommand command) {
  if (rc != TSS2_RC_SUCCESS && Expired(deadline_)) return kTpmCanceled;
  if (IsMemoryFull(rc)) full_ = true;
  return StatusFromTss(rc, command);
}

SECURITY_STATUS TpmConnection::PersistentStorageKey(TpmObject* key) {
  TpmObject found(*this);
  // ESAPI reads the object's public area (TPM2_ReadPublic) and keeps it with
  // the handle; it is taken from there, not asked for a second time.
  TSS2_RC rc = esys_.tr_from_tpm_public(context_.get(), kPersistentStorageKey, ESYS_TR_NONE,
                                        ESYS_TR_NONE, ESYS_TR_NONE, found.put_persistent());
  if (rc != TSS2_RC_SUCCESS) return NTE_BAD_KEYSET;
  EsysBuffer<uint8_t> serialized;
  size_t size = 0;
  rc = esys_.tr_serialize(context_.get(), found.get(), serialized.put(), &size);
  TPM2B_PUBLIC public_area = {};
  if (rc != TSS2_RC_SUCCESS ||
      !PublicOfSerializedKey(*LoadTssLibrary(), serialized.get(), size, &public_area) ||
      !IsStorageKey(public_area.publicArea)) {
    return NTE_BAD_KEYSET;
  }
  *key = std::move(found);
  return ERROR_SUCCESS;
}

SECURITY_STATUS TpmConnection::CreatePrimary(TpmObject* primary) {
  const TPM2B_SENSITIVE_CREATE sensitive = {};
  const TPM2B_PUBLIC in = StorageKeyTemplate();
  const TPM2B_DATA outside_info = {};
  const TPML_PCR_SELECTION creation_pcrs = {};
  return Status(
      esys_.create_primary(context_.get(), ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                           ESYS_TR_NONE, &sensitive, &in, &outside_info, &creation_pcrs,
                           primary->put(), nullptr, nullptr, nullptr, nullptr),
      TpmCommand::kOther);
}

SECURITY_STATUS TpmConnection::StartSaltedSession(const TpmObject& salt_key, TpmObject* session) {
  TPMT_SYM_DEF symmetric = {};
  symmetric.algorithm = TPM2_ALG_AES;
  symmetric.keyBits.aes = 128;
  symmetric.mode.aes = TPM2_ALG_CFB;
  const TSS2_RC rc = esys_.start_auth_session(
      context_.get(), salt_key.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
      nullptr, TPM2_SE_HMAC, &symmetric, TPM2_ALG_SHA256, session->put());
  if (rc != TSS2_RC_SUCCESS) return Status(rc, TpmCommand::kOther);
  // Commands encrypt their first parameter (a new key's PIN) to the TPM.
  // Without continueSession: the one command that the session authorizes
  // ends it, and the TPM flushes it then, so no FlushContext is needed.
  return Status(
      esys_.tr_sess_set_attributes(context_.get(), session->get(), TPMA_SESSION_DECRYPT, 0xFF),
      TpmCommand::kOther);
}

SECURITY_STATUS TpmConnection::Name(const TpmObject& key, TpmName* name) {
  EsysBuffer<TPM2B_NAME> got;
  if (esys_.tr_get_name(context_.get(), key.get(), got.put()) != TSS2_RC_SUCCESS ||
      got.get()->size != name->size()) {
    return NTE_INTERNAL_ERROR;
  }
  memcpy(name->data(), got.get()->name, name->size());
  return ERROR_SUCCESS;
}

void TpmConnection::Ended(TpmObject* session) { Forget(session->release(), true); }

SECURITY_STATUS TpmConnection::CreateSigningKey(const TpmObject& parent, TpmObject* session,
                                                const SecretBytes& pin, TPM2B_PUBLIC* public_area,
                                                TPM2B_PRIVATE* private_area) {
  const bool with_pin = !pin.empty();
  if (with_pin && (session == nullptr || pin.size() > kTpmAuthMaxBytes))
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
  // ESAPI encrypted the PIN to the TPM with a key it derived on its stack.
  if (with_pin) WipeStackBelow();
  if (rc == TSS2_RC_SUCCESS) {
    *public_area = *out_public.get();
    *private_area = *out_private.get();
    if (with_pin) Ended(session);
  }
  return Status(rc, TpmCommand::kOther);
}

SECURITY_STATUS TpmConnection::Load(const TpmObject& parent, const TPM2B_PUBLIC& public_area,
                                    const TPM2B_PRIVATE& private_area, TpmObject* key,
                                    bool* parent_refused) {
  const TSS2_RC rc = esys_.load(context_.get(), parent.get(), ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                ESYS_TR_NONE, &private_area, &public_area, key->put());
  *parent_refused = LoadRefusedByParent(rc);
  return Status(rc, TpmCommand::kLoad);
}

SECURITY_STATUS TpmConnection::Sign(const TpmObject& key, TpmObject* session,
                                    const SecretBytes& pin, const uint8_t digest[32],
                                    uint8_t rs[2 * kP256CoordinateSize]) {
  const bool with_pin = !pin.empty();
  if (with_pin && (session == nullptr || pin.size() > kTpmAuthMaxBytes))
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
  if (with_pin) {
    (void)esys_.tr_set_auth(context_.get(), key.get(), &auth);  // all zeros now
    // ESAPI computed the session's HMAC keys from the PIN on its stack.
    WipeStackBelow();
  }
  if (rc != TSS2_RC_SUCCESS) return Status(rc, TpmCommand::kSign);
  if (with_pin) Ended(session);
  const TPMS_SIGNATURE_ECC& ecdsa = signature.get()->signature.ecdsa;
  const bool ok = signature.get()->sigAlg == TPM2_ALG_ECDSA &&
                  CopyPadded(ecdsa.signatureR, rs, kP256CoordinateSize) &&
                  CopyPadded(ecdsa.signatureS, rs + kP256CoordinateSize, kP256CoordinateSize);
  return ok ? ERROR_SUCCESS : NTE_INTERNAL_ERROR;
}

void TpmConnection::Forget(ESYS_TR handle, bool persistent) {
  // Nothing more can be done when a flush fails: the connection is gone, and
  // a TPM with a resource manager flushes what the connection held.
  if (persistent) {
    (void)esys_.tr_close(context_.get(), &handle);
  } else {
    (void)esys_.flush_context(context_.get(), handle);
  }
}

}  // namespace ardo
