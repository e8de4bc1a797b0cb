// A secret sealed under a PIN: a 32-byte key derived from the PIN with
// Argon2id (RFC 9106, libargon2), and ChaCha20-Poly1305 (RFC 8439, Nettle)
// under that key, with associated data that the seal binds to the secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/linux/base/secret.h"

namespace ardo {

struct Argon2Params {
  uint32_t version;     // 0x13 (19) is RFC 9106's
  uint32_t memory_kib;  // m
  uint32_t passes;      // t
  uint32_t lanes;       // p
};

// What a new seal uses: Argon2id version 19 with 64 MiB, 3 passes and 4
// lanes, RFC 9106's second recommended option (section 4). The lanes are
// filled on as many threads as the process has cores, up to 4: the same
// work and memory as one lane, in less time where there are cores to share
// it. The result depends on the lanes, never on the threads.
constexpr Argon2Params kSealKdf = {0x13, 65536, 3, 4};

// Every setting that this program writes or has written, kSealKdf among them.
// A stored seal must claim one of these exactly: a file can neither weaken
// its own seal nor have the machine spend its memory or minutes on one PIN
// entry. A release that raises the cost adds a row and keeps the old ones.
constexpr Argon2Params kSealKdfsWritten[] = {
    kSealKdf, {0x13, 65536, 3, 1},  // one lane, on one thread: the first setting
};

// Whether stored parameters are one row of kSealKdfsWritten.
bool SealKdfAcceptable(const Argon2Params& params);

constexpr size_t kSealSaltSize = 16;
constexpr size_t kSealKeySize = 32;
constexpr size_t kSealNonceSize = 12;
constexpr size_t kSealTagSize = 16;

// Bytes that take part in a derivation or a seal, without ownership.
struct ByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Argon2id in its general form (RFC 9106, section 3.1): `out_size` bytes into
// `out`. False when libargon2 refuses the inputs or has no memory.
[[nodiscard]] bool Argon2id(const Argon2Params& params, ByteView password, ByteView salt,
                            ByteView secret, ByteView associated, uint8_t* out, size_t out_size);

// The seal's key for `pin` under `params` and a kSealSaltSize-byte `salt`.
[[nodiscard]] bool DeriveSealKey(const SecretBytes& pin, const Argon2Params& params,
                                 const uint8_t* salt, SecretBytes* key);

// `plain` encrypted under `key` (kSealKeySize) with a kSealNonceSize-byte
// `nonce`, `associated` authenticated with it: ciphertext then tag.
std::vector<uint8_t> Seal(const SecretBytes& key, const uint8_t* nonce, ByteView associated,
                          const SecretBytes& plain);

// The inverse of Seal: false, and nothing in `plain`, when the key, the nonce,
// the associated data or the sealed bytes are not those it was sealed with.
[[nodiscard]] bool OpenSeal(const SecretBytes& key, const uint8_t* nonce, ByteView associated,
                            const std::vector<uint8_t>& sealed, SecretBytes* plain);

}  // namespace ardo
