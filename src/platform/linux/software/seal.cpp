#include "platform/linux/software/seal.h"

#include <sched.h>

#include <algorithm>
#include <climits>

#include "platform/linux/software/crypto_library.h"

namespace ardo {
namespace {

static_assert(kSealKeySize == CHACHA_POLY1305_KEY_SIZE);
static_assert(kSealNonceSize == CHACHA_POLY1305_NONCE_SIZE);
static_assert(kSealTagSize == CHACHA_POLY1305_DIGEST_SIZE);

bool FitsArgon2(ByteView bytes) { return bytes.size <= UINT32_MAX; }

// libargon2 takes non-const pointers for inputs that it only reads (unless
// told to clear them, which is not asked here).
uint8_t* Input(ByteView bytes) { return const_cast<uint8_t*>(bytes.data); }

void StartCipher(chacha_poly1305_ctx* context, const SecretBytes& key, const uint8_t* nonce,
                 ByteView associated) {
  const NettleLibrary& nettle = Nettle();
  nettle.chacha_poly1305_set_key(context, key.data());
  nettle.chacha_poly1305_set_nonce(context, nonce);
  nettle.chacha_poly1305_update(context, associated.size, associated.data);
}

// The cores that this process may run on (its affinity), at least one.
uint32_t UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<uint32_t>(std::max(CPU_COUNT(&set), 1));
}

}  // namespace

bool SealKdfAcceptable(const Argon2Params& params) {
  for (const Argon2Params& written : kSealKdfsWritten) {
    if (params.version == written.version && params.memory_kib == written.memory_kib &&
        params.passes == written.passes && params.lanes == written.lanes) {
      return true;
    }
  }
  return false;
}

bool Argon2id(const Argon2Params& params, ByteView password, ByteView salt, ByteView secret,
              ByteView associated, uint8_t* out, size_t out_size) {
  if (!FitsArgon2(password) || !FitsArgon2(salt) || !FitsArgon2(secret) ||
      !FitsArgon2(associated) || out_size > UINT32_MAX) {
    return false;
  }
  argon2_context context = {};
  context.out = out;
  context.outlen = static_cast<uint32_t>(out_size);
  context.pwd = Input(password);
  context.pwdlen = static_cast<uint32_t>(password.size);
  context.salt = Input(salt);
  context.saltlen = static_cast<uint32_t>(salt.size);
  context.secret = Input(secret);
  context.secretlen = static_cast<uint32_t>(secret.size);
  context.ad = Input(associated);
  context.adlen = static_cast<uint32_t>(associated.size);
  context.t_cost = params.passes;
  context.m_cost = params.memory_kib;
  context.lanes = params.lanes;
  // libargon2 fills the lanes of each slice on up to this many threads of
  // its own. Those see only the memory blocks: the PIN goes into the first
  // blocks and the result comes out of the last ones on this thread.
  context.threads = std::min(params.lanes, UsableCores());
  context.version = params.version;
  // libargon2 wipes its working memory before it frees it (its default,
  // FLAG_clear_internal_memory).
  context.flags = ARGON2_DEFAULT_FLAGS;
  const bool ok = Argon2().argon2_ctx(&context, Argon2_id) == ARGON2_OK;
  if (!ok) Wipe(out, out_size);
  return ok;
}

bool DeriveSealKey(const SecretBytes& pin, const Argon2Params& params, const uint8_t* salt,
                   SecretBytes* key) {
  key->assign(kSealKeySize, 0);
  if (Argon2id(params, {pin.data(), pin.size()}, {salt, kSealSaltSize}, {}, {}, key->data(),
               key->size())) {
    return true;
  }
  key->clear();
  return false;
}

std::vector<uint8_t> Seal(const SecretBytes& key, const uint8_t* nonce, ByteView associated,
                          const SecretBytes& plain) {
  chacha_poly1305_ctx context;
  StartCipher(&context, key, nonce, associated);
  std::vector<uint8_t> sealed(plain.size() + kSealTagSize);
  Nettle().chacha_poly1305_encrypt(&context, plain.size(), sealed.data(), plain.data());
  Nettle().chacha_poly1305_digest(&context, kSealTagSize, sealed.data() + plain.size());
  Wipe(&context, sizeof context);
  return sealed;
}

bool OpenSeal(const SecretBytes& key, const uint8_t* nonce, ByteView associated,
              const std::vector<uint8_t>& sealed, SecretBytes* plain) {
  plain->clear();
  if (key.size() != kSealKeySize || sealed.size() < kSealTagSize) return false;
  const size_t size = sealed.size() - kSealTagSize;
  chacha_poly1305_ctx context;
  StartCipher(&context, key, nonce, associated);
  SecretBytes opened(size);
  Nettle().chacha_poly1305_decrypt(&context, size, opened.data(), sealed.data());
  uint8_t tag[kSealTagSize];
  Nettle().chacha_poly1305_digest(&context, sizeof tag, tag);
  Wipe(&context, sizeof context);
  // Compared in constant time: how much of a forged tag matched must not show.
  const bool ok = Nettle().memeql_sec(tag, sealed.data() + size, sizeof tag) != 0;
  if (ok) *plain = std::move(opened);
  return ok;
}

}  // namespace ardo
