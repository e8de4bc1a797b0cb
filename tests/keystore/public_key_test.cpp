#include "keystore/public_key.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "support/handler_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kSizeQuery = "ExportKey(key, 0x0, ECCPUBLICBLOB, null, null, 0, 0x0)";
const std::string kExport = "ExportKey(key, 0x0, ECCPUBLICBLOB, null, buffer, 72, 0x0)";

// A real P-256 point, so that OpenSSL accepts the SubjectPublicKeyInfo. Its X
// begins with a zero byte, which the encoding must keep.
Bytes PointWithLeadingZeroX(Bytes* x, Bytes* y) {
  for (;;) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    Bytes point(65);
    size_t size = point.size();
    EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point.data(), size, &size);
    EVP_PKEY_free(key);
    if (point[1] == 0x00) {
      x->assign(point.begin() + 1, point.begin() + 33);
      y->assign(point.begin() + 33, point.end());
      return point;
    }
  }
}

class PublicKeyTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    Fake().blob = MakeEccPublicBlob(Bytes(32, 0x11), Bytes(32, 0x22));
  }
};

TEST_F(PublicKeyTest, ExportBuildsTheSpkiFromTheBlob) {
  Bytes x, y;
  PointWithLeadingZeroX(&x, &y);
  Fake().blob = MakeEccPublicBlob(x, y);
  const ByteBuffer spki = ExportPublicKeySpki(FakeCng::kKey);
  ASSERT_EQ(spki.size(), 91u);
  EXPECT_EQ(Fake().calls, (Calls{kSizeQuery, kExport}));

  const uint8_t* p = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  ASSERT_NE(key, nullptr) << "OpenSSL does not read the SubjectPublicKeyInfo";
  char group[32] = {};
  EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, nullptr);
  EXPECT_STREQ(group, "prime256v1");
  Bytes point(65);
  size_t size = point.size();
  EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point.data(), size, &size);
  EXPECT_EQ(Bytes(point.begin() + 1, point.begin() + 33), x);
  EXPECT_EQ(Bytes(point.begin() + 33, point.end()), y);
  EVP_PKEY_free(key);
}

TEST_F(PublicKeyTest, ExportFailsOnEveryBadAnswer) {
  // clang-format off
  const struct {
    const char* trace;
    SECURITY_STATUS size_status;
    DWORD size;
    SECURITY_STATUS export_status;
    Bytes blob;
    Calls calls;
  } cases[] = {
      {"size query fails", NTE_BAD_KEY_STATE, 72, ERROR_SUCCESS, {}, {kSizeQuery}},
      {"size query reports 0", ERROR_SUCCESS, 0, ERROR_SUCCESS, {}, {kSizeQuery}},
      {"export fails", ERROR_SUCCESS, 72, NTE_NOT_SUPPORTED, {}, {kSizeQuery, kExport}},
      {"cbKey is not 32", ERROR_SUCCESS, 104, ERROR_SUCCESS,
       [] {
         Bytes b = MakeEccPublicBlob(Bytes(48, 1), Bytes(48, 2));
         b[4] = 48;
         return b;
       }(),
       {kSizeQuery, "ExportKey(key, 0x0, ECCPUBLICBLOB, null, buffer, 104, 0x0)"}},
      // A blob claiming 32-byte coordinates but too short to hold them: no
      // byte past the exported size may be read.
      {"blob too short", ERROR_SUCCESS, 40, ERROR_SUCCESS,
       Bytes{0x45, 0x43, 0x53, 0x31, 32, 0, 0, 0},
       {kSizeQuery, "ExportKey(key, 0x0, ECCPUBLICBLOB, null, buffer, 40, 0x0)"}},
      // The size query said 72 and the export wrote 40: what counts is what
      // was written, not the zeros after it.
      {"export writes less than the size query said", ERROR_SUCCESS, 72, ERROR_SUCCESS,
       [] {
         Bytes b = MakeEccPublicBlob(Bytes(32, 1), Bytes(32, 2));
         b.resize(40);
         return b;
       }(),
       {kSizeQuery, kExport}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    ResetFake();
    Fake().export_size_status = c.size_status;
    Fake().export_size = c.size;
    Fake().export_status = c.export_status;
    Fake().blob = c.blob;
    EXPECT_TRUE(ExportPublicKeySpki(FakeCng::kKey).empty());
    EXPECT_EQ(Fake().calls, c.calls);
  }
}

}  // namespace
