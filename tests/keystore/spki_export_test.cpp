#include "keystore/spki_export.h"

#include "keystore/spki_reader.h"
#include "support/handler_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kSizeQuery = "ExportKey(key, 0x0, ECCPUBLICBLOB, null, null, 0, 0x0)";
const std::string kExport = "ExportKey(key, 0x0, ECCPUBLICBLOB, null, buffer, 72, 0x0)";

// A P-256 point whose X begins with a zero byte, which the encoding must
// keep; a real one, so that a reader that checks the curve accepts it.
const Bytes kX = {0x00, 0xfe, 0x7f, 0xc4, 0x81, 0xbb, 0x50, 0xf2, 0x96, 0x10, 0x7f,
                  0xa7, 0xc4, 0x92, 0x47, 0x7b, 0x27, 0x7e, 0x16, 0xa3, 0x27, 0x41,
                  0xc1, 0x0c, 0xe7, 0x10, 0x87, 0xd2, 0x68, 0x69, 0xfb, 0x60};
const Bytes kY = {0x88, 0x92, 0xb0, 0xce, 0x02, 0xe1, 0x21, 0x3f, 0xc0, 0x93, 0x8e,
                  0x7a, 0x7d, 0xd3, 0x00, 0x01, 0x1d, 0x06, 0xa8, 0xcc, 0xc7, 0xa3,
                  0xf5, 0x1f, 0x4b, 0xc2, 0xc5, 0x5e, 0x9d, 0x81, 0x59, 0x35};

class SpkiExportTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    Fake().blob = MakeEccPublicBlob(Bytes(32, 0x11), Bytes(32, 0x22));
  }
};

TEST_F(SpkiExportTest, ExportBuildsTheSpkiFromTheBlob) {
  Fake().blob = MakeEccPublicBlob(kX, kY);
  const ByteBuffer spki = ExportPublicKeySpki(FakeCng::kKey);
  ASSERT_EQ(spki.size(), 91u);
  EXPECT_EQ(Fake().calls, (Calls{kSizeQuery, kExport}));

  SpkiContents read;
  ASSERT_TRUE(ReadSpki(spki, &read))
      << "an independent reader does not read the SubjectPublicKeyInfo";
  EXPECT_EQ(read.curve, "1.2.840.10045.3.1.7");  // prime256v1
  ASSERT_EQ(read.point.size(), 65u);
  EXPECT_EQ(read.point[0], 0x04);
  EXPECT_EQ(Bytes(read.point.begin() + 1, read.point.begin() + 33), kX);
  EXPECT_EQ(Bytes(read.point.begin() + 33, read.point.end()), kY);
}

TEST_F(SpkiExportTest, ExportFailsOnEveryBadAnswer) {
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
