#include <cstring>

#include "commands/commands.h"
#include "commands/handler_steps.h"
#include "encoding/base64.h"
#include "encoding/der.h"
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

// The digest, or the line that says which step failed.
[[nodiscard]] bool HashChallengeOrSay(const char* challenge, UCHAR digest[kDigestSize]) {
  bool opened = false;
  if (HashChallenge(challenge, &opened, digest)) return true;
  WriteLine(OutputStream::kOut,
            opened ? "ERROR:SHA-256 hash failed\n" : "ERROR:Cannot open SHA-256 provider\n");
  return false;
}

// The raw signature through the two-call size query, or the failure line.
// The signature holds exactly the bytes the platform says it wrote; a count
// beyond the buffer cannot be a signature written into it and leaves it empty.
[[nodiscard]] bool SignDigestOrSay(NCRYPT_KEY_HANDLE key, UCHAR digest[kDigestSize],
                                   ByteBuffer* signature) {
  DWORD size = 0;
  SECURITY_STATUS status = NCryptSignHash(key, nullptr, digest, kDigestSize, nullptr, 0, &size, 0);
  if (status != ERROR_SUCCESS || size == 0) {
    WriteLine(OutputStream::kOut, "ERROR:Cannot determine signature size (0x%08lx)\n",
              StatusValue(status));
    return false;
  }
  // The platform may ask the user to confirm during this call.
  signature->assign(size, 0);
  status = NCryptSignHash(key, nullptr, digest, kDigestSize, signature->data(), size, &size, 0);
  if (status == NTE_USER_CANCELLED) {
    WriteLine(OutputStream::kOut, "ERROR:Authentication cancelled by user\n");
    return false;
  }
  if (status != ERROR_SUCCESS) {
    WriteLine(OutputStream::kOut, "ERROR:Signing failed (0x%08lx)\n", StatusValue(status));
    return false;
  }
  signature->resize(size <= signature->size() ? size : 0);
  return true;
}

}  // namespace

int CmdSign(const char* challenge, const char* /*reason*/) {
  ByteBuffer signature;
  ByteBuffer der;
  UniqueProvider provider;
  UniqueKey key;
  if (!OpenKeyOrSay(&provider, &key)) return 1;
  UCHAR digest[kDigestSize] = {};
  if (!HashChallengeOrSay(challenge, digest)) return 1;
  if (!SignDigestOrSay(key.get(), digest, &signature)) return 1;
  der = DerEncodeSignature(signature.data(), signature.size());
  if (der.empty()) {
    WriteLine(OutputStream::kOut, "ERROR:Signature DER encoding failed\n");
    return 1;
  }
  WriteLine(OutputStream::kOut, "OK:%s\n", Base64Encode(der.data(), der.size()).c_str());
  return 0;
}
