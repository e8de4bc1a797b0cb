// The seal: Argon2id against RFC 9106's vector, ChaCha20-Poly1305 against
// OpenSSL's, and what a seal refuses.
#include "platform/linux/software/seal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace ardo {
namespace {

// Lower case, two digits a byte with the high half first, so 0x0d gives "0d" and keeps its zero.
std::string Hex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) out += {kDigits[data[i] >> 4], kDigits[data[i] & 15]};
  return out;
}

// RFC 9106, section 5.3.
TEST(Argon2idTest, ComputesTheRfc9106Vector) {
  const std::vector<uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  uint8_t tag[32] = {};
  // The setting is version 0x13, 32 KiB of memory, 3 passes and 4 lanes. That is the least memory
  // Argon2 allows for 4 lanes, at 8 KiB each.
  ASSERT_TRUE(Argon2id({0x13, 32, 3, 4}, {password.data(), password.size()},
                       {salt.data(), salt.size()}, {secret.data(), secret.size()},
                       {ad.data(), ad.size()}, tag, sizeof tag));
  EXPECT_EQ(Hex(tag, sizeof tag),
            "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2idTest, RefusesWhatLibargon2Refuses) {
  const std::vector<uint8_t> password(8, 'p'), salt(16, 's');
  uint8_t out[32];
  // Less memory than 8 KiB per lane, no pass, a salt shorter than 8 bytes.
  EXPECT_FALSE(Argon2id({0x13, 4, 3, 1}, {password.data(), 8}, {salt.data(), 16}, {}, {}, out, 32));
  EXPECT_FALSE(
      Argon2id({0x13, 64, 0, 1}, {password.data(), 8}, {salt.data(), 16}, {}, {}, out, 32));
  // The buffer still has 16 bytes; only the size passed with it makes the salt too short.
  EXPECT_FALSE(Argon2id({0x13, 64, 1, 1}, {password.data(), 8}, {salt.data(), 4}, {}, {}, out, 32));
}

// Only a setting that the program writes: above it as below it, a stored
// seal is refused before anything is derived.
TEST(SealKdfTest, OnlyTheSettingsWrittenAreTaken) {
  // The parameters are version, memory in KiB, passes and lanes, so 65536 is 64 MiB. Apart from
  // the 4 GiB one, each refused case differs from the accepted one-lane setting in a single
  // number, and "less memory" by only 1 KiB. A check that left out one of the four would therefore
  // show up by name.
  struct Case {
    const char* what;
    Argon2Params params;
    bool acceptable;
  } cases[] = {
      {"the one written", kSealKdf, true},
      {"the first one, with one lane", {0x13, 65536, 3, 1}, true},
      {"version 0x10", {0x10, 65536, 3, 1}, false},
      {"more memory", {0x13, 131072, 3, 1}, false},
      {"more passes", {0x13, 65536, 4, 1}, false},
      {"two lanes", {0x13, 65536, 3, 2}, false},
      {"more lanes", {0x13, 65536, 3, 8}, false},
      {"4 GiB, 64 passes, 16 lanes", {0x13, 4u * 1024 * 1024, 64, 16}, false},
      {"less memory", {0x13, 65535, 3, 1}, false},
      {"fewer passes", {0x13, 65536, 2, 1}, false},
      {"no lane", {0x13, 65536, 3, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SealKdfAcceptable(c.params), c.acceptable) << c.what;
}

// Inputs shared by the seal tests. They are const, so a test that wants a variation has to copy
// first, and key, nonce and plaintext have different fill bytes so that a mix-up would show.
class SealTest : public ::testing::Test {
 protected:
  const SecretBytes key_ = SecretBytes(kSealKeySize, 0x42);
  const std::vector<uint8_t> nonce_ = std::vector<uint8_t>(kSealNonceSize, 0x07);
  const std::string associated_ = "ardo-keychain key 2\nalgorithm: ECDSA_P256\n";
  const SecretBytes plain_ = SecretBytes(32, 0x5a);

  ByteView Associated(const std::string& text) const {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }
};

// OpenSSL decrypts and authenticates what Seal wrote.
TEST_F(SealTest, OpenSslOpensTheSeal) {
  const std::vector<uint8_t> sealed = Seal(key_, nonce_.data(), Associated(associated_), plain_);
  // The ciphertext is as long as the plaintext and the tag follows it: 32 + 16 = 48 bytes.
  ASSERT_EQ(sealed.size(), plain_.size() + kSealTagSize);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // No nonce length is set, so OpenSSL reads its default of 12 bytes for this cipher.
  ASSERT_EQ(
      EVP_DecryptInit_ex(context, EVP_chacha20_poly1305(), nullptr, key_.data(), nonce_.data()), 1);
  int length = 0;
  // A null output buffer marks the input as associated data. It has to go in before any
  // ciphertext, or the tag would not match.
  ASSERT_EQ(EVP_DecryptUpdate(context, nullptr, &length,
                              reinterpret_cast<const uint8_t*>(associated_.data()),
                              static_cast<int>(associated_.size())),
            1);
  std::vector<uint8_t> plain(plain_.size());
  ASSERT_EQ(EVP_DecryptUpdate(context, plain.data(), &length, sealed.data(),
                              static_cast<int>(plain_.size())),
            1);
  std::vector<uint8_t> tag(sealed.end() - kSealTagSize, sealed.end());
  // The tag must be set before the final call, which is where it is compared. The plaintext
  // written above counts as authentic only once that call returns 1.
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, kSealTagSize, tag.data()), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(context, plain.data() + length, &length), 1);
  EVP_CIPHER_CTX_free(context);
  EXPECT_EQ(SecretBytes(plain.begin(), plain.end()), plain_);
}

TEST_F(SealTest, OpensOnlyWithEverythingItWasSealedWith) {
  const std::vector<uint8_t> sealed = Seal(key_, nonce_.data(), Associated(associated_), plain_);
  SecretBytes opened;
  // Shows that the unchanged inputs do open, so that each failure below is due to its one
  // difference.
  ASSERT_TRUE(OpenSeal(key_, nonce_.data(), Associated(associated_), sealed, &opened));
  EXPECT_EQ(opened, plain_);

  SecretBytes other_key = key_;
  // One bit is enough: the last key byte goes from 0x42 to 0x43, and below the first nonce byte
  // from 0x07 to 0x06.
  other_key[31] ^= 1;
  std::vector<uint8_t> other_nonce = nonce_;
  other_nonce[0] ^= 1;
  // Position 0 lies in the ciphertext and position size - 1, here 47, is the last byte of the tag.
  auto flipped = [&](size_t at) {
    std::vector<uint8_t> bytes = sealed;
    bytes[at] ^= 0x80;
    return bytes;
  };
  // Key and nonce are references to objects that outlive the table. The other two are held by
  // value, as several cases build them from temporaries.
  struct Case {
    const char* what;
    const SecretBytes& key;
    const std::vector<uint8_t>& nonce;
    std::string associated;
    std::vector<uint8_t> sealed;
  } cases[] = {
      {"another key", other_key, nonce_, associated_, sealed},
      {"another nonce", key_, other_nonce, associated_, sealed},
      {"a changed associated byte", key_, nonce_, "ardo-keychain key 3\nalgorithm: ECDSA_P256\n",
       sealed},
      {"associated data cut short", key_, nonce_, associated_.substr(1), sealed},
      {"associated data added", key_, nonce_, associated_ + "x: y\n", sealed},
      {"a ciphertext byte", key_, nonce_, associated_, flipped(0)},
      {"a tag byte", key_, nonce_, associated_, flipped(sealed.size() - 1)},
      {"the tag cut short", key_, nonce_, associated_, {sealed.begin(), sealed.end() - 1}},
      {"no tag", key_, nonce_, associated_, {sealed.begin(), sealed.begin() + 15}},
      {"nothing", key_, nonce_, associated_, {}},
  };
  // The last two cases, 15 bytes and none, are shorter than a tag. Their size has to be checked
  // before the tag size is taken off it, as an unsigned 15 - 16 would wrap to a huge length.
  for (const Case& c : cases) {
    // Starts with three bytes in it, so the check for empty proves that a failed open clears the
    // output and does not just leave it alone.
    SecretBytes out(3, 1);
    EXPECT_FALSE(OpenSeal(c.key, c.nonce.data(), Associated(c.associated), c.sealed, &out))
        << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

}  // namespace
}  // namespace ardo
