// "Microsoft Platform Crypto Provider": P-256 keys made and used inside a TPM
// 2.0. A key is a child of the owner hierarchy's standard ECC storage key: the
// one the TPM holds at the persistent handle 0x81000001 where it holds it
// there (as the TCG provisioning guidance, Windows and systemd provision it),
// else recreated from its template. Keys are always made under the recreated
// key, so that their files are the "TSS2 PRIVATE KEY" form (parent
// TPM2_RH_OWNER) that tpm2-openssl and tpm2-tss-engine load too, wherever the
// persistent key is missing or different. Nothing is written into the TPM.
//
// A key made with a protecting UI policy carries the user's PIN as its
// authorization value, with dictionary-attack protection on: the TPM, not
// this code, decides whether it signs. The PIN is asked before the TPM is
// opened, travels only inside a salted HMAC session, and is wiped after use.
// Keys without a PIN (made before PINs, or without the protect flag) keep the
// yes/no dialog of their policy.
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/backend.h"
#include "platform/linux/confirm.h"
#include "platform/linux/pin_dialog.h"
#include "platform/linux/tpm_key_blob.h"
#include "platform/linux/tpm_session.h"

namespace ardo {
namespace {

// PIN entries in one run, however many the TPM would still take.
constexpr int kMaxPinAttempts = 3;

std::string NewTpmPinText(const std::string& name) {
  return "Choose a PIN for the new key \"" + name +
         "\". The TPM asks for it whenever the key signs: at least " +
         std::to_string(kTpmPinRule.min_characters) + " characters.";
}

class TpmKey final : public KeyMaterial {
 public:
  TpmKey(const TPM2B_PUBLIC& public_area, const TPM2B_PRIVATE& private_area)
      : public_(public_area), private_(private_area) {}

  void PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const override {
    // Both sizes were checked when the key was made or read.
    (void)CopyPadded(public_.publicArea.unique.ecc.x, xy, kP256CoordinateSize);
    (void)CopyPadded(public_.publicArea.unique.ecc.y, xy + kP256CoordinateSize,
                     kP256CoordinateSize);
  }

  SECURITY_STATUS Sign(const uint8_t* digest, size_t digest_size, uint8_t rs[kP256SignatureSize],
                       const UserPrompt& prompt) override {
    // The key signs SHA-256 digests only.
    if (digest_size != 32) return NTE_INVALID_PARAMETER;
    // The key decides, not the policy lines of its file, which anyone who
    // can write the file could remove.
    if (KeyHasPin(public_.publicArea)) return SignWithPin(digest, rs, prompt);
    const SECURITY_STATUS status = ConfirmKeyUse(prompt);
    if (status != ERROR_SUCCESS) return status;
    return SignOnce(digest, SecretBytes(), rs);
  }

  SECURITY_STATUS Serialize(KeyFile* file) override {
    TssKeyBlob blob;
    blob.parent = TPM2_RH_OWNER;
    blob.empty_auth = !KeyHasPin(public_.publicArea);
    blob.public_blob.resize(sizeof(TPM2B_PUBLIC));
    blob.private_blob.resize(sizeof(TPM2B_PRIVATE));
    size_t public_size = 0, private_size = 0;
    // Both structures came from the TPM or from unmarshalling, and fit; the
    // library is loaded, or there would be no key: a failure is ours.
    const TssLibrary* tss = LoadTssLibrary();
    if (tss == nullptr ||
        tss->public_marshal(&public_, blob.public_blob.data(), blob.public_blob.size(),
                            &public_size) != TSS2_RC_SUCCESS ||
        tss->private_marshal(&private_, blob.private_blob.data(), blob.private_blob.size(),
                             &private_size) != TSS2_RC_SUCCESS) {
      return NTE_INTERNAL_ERROR;
    }
    blob.public_blob.resize(public_size);
    blob.private_blob.resize(private_size);
    file->pem_label = kTssKeyPemLabel;
    file->der = EncodeTssKey(blob);
    return ERROR_SUCCESS;
  }

 private:
  // Asks for the PIN and has the TPM check it, up to kMaxPinAttempts times;
  // the TPM's state is read before each entry, so that a locked TPM is never
  // asked about and the last try before a lockout is announced.
  SECURITY_STATUS SignWithPin(const uint8_t* digest, uint8_t rs[kP256SignatureSize],
                              const UserPrompt& prompt) {
    if (prompt.silent) return NTE_SILENT_CONTEXT;
    PinRequest request(prompt);
    SECURITY_STATUS status = kTpmAuthFail;
    const char* problem = nullptr;  // why the last entry could not be a PIN
    bool refused = false;           // whether the TPM refused the last PIN
    for (int attempt = 0; attempt < kMaxPinAttempts; ++attempt) {
      TpmLockout lockout;
      status = ProbeTpm(&lockout);
      if (status != ERROR_SUCCESS) return status;
      if (lockout.in_lockout) return kTpmLockedOut;
      std::string text = TriesText(lockout, refused);
      if (problem != nullptr) {
        std::string shown = problem;
        if (!text.empty()) shown += ' ' + text;
        text = std::move(shown);
      }
      SecretBytes pin;
      status = request.Ask(text, &pin);
      if (status != ERROR_SUCCESS) return status;
      // What cannot be a PIN never reaches the TPM, so it costs none of the
      // TPM's tries, and it is no authorization failure of the TPM's.
      problem = PinProblem(pin, kTpmPinRule);
      refused = false;
      if (problem != nullptr) {
        status = kNoValidPin;
        continue;
      }
      status = SignOnce(digest, pin, rs);
      if (status != kTpmAuthFail) return status;
      refused = true;
    }
    return status;
  }

  // One connection: the storage key, the key loaded under it, the signature.
  SECURITY_STATUS SignOnce(const uint8_t* digest, const SecretBytes& pin,
                           uint8_t rs[kP256SignatureSize]) const {
    std::unique_ptr<TpmSession> tpm;
    SECURITY_STATUS status = TpmSession::Connect(&tpm);
    if (status != ERROR_SUCCESS) return status;
    TpmObject storage_key(*tpm);
    const bool persistent = tpm->PersistentStorageKey(&storage_key) == ERROR_SUCCESS;
    if (!persistent) {
      status = tpm->CreatePrimary(&storage_key);
      if (status != ERROR_SUCCESS) return status;
    }
    TpmObject session(*tpm);
    if (!pin.empty()) {
      status = tpm->StartSaltedSession(storage_key, &session);
      if (status != ERROR_SUCCESS) return status;
    }
    TpmObject key(*tpm);
    bool parent_refused = false;
    status = tpm->Load(storage_key, public_, private_, &key, &parent_refused);
    if (status != ERROR_SUCCESS && persistent && parent_refused) {
      // The persistent key has the template's form but is another key, or
      // one with a password of its own: the key file's parent is the one
      // the template makes.
      status = tpm->CreatePrimary(&storage_key);
      if (status == ERROR_SUCCESS)
        status = tpm->Load(storage_key, public_, private_, &key, &parent_refused);
    }
    if (status != ERROR_SUCCESS) return status;
    // Only the key itself (and the session) stay loaded while it signs.
    storage_key.reset();
    return tpm->Sign(key, pin.empty() ? nullptr : &session, pin, digest, rs);
  }

  const TPM2B_PUBLIC public_;
  const TPM2B_PRIVATE private_;
};

class TpmBackend final : public KeyBackend {
 public:
  const char* StoreDir() const override { return "tpm"; }

  // Only whether the TPM answers: the connection is closed again at once,
  // and opened for the commands of a key when the user has answered.
  SECURITY_STATUS Open() override { return ProbeTpm(nullptr); }

  SECURITY_STATUS Generate(const UserPrompt& prompt, std::unique_ptr<KeyMaterial>* key) override {
    SecretBytes pin;
    SECURITY_STATUS status = ERROR_SUCCESS;
    if (IsProtected(prompt.policy)) {
      status = ChooseNewPin(prompt, kTpmPinRule, NewTpmPinText, &pin);
      if (status != ERROR_SUCCESS) return status;
    }
    std::unique_ptr<TpmSession> tpm;
    status = TpmSession::Connect(&tpm);
    if (status != ERROR_SUCCESS) return status;
    TpmObject primary(*tpm);
    status = tpm->CreatePrimary(&primary);
    if (status != ERROR_SUCCESS) return status;
    TpmObject session(*tpm);
    if (!pin.empty()) {
      status = tpm->StartSaltedSession(primary, &session);
      if (status != ERROR_SUCCESS) return status;
    }
    TPM2B_PUBLIC public_area = {};
    TPM2B_PRIVATE private_area = {};
    status = tpm->CreateSigningKey(primary, pin.empty() ? nullptr : &session, pin, &public_area,
                                   &private_area);
    if (status != ERROR_SUCCESS) return status;
    if (!IsSigningKey(public_area.publicArea) || KeyHasPin(public_area.publicArea) == pin.empty()) {
      return NTE_INTERNAL_ERROR;
    }
    *key = std::make_unique<TpmKey>(public_area, private_area);
    return ERROR_SUCCESS;
  }

  // Only reads the blobs; the TPM sees them when the key signs.
  SECURITY_STATUS Load(const KeyFile& file, std::unique_ptr<KeyMaterial>* key) override {
    const TssLibrary* tss = LoadTssLibrary();
    if (tss == nullptr) return NTE_PROV_DLL_NOT_FOUND;
    TssKeyBlob blob;
    if (file.seal || file.pem_label != kTssKeyPemLabel || !DecodeTssKey(file.der, &blob) ||
        blob.parent != TPM2_RH_OWNER) {
      return NTE_BAD_DATA;
    }
    TPM2B_PUBLIC public_area = {};
    TPM2B_PRIVATE private_area = {};
    size_t public_used = 0, private_used = 0;
    if (tss->public_unmarshal(blob.public_blob.data(), blob.public_blob.size(), &public_used,
                              &public_area) != TSS2_RC_SUCCESS ||
        public_used != blob.public_blob.size() ||
        tss->private_unmarshal(blob.private_blob.data(), blob.private_blob.size(), &private_used,
                               &private_area) != TSS2_RC_SUCCESS ||
        private_used != blob.private_blob.size() || private_area.size == 0 ||
        !IsSigningKey(public_area.publicArea) ||
        // The file and the key must agree on whether there is a PIN.
        blob.empty_auth == KeyHasPin(public_area.publicArea)) {
      return NTE_BAD_DATA;
    }
    *key = std::make_unique<TpmKey>(public_area, private_area);
    return ERROR_SUCCESS;
  }
};

}  // namespace

KeyBackend& PlatformBackend() {
  static TpmBackend backend;
  return backend;
}

}  // namespace ardo
