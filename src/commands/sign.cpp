#include <cstring>

#include "commands/commands.h"
#include "encoding/base64.h"
#include "encoding/der.h"
#include "keystore/handles.h"
#include "keystore/provider.h"
#include "output/output.h"

namespace {

constexpr ULONG kDigestSize = 32;

// SHA-256 of the challenge's bytes as the argument vector holds them, without
// the terminator. Returns false on any failure; the algorithm handle is closed
// before returning either way.
[[nodiscard]] bool HashChallenge(const char* challenge, bool* opened, UCHAR digest[kDigestSize]) {
  UniqueAlgorithm algorithm;
  *opened = BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0;
  if (!*opened) return false;
  return BCryptHash(algorithm.get(), nullptr, 0,
                    reinterpret_cast<PUCHAR>(const_cast<char*>(challenge)),
                    static_cast<ULONG>(strlen(challenge)), digest, kDigestSize) == 0;
}

}  // namespace

int CmdSign(const char* challenge, const char* /*reason*/) {
  ByteBuffer signature;
  ByteBuffer der;
  UniqueProvider provider;
  SECURITY_STATUS status = OpenKeyStorageProvider(provider.put());
  if (status != ERROR_SUCCESS) {
    WriteLine(OutputStream::kOut, "ERROR:Cannot open key storage provider (0x%08lx)\n",
              StatusValue(status));
    return 1;
  }
  UniqueKey key;
  if (OpenAttestationKey(provider.get(), key.put()) != ERROR_SUCCESS) {
    WriteLine(OutputStream::kOut,
              "ERROR:Attestation key not found. Run setup to generate a new key.\n");
    return 1;
  }

  UCHAR digest[kDigestSize] = {};
  bool hash_opened = false;
  if (!HashChallenge(challenge, &hash_opened, digest)) {
    WriteLine(OutputStream::kOut,
              hash_opened ? "ERROR:SHA-256 hash failed\n" : "ERROR:Cannot open SHA-256 provider\n");
    return 1;
  }

  DWORD signature_size = 0;
  status = NCryptSignHash(key.get(), nullptr, digest, kDigestSize, nullptr, 0, &signature_size, 0);
  if (status != ERROR_SUCCESS || signature_size == 0) {
    WriteLine(OutputStream::kOut, "ERROR:Cannot determine signature size (0x%08lx)\n",
              StatusValue(status));
    return 1;
  }

  // The platform may ask the user to confirm during this call.
  signature.assign(signature_size, 0);
  status = NCryptSignHash(key.get(), nullptr, digest, kDigestSize, signature.data(), signature_size,
                          &signature_size, 0);
  if (status == NTE_USER_CANCELLED) {
    WriteLine(OutputStream::kOut, "ERROR:Authentication cancelled by user\n");
    return 1;
  }
  if (status != ERROR_SUCCESS) {
    WriteLine(OutputStream::kOut, "ERROR:Signing failed (0x%08lx)\n", StatusValue(status));
    return 1;
  }

  // A count beyond the buffer cannot be a signature that was written into it.
  const DWORD written = signature_size <= signature.size() ? signature_size : 0;
  der = DerEncodeSignature(signature.data(), written);
  if (der.empty()) {
    WriteLine(OutputStream::kOut, "ERROR:Signature DER encoding failed\n");
    return 1;
  }
  WriteLine(OutputStream::kOut, "OK:%s\n", Base64Encode(der.data(), der.size()).c_str());
  return 0;
}
