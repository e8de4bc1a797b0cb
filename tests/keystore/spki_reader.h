// Reads a DER SubjectPublicKeyInfo (RFC 5480) with a reader that is not
// ours: OpenSSL on Linux, the platform's certificate functions on Windows,
// where OpenSSL is not at hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// wincrypt.h needs windows.h first.
#include <wincrypt.h>
#else
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#endif

struct SpkiContents {
  std::string curve;           // the named curve's OID, dotted
  std::vector<uint8_t> point;  // the uncompressed point, 04 || X || Y
};

// False where the reader refuses the bytes or the key is no named-curve EC key.
inline bool ReadSpki(const std::vector<uint8_t>& spki, SpkiContents* out) {
#ifdef _WIN32
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, spki.data(),
                           static_cast<DWORD>(spki.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &info,
                           &size)) {
    return false;
  }
  const CRYPT_BIT_BLOB& bits = info->PublicKey;
  const CRYPT_OBJID_BLOB& parameters = info->Algorithm.Parameters;
  LPSTR* curve = nullptr;
  const bool ok =
      std::string(info->Algorithm.pszObjId) == szOID_ECC_PUBLIC_KEY && bits.cUnusedBits == 0 &&
      CryptDecodeObjectEx(X509_ASN_ENCODING, X509_OBJECT_IDENTIFIER, parameters.pbData,
                          parameters.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &curve, &size);
  if (ok) {
    out->curve = *curve;
    out->point.assign(bits.pbData, bits.pbData + bits.cbData);
  }
  LocalFree(curve);
  LocalFree(info);
  return ok;
#else
  const uint8_t* p = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  if (key == nullptr) return false;
  char group[64] = {};
  size_t size = 0;
  out->point.resize(65);
  const bool ok = EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, nullptr) == 1 &&
                  EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", out->point.data(),
                                                  out->point.size(), &size) == 1;
  EVP_PKEY_free(key);
  if (!ok) return false;
  out->point.resize(size);
  // OpenSSL names the curve; the OID is what the bytes carry.
  char oid[64] = {};
  if (OBJ_obj2txt(oid, sizeof oid, OBJ_nid2obj(OBJ_sn2nid(group)), 1) <= 0) return false;
  out->curve = oid;
  return true;
#endif
}
