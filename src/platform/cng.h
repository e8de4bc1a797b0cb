// The key storage (NCrypt) and primitive (BCrypt) functions that the program
// calls. On Windows they come from the platform's own headers; elsewhere this
// file declares the same subset, with the documented Windows names, layouts
// and values, and src/platform/linux implements it.
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// bcrypt.h and ncrypt.h need windows.h first.
#include <bcrypt.h>
#include <ncrypt.h>

// Not every SDK's headers give the TPM-backed provider this name.
#ifndef MS_PLATFORM_CRYPTO_PROVIDER
#define MS_PLATFORM_CRYPTO_PROVIDER L"Microsoft Platform Crypto Provider"
#endif

typedef wchar_t CngChar;
#define CNG_TEXT(s) L##s

#else  // !_WIN32

#include <cstdint>

typedef char16_t CngChar;
#define CNG_TEXT(s) u##s

typedef uint8_t UCHAR;
typedef uint8_t BYTE;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uintptr_t ULONG_PTR;
typedef UCHAR* PUCHAR;
typedef BYTE* PBYTE;
typedef void VOID;
typedef const CngChar* LPCWSTR;

typedef LONG SECURITY_STATUS;
typedef LONG NTSTATUS;

typedef ULONG_PTR NCRYPT_HANDLE;
typedef ULONG_PTR NCRYPT_PROV_HANDLE;
typedef ULONG_PTR NCRYPT_KEY_HANDLE;
typedef void* BCRYPT_ALG_HANDLE;

#ifndef ERROR_SUCCESS
#define ERROR_SUCCESS 0L
#endif

// Key storage statuses (winerror.h values).
#define NTE_BAD_DATA ((SECURITY_STATUS)0x80090005L)
#define NTE_BAD_FLAGS ((SECURITY_STATUS)0x80090009L)
#define NTE_BAD_KEY_STATE ((SECURITY_STATUS)0x8009000BL)
#define NTE_NO_MEMORY ((SECURITY_STATUS)0x8009000EL)
#define NTE_EXISTS ((SECURITY_STATUS)0x8009000FL)
#define NTE_PERM ((SECURITY_STATUS)0x80090010L)
#define NTE_BAD_KEYSET ((SECURITY_STATUS)0x80090016L)
#define NTE_PROV_DLL_NOT_FOUND ((SECURITY_STATUS)0x8009001EL)
#define NTE_FAIL ((SECURITY_STATUS)0x80090020L)
#define NTE_SILENT_CONTEXT ((SECURITY_STATUS)0x80090022L)
#define NTE_INVALID_HANDLE ((SECURITY_STATUS)0x80090026L)
#define NTE_INVALID_PARAMETER ((SECURITY_STATUS)0x80090027L)
#define NTE_BUFFER_TOO_SMALL ((SECURITY_STATUS)0x80090028L)
#define NTE_NOT_SUPPORTED ((SECURITY_STATUS)0x80090029L)
#define NTE_INTERNAL_ERROR ((SECURITY_STATUS)0x8009002DL)
#define NTE_DEVICE_NOT_READY ((SECURITY_STATUS)0x80090030L)
#define NTE_INCORRECT_PASSWORD ((SECURITY_STATUS)0x80090033L)
#define NTE_USER_CANCELLED ((SECURITY_STATUS)0x80090036L)

// Primitive statuses (ntstatus.h values).
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_NOT_FOUND ((NTSTATUS)0xC0000225L)

#define NCRYPT_SILENT_FLAG 0x00000040
#define NCRYPT_OVERWRITE_KEY_FLAG 0x00000080
#define NCRYPT_UI_PROTECT_KEY_FLAG 0x00000001

#define MS_KEY_STORAGE_PROVIDER CNG_TEXT("Microsoft Software Key Storage Provider")
#define MS_PLATFORM_CRYPTO_PROVIDER CNG_TEXT("Microsoft Platform Crypto Provider")
#define NCRYPT_ECDSA_P256_ALGORITHM CNG_TEXT("ECDSA_P256")
#define NCRYPT_UI_POLICY_PROPERTY CNG_TEXT("UI Policy")
#define BCRYPT_ECCPUBLIC_BLOB CNG_TEXT("ECCPUBLICBLOB")
#define BCRYPT_SHA256_ALGORITHM CNG_TEXT("SHA256")

#define BCRYPT_ECDSA_PUBLIC_P256_MAGIC 0x31534345  // "ECS1"

struct NCryptBufferDesc;

typedef struct __NCRYPT_UI_POLICY {
  DWORD dwVersion;
  DWORD dwFlags;
  LPCWSTR pszCreationTitle;
  LPCWSTR pszFriendlyName;
  LPCWSTR pszDescription;
} NCRYPT_UI_POLICY;

typedef struct _BCRYPT_ECCKEY_BLOB {
  ULONG dwMagic;
  ULONG cbKey;
} BCRYPT_ECCKEY_BLOB;

extern "C" {

SECURITY_STATUS NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* phProvider, LPCWSTR pszProviderName,
                                          DWORD dwFlags);
SECURITY_STATUS NCryptOpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey,
                              LPCWSTR pszKeyName, DWORD dwLegacyKeySpec, DWORD dwFlags);
SECURITY_STATUS NCryptCreatePersistedKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey,
                                         LPCWSTR pszAlgId, LPCWSTR pszKeyName,
                                         DWORD dwLegacyKeySpec, DWORD dwFlags);
SECURITY_STATUS NCryptSetProperty(NCRYPT_HANDLE hObject, LPCWSTR pszProperty, PBYTE pbInput,
                                  DWORD cbInput, DWORD dwFlags);
SECURITY_STATUS NCryptFinalizeKey(NCRYPT_KEY_HANDLE hKey, DWORD dwFlags);
SECURITY_STATUS NCryptExportKey(NCRYPT_KEY_HANDLE hKey, NCRYPT_KEY_HANDLE hExportKey,
                                LPCWSTR pszBlobType, NCryptBufferDesc* pParameterList,
                                PBYTE pbOutput, DWORD cbOutput, DWORD* pcbResult, DWORD dwFlags);
SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE hKey, VOID* pPaddingInfo, PBYTE pbHashValue,
                               DWORD cbHashValue, PBYTE pbSignature, DWORD cbSignature,
                               DWORD* pcbResult, DWORD dwFlags);
SECURITY_STATUS NCryptDeleteKey(NCRYPT_KEY_HANDLE hKey, DWORD dwFlags);
SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE hObject);

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId,
                                     LPCWSTR pszImplementation, ULONG dwFlags);
NTSTATUS BCryptHash(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbSecret, ULONG cbSecret, PUCHAR pbInput,
                    ULONG cbInput, PUCHAR pbOutput, ULONG cbOutput);
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG dwFlags);

}  // extern "C"

#endif  // _WIN32
