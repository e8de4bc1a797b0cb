#include "fake/fake_cng.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

// The definitions below take the place of the platform's, so they carry its
// calling convention where it has one.
#ifndef WINAPI
#define WINAPI
#endif

namespace {

FakeCng* g_fake = new FakeCng();

// A wide string is read as the platform reads it: UTF-16 code units up to
// the first zero unit, whether CngChar is wchar_t (Windows) or char16_t.
static_assert(sizeof(CngChar) == sizeof(char16_t), "wide strings are UTF-16");

std::u16string Units(LPCWSTR text) {
  std::u16string units;
  for (; *text != 0; ++text) units += static_cast<char16_t>(*text);
  return units;
}

// For the call log: ASCII as it is, any other unit as \uXXXX.
std::string Narrow(LPCWSTR text) {
  if (text == nullptr) return "null";
  std::string out;
  for (char16_t unit : Units(text)) {
    if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
      out += escaped;
    }
  }
  return out;
}

std::string Role(NCRYPT_HANDLE handle) {
  switch (handle) {
    case FakeCng::kPlatform:
      return "platform";
    case FakeCng::kSoftware:
      return "software";
    case FakeCng::kKey:
      return "key";
    case FakeCng::kNewKey:
      return "new-key";
    case FakeCng::kGarbage:
      return "garbage";
    default:
      return "handle-" + std::to_string(handle);
  }
}

void Record(const std::string& call) { g_fake->calls.push_back(call); }

std::string Hex(DWORD value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

void CopyOut(const std::vector<uint8_t>& from, PBYTE to, DWORD capacity) {
  memcpy(to, from.data(), std::min<size_t>(from.size(), capacity));
}

}  // namespace

FakeCng& Fake() { return *g_fake; }

void ResetFake() { *g_fake = FakeCng(); }

std::string LoggedLine(OutputStream stream, const std::string& bytes) {
  std::string text = bytes;
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
    text.resize(text.size() - 2);
  return std::string("WriteLine(") + (stream == OutputStream::kOut ? "out" : "err") + ", " + text +
         ")";
}

std::vector<uint8_t> MakeEccPublicBlob(const std::vector<uint8_t>& x,
                                       const std::vector<uint8_t>& y) {
  // Built in place: GCC 12 at -O3 warns (-Warray-bounds) about inserting into
  // a vector made from an initializer list.
  constexpr uint8_t kHeader[] = {0x45, 0x43, 0x53, 0x31, 32, 0, 0, 0};  // "ECS1", cbKey 32
  std::vector<uint8_t> blob(sizeof kHeader + x.size() + y.size());
  std::copy(std::begin(kHeader), std::end(kHeader), blob.begin());
  std::copy(x.begin(), x.end(), blob.begin() + sizeof kHeader);
  std::copy(y.begin(), y.end(), blob.begin() + sizeof kHeader + static_cast<long>(x.size()));
  return blob;
}

extern "C" {

SECURITY_STATUS WINAPI NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* phProvider,
                                                 LPCWSTR pszProviderName, DWORD dwFlags) {
  const std::string name = Narrow(pszProviderName);
  Record("OpenStorageProvider(" + name + ", " + Hex(dwFlags) + ")");
  const bool platform = name == "Microsoft Platform Crypto Provider";
  const SECURITY_STATUS status = platform ? g_fake->open_platform : g_fake->open_software;
  *phProvider = status != ERROR_SUCCESS ? FakeCng::kGarbage
                                        : (platform ? FakeCng::kPlatform : FakeCng::kSoftware);
  return status;
}

SECURITY_STATUS WINAPI NCryptOpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey,
                                     LPCWSTR pszKeyName, DWORD dwLegacyKeySpec, DWORD dwFlags) {
  Record("OpenKey(" + Role(hProvider) + ", " + Narrow(pszKeyName) + ", " + Hex(dwLegacyKeySpec) +
         ", " + Hex(dwFlags) + ")");
  *phKey = g_fake->open_key == ERROR_SUCCESS ? FakeCng::kKey : FakeCng::kGarbage;
  return g_fake->open_key;
}

SECURITY_STATUS WINAPI NCryptCreatePersistedKey(NCRYPT_PROV_HANDLE hProvider,
                                                NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszAlgId,
                                                LPCWSTR pszKeyName, DWORD dwLegacyKeySpec,
                                                DWORD dwFlags) {
  Record("CreatePersistedKey(" + Role(hProvider) + ", " + Narrow(pszAlgId) + ", " +
         Narrow(pszKeyName) + ", " + Hex(dwLegacyKeySpec) + ", " + Hex(dwFlags) + ")");
  *phKey = g_fake->create_key == ERROR_SUCCESS ? FakeCng::kNewKey : FakeCng::kGarbage;
  return g_fake->create_key;
}

SECURITY_STATUS WINAPI NCryptSetProperty(NCRYPT_HANDLE hObject, LPCWSTR pszProperty, PBYTE pbInput,
                                         DWORD cbInput, DWORD dwFlags) {
  Record("SetProperty(" + Role(hObject) + ", " + Narrow(pszProperty) + ", " +
         std::to_string(cbInput) + ", " + Hex(dwFlags) + ")");
  FakeCng& f = *g_fake;
  f.policy_set = true;
  f.policy_size = cbInput;
  if (pbInput != nullptr && cbInput >= sizeof(NCRYPT_UI_POLICY)) {
    NCRYPT_UI_POLICY policy;
    memcpy(&policy, pbInput, sizeof policy);
    f.policy_version = policy.dwVersion;
    f.policy_flags = policy.dwFlags;
    f.policy_title = policy.pszCreationTitle ? Units(policy.pszCreationTitle) : u"(null)";
    f.policy_friendly_name_null = policy.pszFriendlyName == nullptr;
    f.policy_description = policy.pszDescription ? Units(policy.pszDescription) : u"(null)";
  }
  return f.set_property;
}

SECURITY_STATUS WINAPI NCryptFinalizeKey(NCRYPT_KEY_HANDLE hKey, DWORD dwFlags) {
  Record("FinalizeKey(" + Role(hKey) + ", " + Hex(dwFlags) + ")");
  return g_fake->finalize_key;
}

SECURITY_STATUS WINAPI NCryptExportKey(NCRYPT_KEY_HANDLE hKey, NCRYPT_KEY_HANDLE hExportKey,
                                       LPCWSTR pszBlobType, NCryptBufferDesc* pParameterList,
                                       PBYTE pbOutput, DWORD cbOutput, DWORD* pcbResult,
                                       DWORD dwFlags) {
  Record("ExportKey(" + Role(hKey) + ", " + Hex(static_cast<DWORD>(hExportKey)) + ", " +
         Narrow(pszBlobType) + ", " + (pParameterList ? "params" : "null") + ", " +
         (pbOutput ? "buffer" : "null") + ", " + std::to_string(cbOutput) + ", " + Hex(dwFlags) +
         ")");
  FakeCng& f = *g_fake;
  if (pbOutput == nullptr) {
    *pcbResult = f.export_size;
    return f.export_size_status;
  }
  if (f.export_status != ERROR_SUCCESS) return f.export_status;
  CopyOut(f.blob, pbOutput, cbOutput);
  *pcbResult = static_cast<DWORD>(std::min<size_t>(f.blob.size(), cbOutput));
  return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI NCryptSignHash(NCRYPT_KEY_HANDLE hKey, VOID* pPaddingInfo, PBYTE pbHashValue,
                                      DWORD cbHashValue, PBYTE pbSignature, DWORD cbSignature,
                                      DWORD* pcbResult, DWORD dwFlags) {
  Record("SignHash(" + Role(hKey) + ", " + (pPaddingInfo ? "padding" : "null") + ", " +
         std::to_string(cbHashValue) + ", " + (pbSignature ? "buffer" : "null") + ", " +
         std::to_string(cbSignature) + ", " + Hex(dwFlags) + ")");
  FakeCng& f = *g_fake;
  f.signed_digest.assign(pbHashValue, pbHashValue + cbHashValue);
  if (pbSignature == nullptr) {
    *pcbResult = f.sign_size;
    return f.sign_size_status;
  }
  f.sign_buffer_was_zeroed =
      std::all_of(pbSignature, pbSignature + cbSignature, [](BYTE b) { return b == 0; });
  if (f.sign_status != ERROR_SUCCESS) return f.sign_status;
  CopyOut(f.signature, pbSignature, cbSignature);
  *pcbResult = f.sign_written;
  return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI NCryptDeleteKey(NCRYPT_KEY_HANDLE hKey, DWORD dwFlags) {
  Record("DeleteKey(" + Role(hKey) + ", " + Hex(dwFlags) + ")");
  return g_fake->delete_key;
}

SECURITY_STATUS WINAPI NCryptFreeObject(NCRYPT_HANDLE hObject) {
  Record("FreeObject(" + Role(hObject) + ")");
  return ERROR_SUCCESS;
}

NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId,
                                            LPCWSTR pszImplementation, ULONG dwFlags) {
  Record("BCryptOpenAlgorithmProvider(" + Narrow(pszAlgId) + ", " + Narrow(pszImplementation) +
         ", " + Hex(dwFlags) + ")");
  static int algorithm;
  *phAlgorithm = g_fake->hash_open == STATUS_SUCCESS ? &algorithm : nullptr;
  return g_fake->hash_open;
}

NTSTATUS WINAPI BCryptHash(BCRYPT_ALG_HANDLE /*hAlgorithm*/, PUCHAR pbSecret, ULONG cbSecret,
                           PUCHAR pbInput, ULONG cbInput, PUCHAR pbOutput, ULONG cbOutput) {
  Record("BCryptHash(" + std::string(pbSecret ? "secret" : "null") + ", " +
         std::to_string(cbSecret) + ", " + std::to_string(cbInput) + ", " +
         std::to_string(cbOutput) + ")");
  g_fake->hashed.assign(pbInput, pbInput + cbInput);
  if (g_fake->hash != STATUS_SUCCESS) return g_fake->hash;
  for (ULONG i = 0; i < cbOutput; ++i) pbOutput[i] = static_cast<UCHAR>(0xD0 + i);
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE /*hAlgorithm*/, ULONG dwFlags) {
  Record("BCryptCloseAlgorithmProvider(" + Hex(dwFlags) + ")");
  return STATUS_SUCCESS;
}

}  // extern "C"
