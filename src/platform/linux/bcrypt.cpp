// The BCrypt hash functions the program uses: one-shot SHA-256, Nettle's,
// loaded when an algorithm is first opened.
#include <algorithm>
#include <deque>
#include <string_view>

#include "platform/cng.h"
#include "platform/linux/software/crypto_library.h"

namespace {

// An algorithm handle is the address of one of these. They stay until the
// process ends, closed ones too, so a closed handle cannot come back to life
// as a newer one at the same address.
struct Algorithm {
  bool open = true;
};

std::deque<Algorithm>& Algorithms() {
  static std::deque<Algorithm> algorithms;
  return algorithms;
}

Algorithm* FindOpen(BCRYPT_ALG_HANDLE handle) {
  auto& algorithms = Algorithms();
  const auto it = std::find_if(algorithms.begin(), algorithms.end(), [&](const Algorithm& a) {
    return static_cast<const void*>(&a) == handle;
  });
  return it != algorithms.end() && it->open ? &*it : nullptr;
}

}  // namespace

extern "C" {

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId,
                                     LPCWSTR pszImplementation, ULONG dwFlags) {
  if (phAlgorithm == nullptr || pszAlgId == nullptr) return STATUS_INVALID_PARAMETER;
  if (dwFlags != 0) return STATUS_INVALID_PARAMETER;
  if (std::u16string_view(pszAlgId) != BCRYPT_SHA256_ALGORITHM) return STATUS_NOT_FOUND;
  // Only the default implementation exists here.
  if (pszImplementation != nullptr) return STATUS_NOT_FOUND;
  if (ardo::LoadNettle() == nullptr) return STATUS_NOT_FOUND;
  *phAlgorithm = &Algorithms().emplace_back();
  return STATUS_SUCCESS;
}

NTSTATUS BCryptHash(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbSecret, ULONG cbSecret, PUCHAR pbInput,
                    ULONG cbInput, PUCHAR pbOutput, ULONG cbOutput) {
  if (FindOpen(hAlgorithm) == nullptr) return STATUS_INVALID_HANDLE;
  // SHA-256 is not keyed: a secret would need an HMAC provider.
  if (pbSecret != nullptr || cbSecret != 0) return STATUS_INVALID_PARAMETER;
  if ((pbInput == nullptr && cbInput != 0) || pbOutput == nullptr) return STATUS_INVALID_PARAMETER;
  if (cbOutput != SHA256_DIGEST_SIZE) return STATUS_INVALID_PARAMETER;
  const ardo::NettleLibrary& nettle = ardo::Nettle();
  sha256_ctx context;
  nettle.sha256_init(&context);
  if (cbInput != 0) nettle.sha256_update(&context, cbInput, pbInput);
  nettle.sha256_digest(&context, SHA256_DIGEST_SIZE, pbOutput);
  return STATUS_SUCCESS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG /*dwFlags*/) {
  Algorithm* algorithm = FindOpen(hAlgorithm);
  if (algorithm == nullptr) return STATUS_INVALID_HANDLE;
  algorithm->open = false;
  return STATUS_SUCCESS;
}

}  // extern "C"
