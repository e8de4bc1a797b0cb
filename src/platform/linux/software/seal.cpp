#include "platform/linux/software/seal.h"

#include <argon2.h>
#include <nettle/chacha-poly1305.h>
#include <nettle/memops.h>

#include <climits>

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
  chacha_poly1305_set_key(context, key.data());
  chacha_poly1305_set_nonce(context, nonce);
  chacha_poly1305_update(context, associated.size, associated.data);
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
  context.threads = 1;
  context.version = params.version;
  // libargon2 wipes its working memory before it frees it (its default,
  // FLAG_clear_internal_memory).
  context.flags = ARGON2_DEFAULT_FLAGS;
  const bool ok = argon2_ctx(&context, Argon2_id) == ARGON2_OK;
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
  chacha_poly1305_encrypt(&context, plain.size(), sealed.data(), plain.data());
  chacha_poly1305_digest(&context, kSealTagSize, sealed.data() + plain.size());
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
  chacha_poly1305_decrypt(&context, size, opened.data(), sealed.data());
  uint8_t tag[kSealTagSize];
  chacha_poly1305_digest(&context, sizeof tag, tag);
  Wipe(&context, sizeof context);
  // Compared in constant time: how much of a forged tag matched must not show.
  const bool ok = memeql_sec(tag, sealed.data() + size, sizeof tag) != 0;
  if (ok) *plain = std::move(opened);
  return ok;
}

}  // namespace ardo
