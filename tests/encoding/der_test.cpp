#include "encoding/der.h"

#include <gtest/gtest.h>
// OpenSSL, the oracle of the round trips below, is at hand in the Linux
// build only (ARDO_TEST_OPENSSL).
#ifdef ARDO_TEST_OPENSSL
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#endif

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Repeat(std::initializer_list<uint8_t> head, uint8_t fill, size_t total) {
  Bytes out(head);
  out.resize(total, fill);
  return out;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes Integer(const Bytes& magnitude) {
  return DerEncodeInteger(magnitude.data(), static_cast<int32_t>(magnitude.size()));
}

TEST(DerEncodeIntegerTest, EncodesMinimalPositiveIntegers) {
  const struct {
    std::string trace;
    Bytes input;
    Bytes expected;
  } cases[] = {
      {"high bit set gets a 00 prefix", Repeat({0x8A}, 0x11, 32),
       Concat({0x02, 0x21, 0x00, 0x8A}, Bytes(31, 0x11))},
      {"high bit clear", Repeat({0x7F}, 0x44, 32), Concat({0x02, 0x20, 0x7F}, Bytes(31, 0x44))},
      {"leading zeros dropped", Repeat({0x00, 0x00, 0x7F}, 0x22, 32),
       Concat({0x02, 0x1E, 0x7F}, Bytes(29, 0x22))},
      {"a dropped zero comes back for a high bit", Repeat({0x00, 0x80}, 0x33, 32),
       Concat({0x02, 0x20, 0x00, 0x80}, Bytes(30, 0x33))},
      {"zero is one zero byte", Bytes(32, 0x00), {0x02, 0x01, 0x00}},
      {"one", Concat(Bytes(31, 0x00), {0x01}), {0x02, 0x01, 0x01}},
      {"255 needs a 00 prefix", Concat(Bytes(31, 0x00), {0xFF}), {0x02, 0x02, 0x00, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(Integer(c.input), c.expected);
  }
}

TEST(DerEncodeIntegerTest, RefusesAnEmptyMagnitudeAndLongLengths) {
  const struct {
    std::string trace;
    Bytes input;
    int32_t length;
    size_t expected_size;  // 0: refused
  } cases[] = {
      {"empty", Bytes(1, 0x01), 0, 0},
      {"negative length", Bytes(1, 0x01), -1, 0},
      {"127 content bytes", Bytes(127, 0x7F), 127, 129},
      {"126 high bytes and their 00", Bytes(126, 0x80), 126, 129},
      {"128 content bytes", Bytes(128, 0x7F), 128, 0},
      {"127 high bytes and their 00", Bytes(127, 0x80), 127, 0},
      {"long input, small number", Concat(Bytes(300, 0x00), {0x05}), 301, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(DerEncodeInteger(c.input.data(), c.length).size(), c.expected_size);
  }
}

TEST(DerEncodeSignatureTest, WrapsBothHalvesInASequence) {
  const Bytes r_high = Repeat({0x8A}, 0x11, 32);
  const Bytes s_low = Repeat({0x7F}, 0x44, 32);
  const struct {
    std::string trace;
    Bytes r, s;
    Bytes expected_prefix;
    size_t expected_size;
  } cases[] = {
      {"r high, s low", r_high, s_low, {0x30, 0x45, 0x02, 0x21, 0x00, 0x8A}, 71},
      {"both high", Bytes(32, 0x80), Bytes(32, 0xFF), {0x30, 0x46}, 72},
      {"both low", Bytes(32, 0x01), Bytes(32, 0x7F), {0x30, 0x44}, 70},
      {"short halves",
       Repeat({0x00, 0x00, 0x7F}, 0x22, 32),
       Repeat({0x00, 0x80}, 0x33, 32),
       {0x30, 0x42, 0x02, 0x1E, 0x7F},
       68},
      {"zero", Bytes(32, 0), Bytes(32, 0), {0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const Bytes raw = Concat(c.r, c.s);
    const Bytes der = DerEncodeSignature(raw.data(), static_cast<uint32_t>(raw.size()));
    ASSERT_EQ(der.size(), c.expected_size);
    EXPECT_EQ(Bytes(der.begin(), der.begin() + c.expected_prefix.size()), c.expected_prefix);
    EXPECT_EQ(der, Concat(Bytes{0x30, static_cast<uint8_t>(der.size() - 2)},
                          Concat(Integer(c.r), Integer(c.s))));
  }
}

TEST(DerEncodeSignatureTest, RefusesAnyLengthButSixtyFour) {
  const Bytes raw(128, 0x42);
  for (uint32_t length : {0u, 1u, 32u, 63u, 65u, 128u}) {
    SCOPED_TRACE(length);
    EXPECT_TRUE(DerEncodeSignature(raw.data(), length).empty());
  }
}

#ifdef ARDO_TEST_OPENSSL
TEST(DerEncodeSignatureTest, OpenSslReadsTheSameNumbersAndReencodesIdentically) {
  std::mt19937 random(64);
  for (int round = 0; round < 3000; ++round) {
    Bytes raw(64);
    for (auto& b : raw) b = static_cast<uint8_t>(random());
    // Leading zero bytes and high bits in every combination.
    const int shape = round % 6;
    if (shape == 1) raw[0] = 0;
    if (shape == 2) raw[32] = raw[33] = 0;
    if (shape == 3) raw[0] |= 0x80, raw[32] &= 0x7F;
    if (shape == 4) std::fill(raw.begin(), raw.begin() + 31, 0);
    const Bytes der = DerEncodeSignature(raw.data(), 64);

    const uint8_t* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(sig, nullptr);
    ASSERT_EQ(p, der.data() + der.size());
    Bytes r(32), s(32);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), r.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), s.data(), 32);
    EXPECT_EQ(Concat(r, s), raw);

    uint8_t* reencoded = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &reencoded);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Bytes(reencoded, reencoded + n), der);
    OPENSSL_free(reencoded);
    ECDSA_SIG_free(sig);
  }
}
#endif

// The builder and the reader.

Bytes Build(const std::function<void(DerBuilder<Bytes>&)>& fill) {
  Bytes out;
  DerBuilder<Bytes> der(&out);
  fill(der);
  EXPECT_TRUE(der.Finish());
  return out;
}

TEST(DerLengthTest, WritesTheShortestFormAndRefusesWhatItCannot) {
  const struct {
    size_t length;
    Bytes expected;  // empty: refused
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x80}},
      {255, {0x81, 0xFF}},
      {256, {0x82, 0x01, 0x00}},
      {65535, {0x82, 0xFF, 0xFF}},
      {65536, {0x83, 0x01, 0x00, 0x00}},
      {0xFFFFFFFFu, {0x84, 0xFF, 0xFF, 0xFF, 0xFF}},
      {size_t{0xFFFFFFFFu} + 1, {}},
      {SIZE_MAX, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    uint8_t octets[5];
    const size_t count = DerLengthOctets(c.length, octets);
    EXPECT_EQ(Bytes(octets, octets + count), c.expected);
  }
}

#ifdef ARDO_TEST_OPENSSL
TEST(DerBuilderTest, OpenSslReencodesEveryLengthFormIdentically) {
  for (size_t size : {0, 1, 127, 128, 255, 256, 65535, 65536, 70000}) {
    SCOPED_TRACE(size);
    const Bytes content(size, 0xA5);
    const Bytes der = Build([&](DerBuilder<Bytes>& b) {
      b.Element(kDerSequence,
                [&](DerBuilder<Bytes>& seq) { seq.OctetString(content.data(), size); });
    });
    const uint8_t* p = der.data();
    ASN1_SEQUENCE_ANY* parsed = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(p, der.data() + der.size());
    uint8_t* theirs = nullptr;
    const int n = i2d_ASN1_SEQUENCE_ANY(parsed, &theirs);
    EXPECT_EQ(Bytes(theirs, theirs + n), der);
    OPENSSL_free(theirs);
    sk_ASN1_TYPE_pop_free(parsed, ASN1_TYPE_free);

    DerReader reader(der.data(), der.size()), sequence, octets;
    ASSERT_TRUE(reader.Element(kDerSequence, &sequence));
    ASSERT_TRUE(sequence.OctetString(&octets));
    EXPECT_TRUE(reader.AtEnd() && sequence.AtEnd());
    EXPECT_TRUE(octets.Equals(content.data(), content.size()));
  }
}

TEST(DerBuilderTest, IntegersFromNumbersRoundTripThroughOpenSsl) {
  for (uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{0x7F}, uint64_t{0x80}, uint64_t{0xFF},
                         uint64_t{0x100}, uint64_t{0x40000001}, uint64_t{0x80000000}, UINT64_MAX}) {
    SCOPED_TRACE(value);
    const Bytes der = Build([&](DerBuilder<Bytes>& b) { b.UnsignedInteger(value); });
    const uint8_t* p = der.data();
    ASN1_INTEGER* parsed = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(parsed, nullptr);
    uint64_t theirs = 0;
    EXPECT_EQ(ASN1_INTEGER_get_uint64(&theirs, parsed), 1);
    EXPECT_EQ(theirs, value);
    uint8_t* reencoded = nullptr;
    const int n = i2d_ASN1_INTEGER(parsed, &reencoded);
    EXPECT_EQ(Bytes(reencoded, reencoded + n), der);
    OPENSSL_free(reencoded);
    ASN1_INTEGER_free(parsed);

    DerReader reader(der.data(), der.size());
    uint64_t ours = 1234;
    ASSERT_TRUE(reader.UnsignedInteger(&ours));
    EXPECT_EQ(ours, value);
    EXPECT_TRUE(reader.AtEnd());
  }
}

// The SEC1 EC private key (RFC 5915) that the Linux key files hold:
// SEQUENCE { INTEGER 1, OCTET STRING d, [0] { OID }, [1] { BIT STRING point } }.
TEST(DerBuilderTest, WritesAndReadsAnEcPrivateKeyAsOpenSslDoes) {
  static constexpr uint8_t kPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  BIGNUM* d = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key, "priv", &d), 1);
  Bytes scalar(32);
  BN_bn2binpad(d, scalar.data(), 32);
  BN_free(d);
  Bytes point(65);
  size_t point_size = point.size();
  EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point.data(), point_size, &point_size);

  const Bytes ours = Build([&](DerBuilder<Bytes>& b) {
    b.Element(kDerSequence, [&](DerBuilder<Bytes>& seq) {
      seq.UnsignedInteger(1);
      seq.OctetString(scalar.data(), scalar.size());
      seq.Element(DerContext(0),
                  [&](DerBuilder<Bytes>& p) { p.Oid(kPrime256v1, sizeof kPrime256v1); });
      seq.Element(DerContext(1),
                  [&](DerBuilder<Bytes>& p) { p.BitString(point.data(), point.size()); });
    });
  });
  // OpenSSL reads it as the same key and writes it back byte for byte.
  const uint8_t* p = ours.data();
  EVP_PKEY* parsed = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(ours.size()));
  ASSERT_NE(parsed, nullptr) << "OpenSSL does not read the EC private key";
  EXPECT_EQ(EVP_PKEY_eq(parsed, key), 1);
  uint8_t* theirs = nullptr;
  const int n = i2d_PrivateKey(parsed, &theirs);
  EXPECT_EQ(Bytes(theirs, theirs + n), ours);
  OPENSSL_free(theirs);
  EVP_PKEY_free(parsed);
  EVP_PKEY_free(key);

  DerReader reader(ours.data(), ours.size()), seq, octets, curve, oid, public_key, bits;
  uint64_t version = 0;
  ASSERT_TRUE(reader.Element(kDerSequence, &seq) && reader.AtEnd());
  ASSERT_TRUE(seq.UnsignedInteger(&version) && version == 1);
  ASSERT_TRUE(seq.OctetString(&octets) && octets.Equals(scalar.data(), scalar.size()));
  ASSERT_TRUE(seq.Element(DerContext(0), &curve) && curve.Oid(&oid) && curve.AtEnd());
  EXPECT_TRUE(oid.Equals(kPrime256v1, sizeof kPrime256v1));
  ASSERT_TRUE(seq.Element(DerContext(1), &public_key) && public_key.BitString(&bits));
  EXPECT_TRUE(bits.Equals(point.data(), point.size()));
  EXPECT_TRUE(public_key.AtEnd() && seq.AtEnd());
}
#endif

// The TSS2 PRIVATE KEY layout: SEQUENCE { OID, [0] EXPLICIT BOOLEAN, INTEGER
// parent, OCTET STRING public, OCTET STRING private }.
TEST(DerBuilderTest, WritesAndReadsATss2KeyBlob) {
  static constexpr uint8_t kLoadableKey[] = {0x67, 0x81, 0x05, 0x0A, 0x01, 0x03};
  const Bytes public_blob(90, 0x11), private_blob(300, 0x22);
  const Bytes ours = Build([&](DerBuilder<Bytes>& b) {
    b.Element(kDerSequence, [&](DerBuilder<Bytes>& seq) {
      seq.Oid(kLoadableKey, sizeof kLoadableKey);
      seq.Element(DerContext(0), [](DerBuilder<Bytes>& e) { e.Boolean(true); });
      seq.UnsignedInteger(0x40000001);
      seq.OctetString(public_blob.data(), public_blob.size());
      seq.OctetString(private_blob.data(), private_blob.size());
    });
  });
  // 8 + 5 + 6 + 92 + 304 = 415 content bytes: the two-byte long form.
  const Bytes head = {0x30, 0x82, 0x01, 0x9F, 0x06, 0x06, 0x67, 0x81, 0x05, 0x0A, 0x01, 0x03, 0xA0,
                      0x03, 0x01, 0x01, 0xFF, 0x02, 0x04, 0x40, 0x00, 0x00, 0x01, 0x04, 0x5A, 0x11};
  EXPECT_EQ(Bytes(ours.begin(), ours.begin() + static_cast<long>(head.size())), head);
  EXPECT_EQ(ours.size(), 4 + 0x19Fu);

  DerReader reader(ours.data(), ours.size()), seq, oid, explicit_tag, pub, priv;
  bool empty_auth = false;
  uint64_t parent = 0;
  ASSERT_TRUE(reader.Element(kDerSequence, &seq) && reader.AtEnd());
  ASSERT_TRUE(seq.Oid(&oid) && oid.Equals(kLoadableKey, sizeof kLoadableKey));
  ASSERT_TRUE(seq.Element(DerContext(0), &explicit_tag) && explicit_tag.Boolean(&empty_auth));
  EXPECT_TRUE(empty_auth && explicit_tag.AtEnd());
  ASSERT_TRUE(seq.UnsignedInteger(&parent));
  EXPECT_EQ(parent, 0x40000001u);
  ASSERT_TRUE(seq.OctetString(&pub) && seq.OctetString(&priv) && seq.AtEnd());
  EXPECT_TRUE(pub.Equals(public_blob.data(), public_blob.size()));
  EXPECT_TRUE(priv.Equals(private_blob.data(), private_blob.size()));
}

TEST(DerReaderTest, RefusesWhatIsNotStrictDer) {
  using Read = std::function<bool(DerReader&)>;
  const Read element = [](DerReader& r) {
    DerReader c;
    return r.Element(kDerOctetString, &c) && r.AtEnd();
  };
  const Read integer = [](DerReader& r) {
    DerReader m;
    return r.UnsignedInteger(&m) && r.AtEnd();
  };
  const Read number = [](DerReader& r) {
    uint64_t v;
    return r.UnsignedInteger(&v) && r.AtEnd();
  };
  const Read boolean = [](DerReader& r) {
    bool v;
    return r.Boolean(&v) && r.AtEnd();
  };
  const Read bits = [](DerReader& r) {
    DerReader b;
    return r.BitString(&b) && r.AtEnd();
  };
  // An OCTET STRING inside a SEQUENCE, which is followed by more data: the
  // inner element may not reach past its parent, into what follows it.
  const Read nested = [](DerReader& r) {
    DerReader sequence, octets;
    return r.Element(kDerSequence, &sequence) && sequence.Element(kDerOctetString, &octets);
  };
  const struct {
    std::string trace;
    Bytes input;
    Read read;
    bool accepted;
  } cases[] = {
      {"short form", {0x04, 0x01, 0xAA}, element, true},
      {"long form for a short length", {0x04, 0x81, 0x01, 0xAA}, element, false},
      {"leading zero length byte", Concat({0x04, 0x82, 0x00, 0x80}, Bytes(128, 0)), element, false},
      {"minimal long form", Concat({0x04, 0x81, 0x80}, Bytes(128, 0)), element, true},
      {"indefinite length", {0x04, 0x80, 0x00, 0x00}, element, false},
      {"length past the data", {0x04, 0x02, 0xAA}, element, false},
      {"no length", {0x04}, element, false},
      {"trailing data", {0x04, 0x01, 0xAA, 0x00}, element, false},
      {"another tag", {0x03, 0x01, 0xAA}, element, false},
      {"five length bytes", {0x04, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00}, element, false},
      {"integer zero", {0x02, 0x01, 0x00}, integer, true},
      {"integer with its needed 00", {0x02, 0x02, 0x00, 0x80}, integer, true},
      {"integer with a needless 00", {0x02, 0x02, 0x00, 0x7F}, integer, false},
      {"negative integer", {0x02, 0x01, 0x80}, integer, false},
      {"empty integer", {0x02, 0x00}, integer, false},
      {"largest 64-bit number",
       {0x02, 0x09, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       number,
       true},
      {"a 65-bit number",
       {0x02, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       number,
       false},
      {"TRUE", {0x01, 0x01, 0xFF}, boolean, true},
      {"FALSE", {0x01, 0x01, 0x00}, boolean, true},
      {"TRUE as 01", {0x01, 0x01, 0x01}, boolean, false},
      {"two-byte boolean", {0x01, 0x02, 0xFF, 0xFF}, boolean, false},
      {"whole bytes", {0x03, 0x02, 0x00, 0xAA}, bits, true},
      {"empty bit string", {0x03, 0x01, 0x00}, bits, true},
      {"unused bits", {0x03, 0x02, 0x01, 0xAA}, bits, false},
      {"no unused-bits byte", {0x03, 0x00}, bits, false},
      {"an element within its parent", {0x30, 0x03, 0x04, 0x01, 0xAA, 0xBB}, nested, true},
      {"an element one byte past its parent", {0x30, 0x03, 0x04, 0x02, 0xAA, 0xBB}, nested, false},
      {"an element one byte past its parent, in the long form",
       Concat({0x30, 0x82, 0x01, 0x04, 0x04, 0x82, 0x01, 0x01}, Concat(Bytes(256, 0xCC), {0xBB})),
       nested, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    DerReader reader(c.input.data(), c.input.size());
    EXPECT_EQ(c.read(reader), c.accepted);
  }
}

TEST(DerReaderTest, AFailedReadLeavesTheReaderWhereItWas) {
  const Bytes input = {0x02, 0x01, 0x80, 0x04, 0x00};
  DerReader reader(input.data(), input.size()), content;
  uint64_t value = 0;
  EXPECT_FALSE(reader.UnsignedInteger(&value));
  EXPECT_FALSE(reader.Element(kDerOctetString, &content));
  EXPECT_EQ(reader.size(), input.size());
}

TEST(DerBuilderTest, AFailureLeavesTheContainerAsItWas) {
  Bytes out = {0xEE};
  DerBuilder<Bytes> der(&out);
  der.Element(kDerSequence, [](DerBuilder<Bytes>& seq) {
    seq.Boolean(true);
    seq.UnsignedInteger(nullptr, 0);  // an empty magnitude
    seq.Boolean(false);
  });
  EXPECT_FALSE(der.Finish());
  EXPECT_EQ(out, Bytes{0xEE});
}

}  // namespace
