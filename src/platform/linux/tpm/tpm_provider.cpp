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
//
// A key file names the storage key its key was made under, and the key is
// loaded under that key or not at all: before any session is salted to a
// storage key, so that no PIN goes to a key put in its place.
#include "platform/linux/tpm/tpm_provider.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/conversation/confirm.h"
#include "platform/linux/conversation/new_pin.h"
#include "platform/linux/conversation/pin_conversation.h"
#include "platform/linux/provider/key_fields.h"
#include "platform/linux/tpm/tpm_connection.h"
#include "platform/linux/tpm/tpm_key_blob.h"
#include "platform/linux/tpm/tpm_key_fields.h"
#include "platform/linux/tpm/tpm_pin.h"
#include "platform/linux/tpm/tpm_templates.h"
#include "platform/linux/tpm/tss_status.h"

namespace ardo {
namespace {

std::string NewTpmPinText(const std::string& name) {
  return "Choose a PIN for the new key \"" + name +
         "\".\n\nThe TPM asks for it whenever the key signs: at least " +
         std::to_string(kTpmPinRule.min_graphemes) + " characters.";
}

class TpmKey final : public KeyMaterial {
 public:
  TpmKey(const TPM2B_PUBLIC& public_area, const TPM2B_PRIVATE& private_area, PinForm pin_form,
         const std::optional<TpmName>& storage_key)
      : public_(public_area),
        private_(private_area),
        pin_form_(pin_form),
        storage_key_(storage_key) {}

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
    // Nobody is asked about a key that a failing TPM could not use.
    SECURITY_STATUS status = RecentTpmState(nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = ConfirmKeyUse(prompt);
    if (status != ERROR_SUCCESS) return status;
    return SignOnce(digest, SecretBytes(), rs);
  }

  SECURITY_STATUS Encode(KeyFile* file) override {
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
    WritePinForm(pin_form_, file);
    WriteStorageKeyName(storage_key_, file);
    file->pem_label = kTssKeyPemLabel;
    file->der = EncodeTssKey(blob);
    return ERROR_SUCCESS;
  }

 private:
  // The PIN conversation, with the TPM checking each PIN; the TPM's state is
  // read before each entry (before the first, the provider's open has just
  // read it), so that a locked TPM is never asked about and the last try
  // before a lockout is announced.
  SECURITY_STATUS SignWithPin(const uint8_t* digest, uint8_t rs[kP256SignatureSize],
                              const UserPrompt& prompt) {
    const PinCheck check = {
        kTpmPinRule,
        kTpmAuthFail,
        [&](const SecretBytes& pin) { return SignOnce(digest, pin, rs); },
        [](bool after_wrong_pin, std::string* note) {
          TpmLockout lockout;
          const SECURITY_STATUS status =
              after_wrong_pin ? ProbeTpm(&lockout) : RecentTpmState(&lockout);
          if (status != ERROR_SUCCESS) return status;
          if (lockout.in_lockout) return kTpmLockedOut;
          *note = TriesText(lockout, after_wrong_pin);
          return SECURITY_STATUS{ERROR_SUCCESS};
        },
        pin_form_,
    };
    return AskForPin(prompt, check);
  }

  // One conversation: the storage key, the key loaded under it, the
  // signature.
  SECURITY_STATUS SignOnce(const uint8_t* digest, const SecretBytes& pin,
                           uint8_t rs[kP256SignatureSize]) const {
    return TpmConnection::Converse([&](TpmConnection& tpm) {
      TpmObject storage_key(tpm);
      bool persistent = false;
      SECURITY_STATUS status = OpenStorageKey(tpm, &storage_key, &persistent);
      if (status != ERROR_SUCCESS) return status;
      TpmObject session(tpm);
      if (!pin.empty()) {
        status = tpm.StartSaltedSession(storage_key, &session);
        if (status != ERROR_SUCCESS) return status;
      }
      TpmObject key(tpm);
      status = LoadKey(tpm, persistent, &storage_key, &key);
      if (status != ERROR_SUCCESS) return status;
      // Only the key itself (and the session) stay loaded while it signs.
      storage_key.reset();
      return tpm.Sign(key, pin.empty() ? nullptr : &session, pin, digest, rs);
    });
  }

  // The persistent storage key where it is the key's own; otherwise the one
  // the template makes, which must be the key's own as well.
  SECURITY_STATUS OpenStorageKey(TpmConnection& tpm, TpmObject* storage_key,
                                 bool* persistent) const {
    *persistent = tpm.PersistentStorageKey(storage_key) == ERROR_SUCCESS &&
                  IsItsStorageKey(tpm, *storage_key);
    if (*persistent) return ERROR_SUCCESS;
    storage_key->reset();
    return MakeStorageKey(tpm, storage_key);
  }

  // Makes the storage key from its template and checks its name.
  SECURITY_STATUS MakeStorageKey(TpmConnection& tpm, TpmObject* storage_key) const {
    const SECURITY_STATUS status = tpm.CreatePrimary(storage_key);
    if (status != ERROR_SUCCESS) return status;
    return IsItsStorageKey(tpm, *storage_key) ? ERROR_SUCCESS : NTE_BAD_KEYSET;
  }

  // The key, loaded under `storage_key`. A persistent storage key that
  // refuses it has the template's form but is another key, or one with a
  // password of its own: the key file's parent is the one the template
  // makes, which takes its place.
  SECURITY_STATUS LoadKey(TpmConnection& tpm, bool persistent, TpmObject* storage_key,
                          TpmObject* key) const {
    bool parent_refused = false;
    SECURITY_STATUS status = tpm.Load(*storage_key, public_, private_, key, &parent_refused);
    if (status == ERROR_SUCCESS || !persistent || !parent_refused) return status;
    status = MakeStorageKey(tpm, storage_key);
    if (status != ERROR_SUCCESS) return status;
    return tpm.Load(*storage_key, public_, private_, key, &parent_refused);
  }

  // Whether `candidate` is the storage key the key was made under; any for a
  // key whose file does not say (made before the line).
  bool IsItsStorageKey(TpmConnection& tpm, const TpmObject& candidate) const {
    if (!storage_key_) return true;
    TpmName name = {};
    return tpm.Name(candidate, &name) == ERROR_SUCCESS && name == *storage_key_;
  }

  const TPM2B_PUBLIC public_;
  const TPM2B_PRIVATE private_;
  // A key made with a PIN now has it prepared; one read from a file as its
  // header says (keys made before the line: the bytes as entered).
  const PinForm pin_form_;
  // The storage key it was made under; none in files made before the line.
  const std::optional<TpmName> storage_key_;
};

}  // namespace

std::string TriesText(const TpmLockout& lockout, bool after_wrong_pin) {
  // A TPM whose dictionary-attack protection is off counts nothing.
  if (lockout.max_failures == 0) return "";
  const uint32_t left = lockout.TriesLeft();
  if (left == 1) return "This is the last try: one more wrong PIN locks the TPM.";
  if (after_wrong_pin) return std::to_string(left) + " tries left before the TPM locks.";
  return "";
}

SECURITY_STATUS TpmKeyProvider::Open() {
  // A TPM 2.0 that is there opens the provider however it answered: its
  // failure is the failure of every operation that needs it (RecentTpmState),
  // never a reason to keep a key in a file instead.
  bool present = false;
  const SECURITY_STATUS status = ProbeTpm(nullptr, &present);
  return present ? SECURITY_STATUS{ERROR_SUCCESS} : status;
}

SECURITY_STATUS TpmKeyProvider::Generate(const UserPrompt& prompt,
                                         std::unique_ptr<KeyMaterial>* key) {
  // A TPM that failed its probe makes no key, and nobody is asked for a PIN
  // for one. The PIN's least strength follows the TPM's lockout; the
  // provider's open has just read it.
  TpmLockout lockout;
  SECURITY_STATUS status = RecentTpmState(&lockout);
  if (status != ERROR_SUCCESS) return status;
  SecretBytes pin;
  if (IsProtected(prompt.policy)) {
    status = ChooseNewPin(prompt, NewTpmPinRule(lockout.max_failures), NewTpmPinText, &pin);
    if (status != ERROR_SUCCESS) return status;
  }
  TpmName storage_key = {};
  TPM2B_PUBLIC public_area = {};
  TPM2B_PRIVATE private_area = {};
  status = TpmConnection::Converse([&](TpmConnection& tpm) {
    TpmObject primary(tpm);
    SECURITY_STATUS made = tpm.CreatePrimary(&primary);
    if (made != ERROR_SUCCESS) return made;
    made = tpm.Name(primary, &storage_key);
    if (made != ERROR_SUCCESS) return made;
    TpmObject session(tpm);
    if (!pin.empty()) {
      made = tpm.StartSaltedSession(primary, &session);
      if (made != ERROR_SUCCESS) return made;
    }
    return tpm.CreateSigningKey(primary, pin.empty() ? nullptr : &session, pin, &public_area,
                                &private_area);
  });
  if (status != ERROR_SUCCESS) return status;
  if (!IsSigningKey(public_area.publicArea) || KeyHasPin(public_area.publicArea) == pin.empty()) {
    return NTE_INTERNAL_ERROR;
  }
  *key = std::make_unique<TpmKey>(public_area, private_area,
                                  pin.empty() ? PinForm::kRawBytes : PinForm::kOpaqueString,
                                  storage_key);
  return ERROR_SUCCESS;
}

SECURITY_STATUS TpmKeyProvider::Decode(const KeyFile& file, std::unique_ptr<KeyMaterial>* key) {
  const TssLibrary* tss = LoadTssLibrary();
  if (tss == nullptr) return NTE_PROV_DLL_NOT_FOUND;
  TssKeyBlob blob;
  PinForm pin_form = PinForm::kRawBytes;
  std::optional<TpmName> storage_key;
  if (file.version != kPlainKeyFileVersion ||
      !ReadFields(file.fields, {PinFormReader(&pin_form), StorageKeyNameReader(&storage_key)}) ||
      file.pem_label != kTssKeyPemLabel || !DecodeTssKey(file.der, &blob) ||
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
  *key = std::make_unique<TpmKey>(public_area, private_area, pin_form, storage_key);
  return ERROR_SUCCESS;
}

SECURITY_STATUS TpmKeyProvider::MayRemoveKeys() {
  // The TPM as the provider's open found it, or as it is now where that was
  // more than a few seconds ago (a run stopped meanwhile).
  return RecentTpmState(nullptr);
}

}  // namespace ardo
