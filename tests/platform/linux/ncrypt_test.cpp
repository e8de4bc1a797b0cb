#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cng.h"
#include "platform/linux/provider/key_file.h"
#include "platform/linux/provider/key_fields.h"
#include "platform/linux/software/seal.h"
#include "platform/linux/software/seal_fields.h"
#include "support/checks.h"
#include "support/sealed_key.h"
#include "support/temp_home.h"

namespace {

const CngChar kName[] = u"ardo-cli-attestation";

NCRYPT_UI_POLICY Policy(DWORD flags = NCRYPT_UI_PROTECT_KEY_FLAG) {
  NCRYPT_UI_POLICY policy = {};
  policy.dwVersion = 1;
  policy.dwFlags = flags;
  policy.pszCreationTitle = u"Ardo CLI";
  policy.pszDescription = u"Biometric key for payment attestation";
  return policy;
}

const Bytes kGroupOrder = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                           0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// The DER inside a key file's PEM block, and a key file with another one.
Bytes PemBody(const std::string& file) {
  const size_t begin = file.find('\n', file.find("-----BEGIN")) + 1;
  const size_t end = file.find("-----END");
  std::string base64;
  for (char c : file.substr(begin, end - begin)) {
    if (c != '\n') base64 += c;
  }
  Bytes der(base64.size());
  const int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const uint8_t*>(base64.data()),
                                static_cast<int>(base64.size()));
  der.resize(static_cast<size_t>(n) - (base64.size() - base64.find_last_not_of('=') - 1));
  return der;
}

std::string WithBody(const std::string& file, const Bytes& der) {
  std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
  base64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<uint8_t*>(&base64[0]),
                                                    der.data(), static_cast<int>(der.size()))));
  std::string body;
  for (size_t i = 0; i < base64.size(); i += 64) body += base64.substr(i, 64) + "\n";
  const size_t begin = file.find('\n', file.find("-----BEGIN")) + 1;
  return file.substr(0, begin) + body + file.substr(file.find("-----END"));
}

// The SEC1 ECPrivateKey holds d at bytes 7..38.
std::string WithScalar(const std::string& file, const Bytes& scalar) {
  Bytes der = PemBody(file);
  std::copy(scalar.begin(), scalar.end(), der.begin() + 7);
  return WithBody(file, der);
}

class ServiceTest : public ::testing::Test {
 protected:
  NCRYPT_PROV_HANDLE OpenSoftware() {
    NCRYPT_PROV_HANDLE provider = 0;
    EXPECT_EQ(NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0), ERROR_SUCCESS);
    return provider;
  }

  // Creates and stores a key; returns its open handle.
  NCRYPT_KEY_HANDLE CreateKey(NCRYPT_PROV_HANDLE provider, DWORD flags = NCRYPT_OVERWRITE_KEY_FLAG,
                              DWORD policy_flags = NCRYPT_UI_PROTECT_KEY_FLAG) {
    NCRYPT_KEY_HANDLE key = 0;
    EXPECT_EQ(NCryptCreatePersistedKey(provider, &key, u"ECDSA_P256", kName, 0, flags),
              ERROR_SUCCESS);
    NCRYPT_UI_POLICY policy = Policy(policy_flags);
    EXPECT_EQ(
        NCryptSetProperty(key, u"UI Policy", reinterpret_cast<PBYTE>(&policy), sizeof policy, 0),
        ERROR_SUCCESS);
    EXPECT_EQ(NCryptFinalizeKey(key, 0), ERROR_SUCCESS);
    return key;
  }

  Bytes ExportPoint(NCRYPT_KEY_HANDLE key) {
    DWORD size = 0;
    EXPECT_EQ(NCryptExportKey(key, 0, u"ECCPUBLICBLOB", nullptr, nullptr, 0, &size, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 72u);
    Bytes blob(size);
    EXPECT_EQ(NCryptExportKey(key, 0, u"ECCPUBLICBLOB", nullptr, blob.data(), size, &size, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 8), (Bytes{0x45, 0x43, 0x53, 0x31, 32, 0, 0, 0}));
    return Bytes(blob.begin() + 8, blob.end());
  }

  // A signature over `digest` from the key, checked by OpenSSL under the
  // public point X || Y; and not over another digest.
  void ExpectSignatureVerifies(NCRYPT_KEY_HANDLE key, const Bytes& point) {
    BYTE digest[32];
    for (int i = 0; i < 32; ++i) digest[i] = static_cast<BYTE>(i);
    DWORD size = 0;
    ASSERT_EQ(NCryptSignHash(key, nullptr, digest, 32, nullptr, 0, &size, 0), ERROR_SUCCESS);
    ASSERT_EQ(size, 64u);
    Bytes raw(size);
    ASSERT_EQ(NCryptSignHash(key, nullptr, digest, 32, raw.data(), size, &size, 0), ERROR_SUCCESS);
    ASSERT_EQ(size, 64u);
    Bytes encoded = {0x04};
    encoded.insert(encoded.end(), point.begin(), point.end());
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(),
                                     encoded.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* public_key = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(from), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(from, &public_key, EVP_PKEY_PUBLIC_KEY, params), 1);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), 32, nullptr),
                   BN_bin2bn(raw.data() + 32, 32, nullptr));
    uint8_t* der = nullptr;
    const int der_size = i2d_ECDSA_SIG(sig, &der);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(public_key, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx, der, static_cast<size_t>(der_size), digest, 32), 1);
    digest[0] ^= 1;
    EXPECT_NE(EVP_PKEY_verify(ctx, der, static_cast<size_t>(der_size), digest, 32), 1);
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(public_key);
    EVP_PKEY_CTX_free(from);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
  }

  TempHome home_;
};

TEST_F(ServiceTest, OpensProvidersByTheirWindowsNames) {
  NCRYPT_PROV_HANDLE provider = 0;
  EXPECT_EQ(NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0), ERROR_SUCCESS);
  EXPECT_EQ(NCryptFreeObject(provider), ERROR_SUCCESS);
  EXPECT_NE(NCryptOpenStorageProvider(&provider, u"Microsoft Smart Card Key Storage Provider", 0),
            ERROR_SUCCESS);
  EXPECT_NE(NCryptOpenStorageProvider(&provider, u"microsoft software key storage provider", 0),
            ERROR_SUCCESS);
  EXPECT_EQ(NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0x1000), NTE_BAD_FLAGS);
}

TEST_F(ServiceTest, StaleFreedAndWrongKindHandlesAreRefused) {
  const NCRYPT_PROV_HANDLE provider = OpenSoftware();
  const NCRYPT_KEY_HANDLE key = CreateKey(provider);
  DWORD size = 0;
  EXPECT_EQ(NCryptExportKey(provider, 0, u"ECCPUBLICBLOB", nullptr, nullptr, 0, &size, 0),
            NTE_INVALID_HANDLE);
  NCRYPT_KEY_HANDLE other = 0;
  EXPECT_EQ(NCryptOpenKey(key, &other, kName, 0, 0), NTE_INVALID_HANDLE);
  EXPECT_EQ(NCryptOpenKey(0, &other, kName, 0, 0), NTE_INVALID_HANDLE);
  EXPECT_EQ(NCryptOpenKey(0xDEADBEEF, &other, kName, 0, 0), NTE_INVALID_HANDLE);

  EXPECT_EQ(NCryptFreeObject(key), ERROR_SUCCESS);
  EXPECT_EQ(NCryptFreeObject(key), NTE_INVALID_HANDLE);
  EXPECT_EQ(NCryptExportKey(key, 0, u"ECCPUBLICBLOB", nullptr, nullptr, 0, &size, 0),
            NTE_INVALID_HANDLE);
  BYTE digest[32] = {};
  EXPECT_EQ(NCryptSignHash(key, nullptr, digest, 32, nullptr, 0, &size, 0), NTE_INVALID_HANDLE);
  EXPECT_EQ(NCryptDeleteKey(key, 0), NTE_INVALID_HANDLE);
  EXPECT_EQ(NCryptFreeObject(provider), ERROR_SUCCESS);
  EXPECT_EQ(NCryptOpenKey(provider, &other, kName, 0, 0), NTE_INVALID_HANDLE);

  // A new object never takes a freed handle's value.
  const NCRYPT_PROV_HANDLE again = OpenSoftware();
  EXPECT_NE(again, provider);
  EXPECT_NE(again, key);
  NCryptFreeObject(again);
}

TEST_F(ServiceTest, AKeyOutlivesItsHandlesAndTheProvider) {
  NCRYPT_PROV_HANDLE provider = OpenSoftware();
  NCRYPT_KEY_HANDLE key = CreateKey(provider);
  const Bytes point = ExportPoint(key);
  NCryptFreeObject(provider);  // the key handle stays usable
  EXPECT_EQ(ExportPoint(key), point);
  NCryptFreeObject(key);

  provider = OpenSoftware();
  ASSERT_EQ(NCryptOpenKey(provider, &key, kName, 0, 0), ERROR_SUCCESS);
  EXPECT_EQ(ExportPoint(key), point);
  NCryptFreeObject(key);
  NCryptFreeObject(provider);
}

TEST_F(ServiceTest, OverwriteReplacesAndItsAbsenceRefuses) {
  const NCRYPT_PROV_HANDLE provider = OpenSoftware();
  NCRYPT_KEY_HANDLE first = CreateKey(provider);
  const Bytes first_point = ExportPoint(first);
  NCryptFreeObject(first);

  NCRYPT_KEY_HANDLE refused = 0;
  ASSERT_EQ(NCryptCreatePersistedKey(provider, &refused, u"ECDSA_P256", kName, 0, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(NCryptFinalizeKey(refused, 0), NTE_EXISTS);
  NCryptFreeObject(refused);
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(NCryptOpenKey(provider, &key, kName, 0, 0), ERROR_SUCCESS);
  EXPECT_EQ(ExportPoint(key), first_point);
  NCryptFreeObject(key);

  NCRYPT_KEY_HANDLE second = CreateKey(provider);
  const Bytes second_point = ExportPoint(second);
  EXPECT_NE(second_point, first_point);
  NCryptFreeObject(second);
  ASSERT_EQ(NCryptOpenKey(provider, &key, kName, 0, 0), ERROR_SUCCESS);
  EXPECT_EQ(ExportPoint(key), second_point);
  NCryptFreeObject(key);
  NCryptFreeObject(provider);
}

TEST_F(ServiceTest, DeleteRemovesTheKeyAndConsumesTheHandle) {
  const NCRYPT_PROV_HANDLE provider = OpenSoftware();
  NCRYPT_KEY_HANDLE key = CreateKey(provider);
  EXPECT_EQ(NCryptDeleteKey(key, 0), ERROR_SUCCESS);
  EXPECT_EQ(NCryptFreeObject(key), NTE_INVALID_HANDLE);
  EXPECT_FALSE(std::filesystem::exists(home_.key_file()));
  EXPECT_EQ(NCryptOpenKey(provider, &key, kName, 0, 0), NTE_BAD_KEYSET);

  // A deletion that fails still consumes the handle.
  key = CreateKey(provider);
  std::filesystem::remove(home_.key_file());
  EXPECT_EQ(NCryptDeleteKey(key, 0), NTE_BAD_KEYSET);
  EXPECT_EQ(NCryptFreeObject(key), NTE_INVALID_HANDLE);
  NCryptFreeObject(provider);
}

TEST_F(ServiceTest, RefusesWhatItDoesNotSupport) {
  const NCRYPT_PROV_HANDLE provider = OpenSoftware();
  NCRYPT_KEY_HANDLE key = 0;
  for (const CngChar* algorithm : {u"RSA", u"ECDSA_P384", u"ECDH_P256", u"ecdsa_p256"}) {
    EXPECT_EQ(NCryptCreatePersistedKey(provider, &key, algorithm, kName, 0, 0), NTE_NOT_SUPPORTED);
  }
  ASSERT_EQ(
      NCryptCreatePersistedKey(provider, &key, u"ECDSA_P256", kName, 0, NCRYPT_OVERWRITE_KEY_FLAG),
      ERROR_SUCCESS);
  NCRYPT_UI_POLICY policy = Policy();
  auto* record = reinterpret_cast<PBYTE>(&policy);
  EXPECT_EQ(NCryptSetProperty(key, u"UI Policy", record, sizeof policy - 1, 0),
            NTE_INVALID_PARAMETER);
  EXPECT_EQ(NCryptSetProperty(key, u"UI Policy", nullptr, sizeof policy, 0), NTE_INVALID_PARAMETER);
  policy.dwVersion = 2;
  EXPECT_EQ(NCryptSetProperty(key, u"UI Policy", record, sizeof policy, 0), NTE_INVALID_PARAMETER);
  policy.dwVersion = 1;
  const CngChar lone_surrogate[] = {0xD800, 0};
  policy.pszDescription = lone_surrogate;
  EXPECT_EQ(NCryptSetProperty(key, u"UI Policy", record, sizeof policy, 0), NTE_INVALID_PARAMETER);
  EXPECT_EQ(NCryptSetProperty(key, u"Export Policy", record, 4, 0), NTE_NOT_SUPPORTED);

  DWORD size = 0;
  EXPECT_EQ(NCryptExportKey(key, 0, u"ECCPUBLICBLOB", nullptr, nullptr, 0, &size, 0),
            NTE_BAD_KEY_STATE);
  ASSERT_EQ(NCryptFinalizeKey(key, 0), ERROR_SUCCESS);
  EXPECT_EQ(NCryptFinalizeKey(key, 0), NTE_BAD_KEY_STATE);
  EXPECT_EQ(NCryptExportKey(key, 0, u"ECCPRIVATEBLOB", nullptr, nullptr, 0, &size, 0),
            NTE_NOT_SUPPORTED);
  EXPECT_EQ(NCryptExportKey(key, 0, u"PKCS8_PRIVATEKEY", nullptr, nullptr, 0, &size, 0),
            NTE_NOT_SUPPORTED);
  Bytes small(71);
  EXPECT_EQ(NCryptExportKey(key, 0, u"ECCPUBLICBLOB", nullptr, small.data(), 71, &size, 0),
            NTE_BUFFER_TOO_SMALL);
  BYTE digest[32] = {};
  Bytes signature(63);
  EXPECT_EQ(NCryptSignHash(key, nullptr, digest, 32, signature.data(), 63, &size, 0),
            NTE_BUFFER_TOO_SMALL);
  NCryptFreeObject(key);
  NCryptFreeObject(provider);
}

TEST_F(ServiceTest, AProtectedKeyIsSealedUnderItsPinAndSigns) {
  const mode_t old_umask = umask(0);
  const NCRYPT_PROV_HANDLE provider = OpenSoftware();
  const NCRYPT_KEY_HANDLE key = CreateKey(provider);
  umask(old_umask);
  const Bytes point = ExportPoint(key);

  struct stat info = {};
  ASSERT_EQ(stat(home_.key_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(home_.store().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // libargon2 and OpenSSL open the seal with the PIN; the scalar inside is
  // the public key's, which the file also holds in the clear.
  const std::string text = ReadFile(home_.key_file());
  EXPECT_EQ(text.rfind("ardo-keychain key 2\n", 0), 0u);
  EXPECT_NE(text.find("ui-policy-creation-title: Ardo%20CLI\n"), std::string::npos);
  EXPECT_NE(text.find("\nseal-kdf: argon2id v=19 m=65536 t=3 p=4\n"), std::string::npos);
  Bytes stored = sealed::PublicKey(text);
  ASSERT_EQ(stored.size(), 65u);
  EXPECT_EQ(Bytes(stored.begin() + 1, stored.end()), point);
  const Bytes scalar = sealed::OpenScalar(text, sealed::DerivedKey(text, kTestPin));
  ASSERT_EQ(scalar.size(), 32u);
  EXPECT_TRUE(sealed::ScalarMatches(scalar, stored));
  EXPECT_TRUE(sealed::OpenScalar(text, sealed::DerivedKey(text, "test-pin-2719")).empty());

  // The key made in this process and the key read back both sign.
  ExpectSignatureVerifies(key, point);
  NCryptFreeObject(key);
  NCRYPT_KEY_HANDLE opened = 0;
  ASSERT_EQ(NCryptOpenKey(provider, &opened, kName, 0, 0), ERROR_SUCCESS);
  EXPECT_EQ(ExportPoint(opened), point);
  ExpectSignatureVerifies(opened, point);
  NCryptFreeObject(opened);
  NCryptFreeObject(provider);
}

TEST_F(ServiceTest, AKeyWithoutTheProtectFlagIsAStandardKey) {
  const NCRYPT_PROV_HANDLE provider = OpenSoftware();
  const NCRYPT_KEY_HANDLE key = CreateKey(provider, NCRYPT_OVERWRITE_KEY_FLAG, 0);
  const Bytes point = ExportPoint(key);
  // OpenSSL reads the private key and derives the same public point.
  FILE* file = fopen(home_.key_file().c_str(), "r");
  ASSERT_NE(file, nullptr);
  EVP_PKEY* private_key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  fclose(file);
  ASSERT_NE(private_key, nullptr);
  Bytes encoded(65);
  size_t size = encoded.size();
  EVP_PKEY_get_octet_string_param(private_key, "encoded-pub-key", encoded.data(), size, &size);
  EXPECT_EQ(Bytes(encoded.begin() + 1, encoded.end()), point);
  EVP_PKEY_free(private_key);
  EXPECT_EQ(ReadFile(home_.key_file()).rfind("ardo-keychain key 1\n", 0), 0u);
  ExpectSignatureVerifies(key, point);
  NCryptFreeObject(key);
  NCryptFreeObject(provider);
}

TEST_F(ServiceTest, AFileThatIsNotAKeyIsNoKey) {
  const NCRYPT_PROV_HANDLE provider = OpenSoftware();
  NCryptFreeObject(CreateKey(provider, NCRYPT_OVERWRITE_KEY_FLAG, 0));
  const std::string good = ReadFile(home_.key_file());
  const struct {
    const char* trace;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"zeroed", std::string(good.size(), '\0')},
      {"garbage", "not a key at all\n"},
      {"other algorithm",
       [&] {
         std::string s = good;
         s.replace(s.find("ECDSA_P256"), 10, "ECDSA_P384");
         return s;
       }()},
      // A well-formed file whose scalar is the group order n: no valid key.
      {"scalar out of range", WithScalar(good, kGroupOrder)},
      {"zero scalar", WithScalar(good, Bytes(32, 0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    std::ofstream(home_.key_file(), std::ios::binary | std::ios::trunc) << c.content;
    NCRYPT_KEY_HANDLE key = 0;
    EXPECT_EQ(NCryptOpenKey(provider, &key, kName, 0, 0), NTE_BAD_KEYSET);
  }
  // Creating with the overwrite flag replaces what was there.
  const NCRYPT_KEY_HANDLE key = CreateKey(provider, NCRYPT_OVERWRITE_KEY_FLAG, 0);
  EXPECT_EQ(ExportPoint(key).size(), 64u);
  NCryptFreeObject(key);
  NCryptFreeObject(provider);
}

// A sealed key's file as its key reads it: the container, and the seal's
// lines among its fields.
struct SealedFile {
  ardo::KeyFile file;
  ardo::SealLines seal;
};

bool ReadSealed(const std::string& text, SealedFile* sealed) {
  ardo::KeyHeader header;
  ardo::PinForm pin_form = ardo::PinForm::kRawBytes;
  return ardo::ParseKeyFile(ardo::SecretBytes(text.begin(), text.end()), &sealed->file) &&
         ardo::TakeKeyHeader(&sealed->file, &header) &&
         ardo::ReadSealFields(sealed->file, &sealed->seal, &pin_form);
}

// Changed, removed or added lines, flipped bytes, a cut: each file is either
// no key at all, or a key whose seal no longer opens under the right PIN's
// key. The seal is opened directly with that key (derived once), so that the
// table costs no PIN derivation per case.
TEST_F(ServiceTest, NoChangeToASealedFileLetsItsSealOpen) {
  const NCRYPT_PROV_HANDLE provider = OpenSoftware();
  NCryptFreeObject(CreateKey(provider));
  const std::string good = ReadFile(home_.key_file());
  SealedFile file;
  ASSERT_TRUE(ReadSealed(good, &file));
  ardo::SecretBytes key;
  const ardo::SecretBytes pin(kTestPin, kTestPin + strlen(kTestPin));
  ASSERT_TRUE(ardo::DeriveSealKey(pin, file.seal.kdf, file.seal.salt.data(), &key));
  auto opens = [&](const SealedFile& sealed) {
    const ardo::KeyFile& f = sealed.file;
    ardo::SecretBytes scalar;
    return ardo::OpenSeal(key, sealed.seal.nonce.data(),
                          {reinterpret_cast<const uint8_t*>(f.header.data()), f.header.size()},
                          std::vector<uint8_t>(f.der.begin(), f.der.end()), &scalar);
  };
  ASSERT_TRUE(opens(file));

  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  auto line_of = [&](const std::string& name) {
    const size_t at = good.find("\n" + name + ": ") + 1;
    return good.substr(at, good.find('\n', at) + 1 - at);
  };
  // Flips one hex digit (0 <-> 1 and so on) of a field's value.
  auto flip_hex = [&](const std::string& name) {
    const std::string line = line_of(name);
    std::string changed = line;
    char& digit = changed[name.size() + 2 + 4];
    digit = digit == '0' ? '1' : '0';
    return replace(line, changed);
  };
  // Flips a bit of the sealed bytes: `at` counts from the ciphertext's start.
  auto flip_sealed = [&](size_t at) {
    Bytes der = PemBody(good);
    der[at] ^= 0x01;
    return WithBody(good, der);
  };
  const std::string block = "-----BEGIN ARDO SEALED EC PRIVATE KEY-----";
  const struct {
    const char* trace;
    std::string content;
  } cases[] = {
      {"title changed", replace("Ardo%20CLI", "Ardo%20CLJ")},
      {"description changed", replace("Biometric", "Diometric")},
      {"flags changed", replace("ui-policy-flags: 1\n", "ui-policy-flags: 0\n")},
      {"title escaped differently", replace("Ardo%20CLI", "%41rdo%20CLI")},
      {"title removed", replace(line_of("ui-policy-creation-title"), "")},
      {"friendly name added", replace(block, "ui-policy-friendly-name: x\n" + block)},
      {"unknown line added", replace(block, "comment: hi\n" + block)},
      {"public key changed", flip_hex("public-key")},
      {"public key removed", replace(line_of("public-key"), "")},
      {"kdf lowered", replace("m=65536", "m=32768")},
      {"kdf raised", replace("t=3 ", "t=4 ")},
      {"kdf beyond the limits", replace("m=65536", "m=4294967295")},
      {"kdf another version", replace("v=19", "v=16")},
      {"kdf spelled otherwise", replace("t=3 p=4", "p=4 t=3")},
      {"kdf of the other setting", replace("t=3 p=4", "t=3 p=1")},
      {"salt changed", flip_hex("seal-salt")},
      {"salt removed", replace(line_of("seal-salt"), "")},
      {"cipher changed", replace("chacha20-poly1305", "xchacha20-poly1305")},
      {"nonce changed", flip_hex("seal-nonce")},
      {"nonce removed", replace(line_of("seal-nonce"), "")},
      {"version 1", replace("ardo-keychain key 2\n", "ardo-keychain key 1\n")},
      {"plain label", replace("ARDO SEALED EC PRIVATE KEY", "EC PRIVATE KEY")},
      {"ciphertext byte", flip_sealed(0)},
      {"last ciphertext byte", flip_sealed(31)},
      {"tag byte", flip_sealed(47)},
      {"sealed bytes cut short",
       [&] {
         Bytes der = PemBody(good);
         der.pop_back();
         return WithBody(good, der);
       }()},
      {"sealed bytes added",
       [&] {
         Bytes der = PemBody(good);
         der.push_back(0);
         return WithBody(good, der);
       }()},
      {"truncated header", good.substr(0, good.find(block))},
      {"truncated block", good.substr(0, good.size() - 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    ASSERT_NE(c.content, good);
    std::ofstream(home_.key_file(), std::ios::binary | std::ios::trunc) << c.content;
    NCRYPT_KEY_HANDLE opened = 0;
    const SECURITY_STATUS status = NCryptOpenKey(provider, &opened, kName, 0, 0);
    if (status != ERROR_SUCCESS) {
      EXPECT_EQ(status, NTE_BAD_KEYSET);
      continue;
    }
    NCryptFreeObject(opened);
    SealedFile changed;
    ASSERT_TRUE(ReadSealed(c.content, &changed));
    EXPECT_FALSE(opens(changed));
  }
  NCryptFreeObject(provider);
}

// A sealed key's public-key line is what public-key prints, without the
// private key: a point off the curve is no key, even in a seal that opens
// with the PIN (here sealed again under it, with the changed line).
TEST_F(ServiceTest, ASealedKeyWhosePointIsOffTheCurveIsNoKey) {
  const NCRYPT_PROV_HANDLE provider = OpenSoftware();
  NCryptFreeObject(CreateKey(provider));
  const std::string good = ReadFile(home_.key_file());
  SealedFile file;
  ASSERT_TRUE(ReadSealed(good, &file));
  ardo::SecretBytes key, scalar;
  const ardo::SecretBytes pin(kTestPin, kTestPin + strlen(kTestPin));
  ASSERT_TRUE(ardo::DeriveSealKey(pin, file.seal.kdf, file.seal.salt.data(), &key));
  const std::vector<uint8_t> sealed_bytes(file.file.der.begin(), file.file.der.end());
  auto view = [](const std::string& text) {
    return ardo::ByteView{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  };
  ASSERT_TRUE(
      ardo::OpenSeal(key, file.seal.nonce.data(), view(file.file.header), sealed_bytes, &scalar));
  // The header and its seal, with Y's last hex digit changed or not.
  auto resealed = [&](bool change) {
    std::string header = file.file.header;
    const size_t end = header.find('\n', header.find("\npublic-key: ") + 1);
    if (change) header[end - 1] = header[end - 1] == '0' ? '1' : '0';
    const std::vector<uint8_t> sealed =
        ardo::Seal(key, file.seal.nonce.data(), view(header), scalar);
    return WithBody(header + good.substr(good.find("-----BEGIN")),
                    Bytes(sealed.begin(), sealed.end()));
  };
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change ? "off the curve" : "the same point, sealed again");
    std::ofstream(home_.key_file(), std::ios::binary | std::ios::trunc) << resealed(change);
    NCRYPT_KEY_HANDLE opened = 0;
    EXPECT_EQ(NCryptOpenKey(provider, &opened, kName, 0, 0),
              change ? NTE_BAD_KEYSET : ERROR_SUCCESS);
    if (opened != 0) NCryptFreeObject(opened);
  }
  NCryptFreeObject(provider);
}

TEST_F(ServiceTest, OddKeyNamesStayInsideTheStore) {
  const NCRYPT_PROV_HANDLE provider = OpenSoftware();
  for (const CngChar* name :
       {u"../escape", u"a/b", u"..", u".", u"caf\u00e9\U0001F511", u"~$HOME*?"}) {
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(NCryptCreatePersistedKey(provider, &key, u"ECDSA_P256", name, 0, 0), ERROR_SUCCESS);
    ASSERT_EQ(NCryptFinalizeKey(key, 0), ERROR_SUCCESS);
    NCryptFreeObject(key);
    ASSERT_EQ(NCryptOpenKey(provider, &key, name, 0, 0), ERROR_SUCCESS);
    EXPECT_EQ(NCryptDeleteKey(key, 0), ERROR_SUCCESS);
  }
  // Everything created went into the provider's own directory and is gone.
  EXPECT_TRUE(std::filesystem::is_empty(home_.store()));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
  NCryptFreeObject(provider);
}

TEST_F(ServiceTest, HashesWithSha256Only) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, u"SHA1", nullptr, 0), STATUS_NOT_FOUND);
  ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm, u"SHA256", nullptr, 0), STATUS_SUCCESS);
  UCHAR digest[32];
  UCHAR abc[] = {'a', 'b', 'c'};
  ASSERT_EQ(BCryptHash(algorithm, nullptr, 0, abc, 3, digest, 32), STATUS_SUCCESS);
  const Bytes expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                          0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                          0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(Bytes(digest, digest + 32), expected);
  EXPECT_EQ(BCryptHash(algorithm, nullptr, 0, abc, 3, digest, 20), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm, 0), STATUS_SUCCESS);
  EXPECT_EQ(BCryptHash(algorithm, nullptr, 0, abc, 3, digest, 32), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm, 0), STATUS_INVALID_HANDLE);
  // One opened after the close is a new handle; the closed one stays closed.
  BCRYPT_ALG_HANDLE again = nullptr;
  ASSERT_EQ(BCryptOpenAlgorithmProvider(&again, u"SHA256", nullptr, 0), STATUS_SUCCESS);
  EXPECT_NE(again, algorithm);
  EXPECT_EQ(BCryptHash(algorithm, nullptr, 0, abc, 3, digest, 32), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptHash(again, nullptr, 0, abc, 3, digest, 32), STATUS_SUCCESS);
  EXPECT_EQ(BCryptHash(digest, nullptr, 0, abc, 3, digest, 32), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(again, 0), STATUS_SUCCESS);
}

}  // namespace
