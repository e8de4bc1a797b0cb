// A connection to the configured TPM through the enhanced API (ESAPI), and the
// few commands the TPM provider sends, one wrapper each. The probe
// (tpm_probe.h) says whether the TPM answers; a connection makes and uses keys,
// opened only after the user has answered and closed when the commands are
// done, so that a TPM that only one process may open (/dev/tpm0) is never
// held during a dialog. A TPM without a resource manager (a bare swtpm,
// /dev/tpm0) holds only a few transient objects and keeps them after a client
// leaves, so every object and session is flushed before the operation that
// loaded it returns, on every path; what a killed run left is flushed only
// once the TPM says it is full (Converse).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/cng.h"
#include "platform/linux/base/p256.h"
#include "platform/linux/base/secret.h"
#include "platform/linux/tpm/tcti.h"
#include "platform/linux/tpm/tpm_key_fields.h"
#include "platform/linux/tpm/tpm_library.h"
#include "platform/linux/tpm/tss_status.h"
#include "platform/unique_any.h"

namespace ardo {

// The persistent handle where the TCG provisioning guidance puts the owner
// hierarchy's storage key.
constexpr TPM2_HANDLE kPersistentStorageKey = 0x81000001;

// The most bytes of a key's authorization value (its PIN): the digest size of
// its name algorithm, SHA-256.
constexpr size_t kTpmAuthMaxBytes = 32;

class TpmConnection;

// Forgets an ESAPI handle of `connection`'s: a transient object or an
// authorization session is flushed from the TPM, a persistent object is only
// closed in ESAPI.
struct TpmForget {
  using Value = ESYS_TR;
  static constexpr ESYS_TR kInvalid = ESYS_TR_NONE;
  void operator()(ESYS_TR handle) const;

  TpmConnection* connection = nullptr;
  bool persistent = false;
};

// An ESAPI handle of the connection's. put() for a call that makes a transient
// object or a session, put_persistent() for one that finds a persistent
// object.
class TpmObject : public UniqueResource<TpmForget> {
 public:
  explicit TpmObject(TpmConnection& connection) : UniqueResource(TpmForget{&connection}) {}

  ESYS_TR* put() { return Put(false); }
  ESYS_TR* put_persistent() { return Put(true); }

 private:
  ESYS_TR* Put(bool persistent) {
    ESYS_TR* slot = UniqueResource::put();
    closer().persistent = persistent;
    return slot;
  }
};

// The ESAPI context over the connection's TCTI.
void FinalizeEsys(ESYS_CONTEXT* context);
using UniqueEsysContext = UniqueAny<ESYS_CONTEXT*, FinalizeEsys>;

class TpmConnection {
 public:
  // Connects through ESAPI; sends nothing yet. The connection, to its last
  // flush, is bounded by kKeyConversationLimit: past it every command fails
  // with kTpmCanceled.
  [[nodiscard]] static SECURITY_STATUS Connect(std::unique_ptr<TpmConnection>* connection);
  TpmConnection(const TpmConnection&) = delete;
  TpmConnection& operator=(const TpmConnection&) = delete;

  // Runs `commands` over a new connection, which is closed when they return.
  // Where the TPM answered one of them that its memory for objects or
  // sessions is full, what killed runs left in a TPM that no resource
  // manager cleans is flushed (FlushTpmLeftovers), and `commands` run once
  // more over a new connection. Flushing at any other time could take the
  // objects of a run that shares the TPM, loaded a moment before its next
  // command.
  [[nodiscard]] static SECURITY_STATUS Converse(
      const std::function<SECURITY_STATUS(TpmConnection&)>& commands);

  // The owner hierarchy's standard ECC P-256 storage key at the persistent
  // handle, if the TPM holds one there whose public area is the template's;
  // NTE_BAD_KEYSET otherwise.
  [[nodiscard]] SECURITY_STATUS PersistentStorageKey(TpmObject* key);
  // The same key recreated from its template: the same key every time on the
  // same TPM.
  [[nodiscard]] SECURITY_STATUS CreatePrimary(TpmObject* primary);
  // The name of a storage key found or made above: SHA-256 over the public
  // area that ESAPI holds for it, the one a session's salt is encrypted to,
  // not a name that the TPM sent along with it.
  [[nodiscard]] SECURITY_STATUS Name(const TpmObject& key, TpmName* name);
  // An HMAC session (SHA-256, AES-128-CFB parameter encryption) salted to
  // `salt_key`: its session key is known only to the TPM and to us, so the
  // HMACs and encrypted parameters seen on the bus give nothing to test PIN
  // guesses against. It authorizes one command: once that command has
  // succeeded, the TPM has flushed the session and the wrapper lets go of
  // its handle; after a failure it is still loaded and flushed as usual.
  [[nodiscard]] SECURITY_STATUS StartSaltedSession(const TpmObject& salt_key, TpmObject* session);
  // A new ECDSA P-256 signing key under `parent`. With a PIN (non-empty), the
  // key carries it as its authorization value, with dictionary-attack
  // protection on; `session` (salted) then authorizes the parent and
  // encrypts the PIN on its way to the TPM.
  [[nodiscard]] SECURITY_STATUS CreateSigningKey(const TpmObject& parent, TpmObject* session,
                                                 const SecretBytes& pin, TPM2B_PUBLIC* public_area,
                                                 TPM2B_PRIVATE* private_area);
  // A stored key under `parent`, authorized with the parent's empty
  // authorization value. *parent_refused: whether another parent might load
  // it (LoadRefusedByParent).
  [[nodiscard]] SECURITY_STATUS Load(const TpmObject& parent, const TPM2B_PUBLIC& public_area,
                                     const TPM2B_PRIVATE& private_area, TpmObject* key,
                                     bool* parent_refused);
  // ECDSA with SHA-256 over a 32-byte digest: r then s, 32 bytes each. With
  // a PIN, authorized through `session` (salted HMAC); without, with the
  // key's empty authorization value.
  [[nodiscard]] SECURITY_STATUS Sign(const TpmObject& key, TpmObject* session,
                                     const SecretBytes& pin, const uint8_t digest[32],
                                     uint8_t rs[2 * kP256CoordinateSize]);
  void Forget(ESYS_TR handle, bool persistent);

 private:
  // The session has authorized its one command and the TPM has ended it:
  // only ESAPI's handle is closed.
  void Ended(TpmObject* session);
  // StatusFromTss, or kTpmCanceled once the deadline has passed. Notes an
  // answer that the TPM's memory is full.
  SECURITY_STATUS Status(TSS2_RC rc, TpmCommand command);

  TpmConnection(std::unique_ptr<TpmDeadline> deadline, const EsysLibrary& esys, UniqueTcti tcti,
                UniqueEsysContext context)
      : deadline_(std::move(deadline)),
        esys_(esys),
        tcti_(std::move(tcti)),
        context_(std::move(context)) {}

  // First: it bounds everything the connection sends, to the last flush
  // (null for a device node).
  std::unique_ptr<TpmDeadline> deadline_;
  const EsysLibrary& esys_;
  // The context goes first: ESAPI finalizes over its TCTI.
  UniqueTcti tcti_;
  UniqueEsysContext context_;
  // Whether the TPM answered TPM_RC_OBJECT_MEMORY or TPM_RC_SESSION_MEMORY.
  bool full_ = false;
};

// The public area of a key from its ESYS_TR's serialized form
// (Esys_TR_Serialize); false for anything else.
[[nodiscard]] bool PublicOfSerializedKey(const TssLibrary& tss, const uint8_t* serialized,
                                         size_t size, TPM2B_PUBLIC* public_area);

// Left-pads a big-endian number to `size` bytes; false if it is longer.
[[nodiscard]] bool CopyPadded(const TPM2B_ECC_PARAMETER& value, uint8_t* out, size_t size);

}  // namespace ardo
