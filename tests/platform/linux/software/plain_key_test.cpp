#include "platform/linux/software/plain_key.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoding/der.h"
#include "platform/linux/provider/key_file.h"

namespace {

using ardo::KeyFile;

// The software key's body: a SEC1 ECPrivateKey (RFC 5915) as OpenSSL writes
// it (`openssl ecparam -genkey -name prime256v1 -noout`), with the curve and
// the public key.

using Bytes = std::vector<uint8_t>;

// The scalar and the point are asked of the key object, not cut out of sec1, so they check the
// decoder independently of the encoding.
struct OpenSslKey {
  Bytes sec1;
  Bytes scalar;  // 32 bytes, leading zeros kept
  Bytes point;   // 04 X Y
};

OpenSslKey OpenSslGenerate() {
  OpenSslKey key;
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  EXPECT_NE(pkey, nullptr);
  uint8_t* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer itself and the caller has to free
  // it. The buffer holds the private scalar, which is why it is cleared as well.
  const int size = i2d_PrivateKey(pkey, &der);
  EXPECT_GT(size, 0);
  key.sec1.assign(der, der + size);
  OPENSSL_clear_free(der, static_cast<size_t>(size));
  BIGNUM* d = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, "priv", &d), 1);
  key.scalar.resize(32);
  // Pads on the left to 32 bytes. BN_bn2bin would drop leading zeros and give 31 bytes for a
  // scalar below 2^248.
  BN_bn2binpad(d, key.scalar.data(), 32);
  BN_clear_free(d);
  key.point.resize(65);
  size_t point_size = 0;
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(pkey, "encoded-pub-key", key.point.data(),
                                            key.point.size(), &point_size),
            1);
  EVP_PKEY_free(pkey);
  return key;
}

// One with a scalar below 2^248, whose first byte is 00: one key in 256.
OpenSslKey OpenSslGenerateWithLeadingZero() {
  // About 256 keys are needed on average, so the bound only keeps a broken generator from looping
  // without end.
  for (int i = 0; i < 100000; ++i) {
    OpenSslKey key = OpenSslGenerate();
    if (key.scalar[0] == 0) return key;
  }
  ADD_FAILURE() << "no scalar with a leading zero byte";
  return {};
}

SECURITY_STATUS LoadSoftwareKey(const Bytes& der, std::unique_ptr<ardo::KeyMaterial>* key,
                                const std::string& label = "EC PRIVATE KEY") {
  KeyFile file;
  file.pem_label = label;
  file.der.assign(der.begin(), der.end());
  return ardo::PlainKey::Decode(file, key);
}

TEST(SoftwareKeyFileTest, LoadsWhatOpenSslWritesAndWritesItBackByteForByte) {
  for (const OpenSslKey& theirs : {OpenSslGenerate(), OpenSslGenerateWithLeadingZero()}) {
    SCOPED_TRACE(theirs.scalar[0] == 0 ? "scalar with a leading zero" : "any scalar");
    std::unique_ptr<ardo::KeyMaterial> key;
    ASSERT_EQ(LoadSoftwareKey(theirs.sec1, &key), ERROR_SUCCESS);
    uint8_t xy[64];
    key->PublicPoint(xy);
    // PublicPoint gives X and Y alone, 64 bytes, so the 04 in front of OpenSSL's 65 is skipped.
    EXPECT_EQ(Bytes(xy, xy + 64), Bytes(theirs.point.begin() + 1, theirs.point.end()));
    KeyFile ours;
    ASSERT_EQ(key->Encode(&ours), ERROR_SUCCESS);
    EXPECT_EQ(ours.pem_label, "EC PRIVATE KEY");
    EXPECT_EQ(ours.version, ardo::kPlainKeyFileVersion);
    EXPECT_TRUE(ours.fields.empty());
    EXPECT_EQ(Bytes(ours.der.begin(), ours.der.end()), theirs.sec1);
  }
}

// A SEC1 ECPrivateKey from its parts; an empty part is left out.
struct Sec1Parts {
  uint64_t version = 1;
  Bytes scalar;
  Bytes curve;
  Bytes point;
};

// The scalar is written even when empty; only the curve, under [0], and the point, under [1], can
// be left out. The calls must keep this order, as the fields of a SEQUENCE are told apart by
// position.
Bytes Sec1(const Sec1Parts& parts) {
  Bytes out;
  DerBuilder<Bytes> der(&out);
  der.Element(kDerSequence, [&](DerBuilder<Bytes>& key) {
    key.UnsignedInteger(parts.version);
    key.OctetString(parts.scalar.data(), parts.scalar.size());
    if (!parts.curve.empty()) {
      key.Element(DerContext(0),
                  [&](DerBuilder<Bytes>& p) { p.Oid(parts.curve.data(), parts.curve.size()); });
    }
    if (!parts.point.empty()) {
      key.Element(DerContext(1), [&](DerBuilder<Bytes>& p) {
        p.BitString(parts.point.data(), parts.point.size());
      });
    }
  });
  EXPECT_TRUE(der.Finish());
  return out;
}

TEST(SoftwareKeyFileTest, RefusesAnyOtherEcPrivateKey) {
  // The leading zero matters to the 31-byte case: erasing the first byte changes the length but
  // not the number, so a decoder that looked at the value alone would take it.
  const OpenSslKey theirs = OpenSslGenerateWithLeadingZero();
  // The content bytes of the OIDs, without tag and length.
  const Bytes prime256v1 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  const Bytes secp384r1 = {0x2B, 0x81, 0x04, 0x00, 0x22};
  const Sec1Parts good = {1, theirs.scalar, prime256v1, theirs.point};
  auto with = [&](const std::function<void(Sec1Parts*)>& change) {
    Sec1Parts parts = good;
    change(&parts);
    return Sec1(parts);
  };
  Bytes compressed(theirs.point.begin(), theirs.point.begin() + 33);
  // The compressed form is 33 bytes: 02 for an even Y or 03 for an odd one, then X. Byte 64 is the
  // last of Y, so its lowest bit gives the parity.
  compressed[0] = static_cast<uint8_t>(0x02 | (theirs.point[64] & 1));
  Bytes trailing = theirs.sec1;
  trailing.push_back(0x00);

  const struct {
    const char* trace;
    Bytes der;
    std::string label;
  } cases[] = {
      {"version 0", with([](Sec1Parts* p) { p->version = 0; }), "EC PRIVATE KEY"},
      {"version 2", with([](Sec1Parts* p) { p->version = 2; }), "EC PRIVATE KEY"},
      // The same number without its leading zero, and with one more.
      {"31-byte scalar", with([](Sec1Parts* p) { p->scalar.erase(p->scalar.begin()); }),
       "EC PRIVATE KEY"},
      {"33-byte scalar", with([](Sec1Parts* p) { p->scalar.insert(p->scalar.begin(), 0x00); }),
       "EC PRIVATE KEY"},
      {"no curve", with([](Sec1Parts* p) { p->curve.clear(); }), "EC PRIVATE KEY"},
      {"another curve", with([&](Sec1Parts* p) { p->curve = secp384r1; }), "EC PRIVATE KEY"},
      {"no public key", with([](Sec1Parts* p) { p->point.clear(); }), "EC PRIVATE KEY"},
      {"compressed public key", with([&](Sec1Parts* p) { p->point = compressed; }),
       "EC PRIVATE KEY"},
      {"point without its 04", with([](Sec1Parts* p) { p->point.erase(p->point.begin()); }),
       "EC PRIVATE KEY"},
      {"trailing byte", trailing, "EC PRIVATE KEY"},
      {"PKCS#8 label", theirs.sec1, "PRIVATE KEY"},
  };
  std::unique_ptr<ardo::KeyMaterial> key;
  ASSERT_EQ(LoadSoftwareKey(Sec1(good), &key), ERROR_SUCCESS);
  // The unchanged parts load and give OpenSSL's exact bytes, so a refusal below comes from the one
  // change and not from how Sec1 builds a key.
  ASSERT_EQ(Sec1(good), theirs.sec1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    // Drops the key of the case before, or the good one at first, so that the null check below
    // sees only what this call left.
    key.reset();
    EXPECT_EQ(LoadSoftwareKey(c.der, &key, c.label), NTE_BAD_DATA);
    EXPECT_EQ(key, nullptr);
  }
}

}  // namespace
