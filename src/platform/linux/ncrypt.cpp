// The NCrypt functions over the per-user key store. Handles are opaque
// numbers checked against a table on every call, so a stale, freed or
// wrong-kind handle gives NTE_INVALID_HANDLE instead of touching memory.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cng.h"
#include "platform/linux/base/status.h"
#include "platform/linux/base/termination.h"
#include "platform/linux/base/text.h"
#include "platform/linux/base/ui_policy.h"
#include "platform/linux/file_store/key_file_store.h"
#include "platform/linux/file_store/key_name.h"
#include "platform/linux/file_store/store_dir.h"
#include "platform/linux/provider/key_fields.h"
#include "platform/linux/provider/key_file.h"
#include "platform/linux/provider/key_provider.h"
#include "platform/linux/provider_table.h"

namespace ardo {
namespace {

constexpr char kAlgorithmP256[] = "ECDSA_P256";

struct Object {
  enum class Kind { kProvider, kKey };
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
};

struct Provider final : Object {
  explicit Provider(KeyProvider& b) : Object(Kind::kProvider), provider(b) {}
  KeyProvider& provider;
};

struct Key final : Object {
  Key(KeyProvider& b, std::u16string n) : Object(Kind::kKey), provider(b), name(std::move(n)) {}
  KeyProvider& provider;
  std::u16string name;
  bool finalized = false;
  bool overwrite = false;
  std::optional<UiPolicy> ui_policy;
  std::unique_ptr<KeyMaterial> material;
};

// Handle values are never reused within a process, so a freed handle can
// never come to name a newer object.
class HandleTable {
 public:
  NCRYPT_HANDLE Add(std::unique_ptr<Object> object) {
    next_ += kStride;
    entries_.emplace_back(next_, std::move(object));
    return next_;
  }

  template <typename T>
  T* Find(NCRYPT_HANDLE handle, Object::Kind kind) {
    for (auto& entry : entries_) {
      if (entry.first == handle && entry.second->kind == kind)
        return static_cast<T*>(entry.second.get());
    }
    return nullptr;
  }

  bool Remove(NCRYPT_HANDLE handle) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == handle) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  static constexpr NCRYPT_HANDLE kStride = 0x10;
  NCRYPT_HANDLE next_ = 0x5a10000;
  std::vector<std::pair<NCRYPT_HANDLE, std::unique_ptr<Object>>> entries_;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

Provider* FindProvider(NCRYPT_HANDLE handle) {
  return Handles().Find<Provider>(handle, Object::Kind::kProvider);
}

Key* FindKey(NCRYPT_HANDLE handle) { return Handles().Find<Key>(handle, Object::Kind::kKey); }

bool Equals(LPCWSTR a, const char16_t* b) { return std::u16string_view(a) == b; }

bool ReadUiPolicy(PBYTE input, DWORD size, UiPolicy* policy) {
  if (input == nullptr || size != sizeof(NCRYPT_UI_POLICY)) return false;
  NCRYPT_UI_POLICY record;
  memcpy(&record, input, sizeof record);
  if (record.dwVersion != 1) return false;
  std::string unused;
  policy->version = record.dwVersion;
  policy->flags = record.dwFlags;
  policy->creation_title = record.pszCreationTitle ? std::u16string(record.pszCreationTitle) : u"";
  policy->description = record.pszDescription ? std::u16string(record.pszDescription) : u"";
  if (record.pszFriendlyName) policy->friendly_name = std::u16string(record.pszFriendlyName);
  // Texts must survive the trip through the key file.
  return Utf16ToUtf8(policy->creation_title, &unused) &&
         Utf16ToUtf8(policy->description, &unused) &&
         (!policy->friendly_name || Utf16ToUtf8(*policy->friendly_name, &unused));
}

UserPrompt PromptFor(const Key& key, DWORD flags) {
  UserPrompt prompt;
  prompt.policy = key.ui_policy ? &*key.ui_policy : nullptr;
  prompt.name = &key.name;
  prompt.silent = (flags & NCRYPT_SILENT_FLAG) != 0;
  return prompt;
}

SECURITY_STATUS LoadKey(Key* key, const SecretBytes& text) {
  KeyFile file;
  KeyHeader header;
  if (!ParseKeyFile(text, &file) || !TakeKeyHeader(&file, &header) ||
      header.algorithm != kAlgorithmP256) {
    return NTE_BAD_DATA;
  }
  const SECURITY_STATUS status = key->provider.Decode(file, &key->material);
  if (status != ERROR_SUCCESS) return status;
  key->ui_policy = std::move(header.ui_policy);
  key->finalized = true;
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace ardo

using namespace ardo;

extern "C" {

SECURITY_STATUS NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* phProvider, LPCWSTR pszProviderName,
                                          DWORD dwFlags) {
  if (phProvider == nullptr) return NTE_INVALID_PARAMETER;
  if (dwFlags & ~DWORD{NCRYPT_SILENT_FLAG}) return NTE_BAD_FLAGS;
  KeyProvider* provider = ProviderNamed(pszProviderName);
  if (provider == nullptr) return NTE_PROV_DLL_NOT_FOUND;
  const SECURITY_STATUS status = provider->Open();
  if (status != ERROR_SUCCESS) return status;
  *phProvider = Handles().Add(std::make_unique<Provider>(*provider));
  return ERROR_SUCCESS;
}

SECURITY_STATUS NCryptOpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey,
                              LPCWSTR pszKeyName, DWORD /*dwLegacyKeySpec*/, DWORD dwFlags) {
  Provider* opened = FindProvider(hProvider);
  if (opened == nullptr) return NTE_INVALID_HANDLE;
  if (phKey == nullptr || pszKeyName == nullptr) return NTE_INVALID_PARAMETER;
  if (dwFlags & ~DWORD{NCRYPT_SILENT_FLAG}) return NTE_BAD_FLAGS;

  auto key = std::make_unique<Key>(opened->provider, std::u16string(pszKeyName));
  SecretBytes text;
  SECURITY_STATUS status = KeyFileStore(opened->provider.StoreDir()).Read(key->name, &text);
  if (status == ERROR_SUCCESS) status = LoadKey(key.get(), text);
  // A file that is not a key is no key.
  if (status == NTE_BAD_DATA) status = NTE_BAD_KEYSET;
  if (status != ERROR_SUCCESS) return status;
  *phKey = Handles().Add(std::move(key));
  return ERROR_SUCCESS;
}

SECURITY_STATUS NCryptCreatePersistedKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey,
                                         LPCWSTR pszAlgId, LPCWSTR pszKeyName,
                                         DWORD /*dwLegacyKeySpec*/, DWORD dwFlags) {
  Provider* opened = FindProvider(hProvider);
  if (opened == nullptr) return NTE_INVALID_HANDLE;
  if (phKey == nullptr || pszAlgId == nullptr) return NTE_INVALID_PARAMETER;
  if (dwFlags & ~DWORD{NCRYPT_OVERWRITE_KEY_FLAG | NCRYPT_SILENT_FLAG}) return NTE_BAD_FLAGS;
  if (!Equals(pszAlgId, NCRYPT_ECDSA_P256_ALGORITHM)) return NTE_NOT_SUPPORTED;
  // Ephemeral (unnamed) keys are not offered: every key here is persisted.
  if (pszKeyName == nullptr || *pszKeyName == 0) return NTE_NOT_SUPPORTED;

  auto key = std::make_unique<Key>(opened->provider, std::u16string(pszKeyName));
  if (KeyFileName(key->name).empty()) return NTE_INVALID_PARAMETER;
  key->overwrite = (dwFlags & NCRYPT_OVERWRITE_KEY_FLAG) != 0;
  *phKey = Handles().Add(std::move(key));
  return ERROR_SUCCESS;
}

SECURITY_STATUS NCryptSetProperty(NCRYPT_HANDLE hObject, LPCWSTR pszProperty, PBYTE pbInput,
                                  DWORD cbInput, DWORD dwFlags) {
  Key* key = FindKey(hObject);
  if (key == nullptr) return FindProvider(hObject) ? NTE_NOT_SUPPORTED : NTE_INVALID_HANDLE;
  if (pszProperty == nullptr) return NTE_INVALID_PARAMETER;
  if (dwFlags & ~DWORD{NCRYPT_SILENT_FLAG}) return NTE_BAD_FLAGS;
  if (!Equals(pszProperty, NCRYPT_UI_POLICY_PROPERTY)) return NTE_NOT_SUPPORTED;
  // The policy is part of the key as it is created, and fixed from then on.
  if (key->finalized) return NTE_BAD_KEY_STATE;
  UiPolicy policy;
  if (!ReadUiPolicy(pbInput, cbInput, &policy)) return NTE_INVALID_PARAMETER;
  key->ui_policy = std::move(policy);
  return ERROR_SUCCESS;
}

SECURITY_STATUS NCryptFinalizeKey(NCRYPT_KEY_HANDLE hKey, DWORD dwFlags) {
  Key* key = FindKey(hKey);
  if (key == nullptr) return NTE_INVALID_HANDLE;
  if (dwFlags & ~DWORD{NCRYPT_SILENT_FLAG}) return NTE_BAD_FLAGS;
  if (key->finalized) return NTE_BAD_KEY_STATE;

  // Nobody is asked for a PIN that could not be kept: a store that cannot be
  // written fails now, as the write would, before any dialog.
  const int unwritable = CheckProviderDirWritable(key->provider.StoreDir());
  if (unwritable != 0) return StatusFromErrno(unwritable);
  std::unique_ptr<KeyMaterial> material;
  // Asked to end (SIGTERM, SIGINT, SIGHUP) while the key is made: once the
  // new PIN is chosen, the seal's derivation cannot be stopped and the TPM's
  // commands are cut; either way no key is stored, as when the choice of
  // the PIN is cancelled. The old key was removed before (the parent learns
  // no public key, so none is kept for it to miss). A request during the
  // write lets it finish and ends the program as it goes (base/termination.h).
  const TerminationWatch termination;
  // The provider may ask the user (for a new key's PIN) before it makes the key.
  SECURITY_STATUS status = key->provider.Generate(PromptFor(*key, dwFlags), &material);
  if (TerminationWatch::Answer()) return NTE_USER_CANCELLED;
  if (status != ERROR_SUCCESS) return status;
  KeyFile file;
  WriteKeyHeader({kAlgorithmP256, key->ui_policy}, &file);
  status = material->Encode(&file);
  if (status != ERROR_SUCCESS) return status;
  status = KeyFileStore(key->provider.StoreDir())
               .Write(key->name, SerializeKeyFile(file), key->overwrite);
  if (status != ERROR_SUCCESS) return status;
  key->material = std::move(material);
  key->finalized = true;
  // Last, once the new key is stored for good: the other provider's key of
  // the name goes (ProviderReplacedBy), so that it cannot sign in the new
  // key's place where this provider does not open, or come back once that
  // provider opens again. Only its file is removed. The new key
  // exists whatever happens here, and failing now would tell the caller
  // otherwise; a replaced key that could not be removed (a store it cannot
  // write) stays, as it would have without this step.
  if (KeyProvider* replaced = ProviderReplacedBy(key->provider))
    (void)KeyFileStore(replaced->StoreDir()).Remove(key->name);
  return ERROR_SUCCESS;
}

SECURITY_STATUS NCryptExportKey(NCRYPT_KEY_HANDLE hKey, NCRYPT_KEY_HANDLE hExportKey,
                                LPCWSTR pszBlobType, NCryptBufferDesc* /*pParameterList*/,
                                PBYTE pbOutput, DWORD cbOutput, DWORD* pcbResult, DWORD dwFlags) {
  Key* key = FindKey(hKey);
  if (key == nullptr) return NTE_INVALID_HANDLE;
  if (hExportKey != 0) return FindKey(hExportKey) ? NTE_NOT_SUPPORTED : NTE_INVALID_HANDLE;
  if (pszBlobType == nullptr || pcbResult == nullptr) return NTE_INVALID_PARAMETER;
  if (dwFlags & ~DWORD{NCRYPT_SILENT_FLAG}) return NTE_BAD_FLAGS;
  if (!Equals(pszBlobType, BCRYPT_ECCPUBLIC_BLOB)) return NTE_NOT_SUPPORTED;
  if (!key->finalized) return NTE_BAD_KEY_STATE;

  constexpr DWORD kBlobSize = sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kP256CoordinateSize;
  *pcbResult = kBlobSize;
  if (pbOutput == nullptr) return ERROR_SUCCESS;
  if (cbOutput < kBlobSize) return NTE_BUFFER_TOO_SMALL;
  const BCRYPT_ECCKEY_BLOB header = {BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kP256CoordinateSize};
  memcpy(pbOutput, &header, sizeof header);
  key->material->PublicPoint(pbOutput + sizeof header);
  return ERROR_SUCCESS;
}

SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE hKey, VOID* pPaddingInfo, PBYTE pbHashValue,
                               DWORD cbHashValue, PBYTE pbSignature, DWORD cbSignature,
                               DWORD* pcbResult, DWORD dwFlags) {
  Key* key = FindKey(hKey);
  if (key == nullptr) return NTE_INVALID_HANDLE;
  // ECDSA takes no padding information.
  if (pPaddingInfo != nullptr || pbHashValue == nullptr || cbHashValue == 0 ||
      pcbResult == nullptr) {
    return NTE_INVALID_PARAMETER;
  }
  if (dwFlags & ~DWORD{NCRYPT_SILENT_FLAG}) return NTE_BAD_FLAGS;
  if (!key->finalized) return NTE_BAD_KEY_STATE;

  *pcbResult = kP256SignatureSize;
  if (pbSignature == nullptr) return ERROR_SUCCESS;
  if (cbSignature < kP256SignatureSize) return NTE_BUFFER_TOO_SMALL;

  // Asked to end (SIGTERM, SIGINT, SIGHUP) while the key signs, in the
  // dialog or after it (the seal's derivation, the TPM's commands, which are
  // cut): no signature, and the call ends as a cancelled dialog does.
  const TerminationWatch termination;
  // The key asks the user as it requires: a yes/no dialog, or its PIN.
  const SECURITY_STATUS status =
      key->material->Sign(pbHashValue, cbHashValue, pbSignature, PromptFor(*key, dwFlags));
  if (TerminationWatch::Answer()) {
    memset(pbSignature, 0, kP256SignatureSize);
    return NTE_USER_CANCELLED;
  }
  return status;
}

SECURITY_STATUS NCryptDeleteKey(NCRYPT_KEY_HANDLE hKey, DWORD dwFlags) {
  Key* key = FindKey(hKey);
  if (key == nullptr) return NTE_INVALID_HANDLE;
  // The handle is consumed whatever the outcome.
  const std::u16string name = key->name;
  KeyProvider& provider = key->provider;
  const bool stored = key->finalized;
  Handles().Remove(hKey);
  if (dwFlags & ~DWORD{NCRYPT_SILENT_FLAG}) return NTE_BAD_FLAGS;
  // A key that was never finalized has nothing stored under its name yet.
  if (!stored) return ERROR_SUCCESS;
  const SECURITY_STATUS kept = provider.MayRemoveKeys();
  if (kept != ERROR_SUCCESS) return kept;
  return KeyFileStore(provider.StoreDir()).Remove(name);
}

SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE hObject) {
  return Handles().Remove(hObject) ? ERROR_SUCCESS : NTE_INVALID_HANDLE;
}

}  // extern "C"
