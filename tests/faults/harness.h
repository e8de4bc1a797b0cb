// Running the built program under hostile conditions, and the independent
// checks (OpenSSL) applied to what it prints.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/checks.h"
#include "support/process.h"
#include "support/sealed_key.h"
#include "support/temp_home.h"

extern char** environ;

namespace faults {

using Clock = std::chrono::steady_clock;

inline const std::string kNotFound =
    "ERROR:Attestation key not found. Run setup to generate a new key.\r\n";
inline const std::string kKeyFileName = "ardo-cli-attestation.key";

// A public key line as the program prints it: base64 of a DER P-256
// SubjectPublicKeyInfo that OpenSSL reads.
inline bool IsPublicKeyText(const std::string& text) {
  const Bytes spki = DecodeBase64(text);
  if (spki.size() != 91) return false;
  const uint8_t* p = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  if (key == nullptr) return false;
  char group[32] = {};
  const bool p256 = EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group,
                                                   sizeof group, nullptr) == 1 &&
                    strcmp(group, "prime256v1") == 0;
  EVP_PKEY_free(key);
  return p256 && p == spki.data() + spki.size();
}

inline void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0600) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  fchmod(fd, mode);
  close(fd);
}

inline std::string HexText(const uint8_t* data, size_t size, const char* digits) {
  std::string out;
  for (size_t i = 0; i < size; ++i) out += {digits[data[i] >> 4], digits[data[i] & 15]};
  return out;
}

// A secret as it could leak: raw, hex in either case, base64.
inline void AddForms(const uint8_t* data, size_t size, std::vector<std::string>* forms) {
  std::string b64(4 * ((size + 2) / 3) + 1, '\0');
  b64.resize(static_cast<size_t>(
      EVP_EncodeBlock(reinterpret_cast<uint8_t*>(&b64[0]), data, static_cast<int>(size))));
  forms->insert(forms->end(), {std::string(reinterpret_cast<const char*>(data), size),
                               HexText(data, size, "0123456789abcdef"),
                               HexText(data, size, "0123456789ABCDEF"), b64});
}

// Every form in which a stored key's secrets could leak: its private scalar
// raw, in hex and base64; for a key sealed under kTestPin the PIN and the key
// derived from it too; last, the file's own PEM line that holds the scalar
// (sealed or not).
inline std::vector<std::string> SecretForms(const std::string& key_file_text) {
  std::vector<std::string> forms;
  uint8_t raw[32] = {};
  if (key_file_text.find("-----BEGIN ARDO SEALED EC PRIVATE KEY-----") != std::string::npos) {
    const sealed::Bytes key = sealed::DerivedKey(key_file_text, kTestPin);
    const sealed::Bytes scalar = sealed::OpenScalar(key_file_text, key);
    if (scalar.size() != sizeof raw) {
      ADD_FAILURE() << "the stored key's seal does not open";
      return forms;
    }
    std::copy(scalar.begin(), scalar.end(), raw);
    forms.push_back(kTestPin);
    AddForms(key.data(), key.size(), &forms);
  } else {
    BIO* bio = BIO_new_mem_buf(key_file_text.data(), static_cast<int>(key_file_text.size()));
    // Our header lines precede the PEM block; OpenSSL skips to the block.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr) {
      ADD_FAILURE() << "OpenSSL cannot read the stored key";
      return forms;
    }
    BIGNUM* d = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
    BN_bn2binpad(d, raw, sizeof raw);
    BN_clear_free(d);
    EVP_PKEY_free(key);
  }
  AddForms(raw, sizeof raw, &forms);
  // The first PEM line: it holds the scalar (the later ones of a plain key
  // hold the public point, which is no secret).
  const size_t begin = key_file_text.find("-----BEGIN");
  const size_t body = key_file_text.find('\n', begin) + 1;
  forms.push_back(key_file_text.substr(body, key_file_text.find('\n', body) - body));
  return forms;
}

inline void ExpectNoSecret(const std::vector<std::string>& forms, const Outcome& run) {
  for (const std::string& form : forms) {
    EXPECT_EQ(run.out.find(form), std::string::npos) << "private key material on standard output";
    EXPECT_EQ(run.err.find(form), std::string::npos) << "private key material on standard error";
  }
}

// Names in a directory, "." and ".." aside.
inline std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

inline size_t TempFiles(const std::string& dir) {
  size_t count = 0;
  for (const std::string& name : Entries(dir)) count += name.rfind(".tmp-", 0) == 0;
  return count;
}

// A fixture with a private HOME, and helpers to put a known key in place.
class StoreTest : public ::testing::Test {
 protected:
  // Generates a key; returns its public key text.
  std::string Generate(const Options& options = {}) {
    const Outcome run = Exec({"generate-key"}, options);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::string key = Payload(run);
    EXPECT_TRUE(IsPublicKeyText(key)) << run.out;
    return key;
  }

  // What "public-key" prints now: the key text, or "" for the not-found line
  // (any other line fails the test). A key file that is there is a whole key:
  // a torn one would read as no key, so its mere presence is checked too.
  std::string CurrentKey(const Options& options = {}) {
    const Outcome run = Exec({"public-key"}, options);
    EXPECT_EQ(run.err, "");
    if (run.exit_code == 1 && run.out == kNotFound) {
      EXPECT_FALSE(std::filesystem::exists(home_.key_file())) << "a key file that is no key";
      return "";
    }
    EXPECT_EQ(run.exit_code, 0) << run.out;
    const std::string key = Payload(run);
    EXPECT_TRUE(IsPublicKeyText(key)) << run.out;
    return key;
  }

  // "sign" verifies against `key`, over exactly the challenge bytes.
  void ExpectSignsWith(const std::string& key, const Options& options = {}) {
    const std::string challenge = "challenge \x01\xff %n";
    const Outcome run = Exec({"sign", challenge}, options);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Verifies(key, Payload(run), challenge)) << run.out;
    EXPECT_FALSE(Verifies(key, Payload(run), challenge + "x"));
  }

  // Empties the store and puts `key_file_text` back as the stored key.
  void Restore(const std::string& key_file_text) {
    std::filesystem::remove_all(home_.data());
    std::filesystem::create_directories(home_.store());
    for (const std::string& dir : {home_.data(), home_.data() + "/ardo-keychain", home_.store()}) {
      chmod(dir.c_str(), 0700);
    }
    WriteFile(home_.key_file(), key_file_text);
  }

  TempHome home_;
};

}  // namespace faults
