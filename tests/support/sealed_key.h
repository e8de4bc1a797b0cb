// A sealed key file opened without the service's code: libargon2 derives the
// key, OpenSSL decrypts and authenticates the scalar and checks it against
// the public key. Only the file's layout is taken from the service.
#pragma once

#include <argon2.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sealed {

using Bytes = std::vector<uint8_t>;

inline std::string Field(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t begin = at + name.size() + 3;
  return text.substr(begin, text.find('\n', begin) - begin);
}

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The public key as 04 || X || Y.
inline Bytes PublicKey(const std::string& text) { return FromHex(Field(text, "public-key")); }

// The key that `pin` derives for the file, by libargon2 itself.
inline Bytes DerivedKey(const std::string& text, const std::string& pin) {
  unsigned m = 0, t = 0, p = 0;
  if (sscanf(Field(text, "seal-kdf").c_str(), "argon2id v=19 m=%u t=%u p=%u", &m, &t, &p) != 3)
    return {};
  const Bytes salt = FromHex(Field(text, "seal-salt"));
  Bytes key(32);
  if (argon2id_hash_raw(t, m, p, pin.data(), pin.size(), salt.data(), salt.size(), key.data(),
                        key.size()) != ARGON2_OK) {
    return {};
  }
  return key;
}

// The private scalar, or nothing when the seal does not open with `key`.
inline Bytes OpenScalar(const std::string& text, const Bytes& key) {
  const size_t begin_line = text.find("-----BEGIN ARDO SEALED EC PRIVATE KEY-----\n");
  if (begin_line == std::string::npos || key.size() != 32) return {};
  const std::string header = text.substr(0, begin_line);
  const size_t body = text.find('\n', begin_line) + 1;
  const std::string base64 = text.substr(body, text.find('\n', body) - body);
  Bytes sealed(base64.size());
  if (base64.size() != 64) return {};
  sealed.resize(static_cast<size_t>(
      EVP_DecodeBlock(sealed.data(), reinterpret_cast<const uint8_t*>(base64.data()), 64)));
  sealed.resize(48);
  const Bytes nonce = FromHex(Field(text, "seal-nonce"));
  if (nonce.size() != 12) return {};
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  Bytes scalar(32);
  int length = 0;
  bool ok =
      EVP_DecryptInit_ex(context, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) ==
          1 &&
      EVP_DecryptUpdate(context, nullptr, &length, reinterpret_cast<const uint8_t*>(header.data()),
                        static_cast<int>(header.size())) == 1 &&
      EVP_DecryptUpdate(context, scalar.data(), &length, sealed.data(), 32) == 1 &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + 32) == 1 &&
      EVP_DecryptFinal_ex(context, scalar.data() + length, &length) == 1;
  EVP_CIPHER_CTX_free(context);
  return ok ? scalar : Bytes();
}

// Whether scalar * G is the point 04 || X || Y.
inline bool ScalarMatches(const Bytes& scalar, const Bytes& point) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* product = EC_POINT_new(group);
  BIGNUM* d = BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr);
  Bytes encoded(65);
  const bool ok = EC_POINT_mul(group, product, d, nullptr, nullptr, nullptr) == 1 &&
                  EC_POINT_point2oct(group, product, POINT_CONVERSION_UNCOMPRESSED, encoded.data(),
                                     encoded.size(), nullptr) == 65 &&
                  encoded == point;
  BN_clear_free(d);
  EC_POINT_free(product);
  EC_GROUP_free(group);
  return ok;
}

}  // namespace sealed
