// The TPM provider's key file taken apart and put back together, so that a
// test can read what the provider stored and store a key changed in one
// field: the file's header lines and its PEM block, and inside that block the
// TPMKey structure of the TSS2 PRIVATE KEY format, read by OpenSSL's generic
// DER parser.
#pragma once

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "support/checks.h"

// The stored key: the header lines of a key file and the DER of its PEM block.
struct StoredKey {
  std::string header;
  std::string pem_label;
  Bytes der;
};

inline StoredKey ReadStoredKey(const std::string& path) {
  const std::string text = ReadFile(path);
  StoredKey key;
  const size_t begin = text.find("-----BEGIN");
  key.header = text.substr(0, begin);
  BIO* bio = BIO_new_mem_buf(text.data() + begin, static_cast<int>(text.size() - begin));
  char* name = nullptr;
  char* header = nullptr;
  uint8_t* data = nullptr;
  long size = 0;
  if (PEM_read_bio(bio, &name, &header, &data, &size) == 1) {
    key.pem_label = name;
    key.der.assign(data, data + size);
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  BIO_free(bio);
  return key;
}

inline void WriteStoredKey(const std::string& path, const StoredKey& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio(bio, key.pem_label.c_str(), "", key.der.data(), static_cast<long>(key.der.size()));
  char* pem = nullptr;
  const long size = BIO_get_mem_data(bio, &pem);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << key.header << std::string(pem, static_cast<size_t>(size));
  BIO_free(bio);
}

// The fields of a TPMKey as OpenSSL's generic DER parser sees them.
struct TpmKeyFields {
  std::string type;
  Bytes empty_auth;  // the whole [0] element
  uint64_t parent = 0;
  Bytes public_blob, private_blob;
};

inline bool ParseTpmKey(const Bytes& der, TpmKeyFields* fields) {
  const uint8_t* p = der.data();
  ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  if (seq == nullptr) return false;
  bool ok = p == der.data() + der.size() && sk_ASN1_TYPE_num(seq) == 5;
  auto at = [&](int i) { return sk_ASN1_TYPE_value(seq, i); };
  auto bytes = [](const ASN1_STRING* s) {
    return Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
  };
  if (ok) {
    char oid[64] = {};
    ok = at(0)->type == V_ASN1_OBJECT && OBJ_obj2txt(oid, sizeof oid, at(0)->value.object, 1) > 0 &&
         at(1)->type == V_ASN1_OTHER && at(2)->type == V_ASN1_INTEGER &&
         ASN1_INTEGER_get_uint64(&fields->parent, at(2)->value.integer) == 1 &&
         at(3)->type == V_ASN1_OCTET_STRING && at(4)->type == V_ASN1_OCTET_STRING;
    if (ok) {
      fields->type = oid;
      fields->empty_auth = bytes(at(1)->value.asn1_string);
      fields->public_blob = bytes(at(3)->value.octet_string);
      fields->private_blob = bytes(at(4)->value.octet_string);
    }
  }
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  return ok;
}

// A TPMKey built back from its fields, so that a test can change one.
inline Bytes EncodeTpmKey(const TpmKeyFields& fields) {
  auto tlv = [](uint8_t tag, const Bytes& content) {
    Bytes out = {tag};
    if (content.size() >= 0x100) {
      out.push_back(0x82);
      out.push_back(static_cast<uint8_t>(content.size() >> 8));
    } else if (content.size() >= 0x80) {
      out.push_back(0x81);
    }
    out.push_back(static_cast<uint8_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
  };
  Bytes body = {0x06, 0x06, 0x67, 0x81, 0x05, 0x0A, 0x01, 0x03};
  body.insert(body.end(), fields.empty_auth.begin(), fields.empty_auth.end());
  const Bytes parent = {0x02, 0x04, 0x40, 0x00, 0x00, 0x01};
  body.insert(body.end(), parent.begin(), parent.end());
  for (const Bytes* blob : {&fields.public_blob, &fields.private_blob}) {
    const Bytes octets = tlv(0x04, *blob);
    body.insert(body.end(), octets.begin(), octets.end());
  }
  return tlv(0x30, body);
}
