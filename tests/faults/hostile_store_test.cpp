// A key store that is damaged, tampered with, unreadable, read-only or full.
// Each case gives its expected line with a real status, keeps what was
// stored, and "generate-key" recovers where it can.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>

#include "faults/harness.h"

namespace faults {
namespace {

constexpr uid_t kOtherUid = 65534;  // "nobody"

const char kAccessDenied[] = "ERROR:Key finalization failed (0x80070005)\r\n";

std::string P384KeyPem() {
  EVP_PKEY* key = EVP_EC_gen("P-384");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

// `text` with the value of its line "name: ..." changed by `change`.
std::string WithField(const std::string& text, const std::string& name,
                      const std::function<std::string(std::string)>& change) {
  const size_t begin = text.find("\n" + name + ": ") + name.size() + 3;
  EXPECT_GT(begin, name.size() + 2) << name;
  const size_t end = text.find('\n', begin);
  return text.substr(0, begin) + change(text.substr(begin, end - begin)) + text.substr(end);
}

// `text` without its line "name: ...".
std::string WithoutField(const std::string& text, const std::string& name) {
  const size_t begin = text.find("\n" + name + ": ") + 1;
  EXPECT_GT(begin, 0u) << name;
  return text.substr(0, begin) + text.substr(text.find('\n', begin) + 1);
}

// `text` with one more byte, or one less, in its PEM body (`grow` < 0 cuts).
std::string WithBodyResized(const std::string& text, int grow) {
  const size_t begin = text.find('\n', text.find("-----BEGIN")) + 1;
  const size_t end = text.find("-----END");
  std::string base64 = text.substr(begin, end - begin);
  base64.erase(std::remove(base64.begin(), base64.end(), '\n'), base64.end());
  Bytes body = DecodeBase64(base64);
  body.resize(static_cast<size_t>(static_cast<int>(body.size()) + grow), 0x5A);
  std::string encoded(4 * ((body.size() + 2) / 3) + 1, '\0');
  encoded.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<uint8_t*>(&encoded[0]),
                                                     body.data(), static_cast<int>(body.size()))));
  std::string lines;
  for (size_t i = 0; i < encoded.size(); i += 64) lines += encoded.substr(i, 64) + "\n";
  return text.substr(0, begin) + lines + text.substr(end);
}

// One hex digit at `at` of a value changed to another that is still a hex
// digit of the same case.
std::string OtherDigit(std::string value, size_t at) {
  value[at] = value[at] == '0' ? '1' : '0';
  return value;
}

class HostileStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    key_ = Generate();
    text_ = ReadFile(home_.key_file());
  }

  // What is stored is not a key: it reads as none and stays as it is.
  void ExpectNoKeyAndKept(const Options& options = {}) {
    const std::string before = ReadFile(home_.key_file());
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"public-key"}, {"sign", "abc"}}) {
      const Outcome run = Exec(args, options);
      EXPECT_EQ(run.out, kNotFound) << args[0];
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.exit_code, 1);
    }
    // delete-key finds no key, so it says OK and touches nothing.
    const Outcome run = Exec({"delete-key"}, options);
    EXPECT_EQ(run.out, "OK\r\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ReadFile(home_.key_file()), before);
  }

  // "generate-key" replaces whatever is there with a working key.
  void ExpectReplaced(const Options& options = {}) {
    const std::string fresh = Generate(options);
    EXPECT_EQ(CurrentKey(options), fresh);
    ExpectSignsWith(fresh, options);
    struct stat info = {};
    ASSERT_EQ(lstat(home_.key_file().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }

  std::string key_;
  std::string text_;
};

TEST_F(HostileStoreTest, DamagedKeyFilesAreNoKeyUntilReplaced) {
  const std::string header = text_.substr(0, text_.find("-----BEGIN"));
  std::string noise(text_.size(), 0);
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  std::string other_algorithm = text_;
  other_algorithm.replace(other_algorithm.find("ECDSA_P256"), 10, "ECDSA_P384");

  const struct {
    const char* trace;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"cut in the first line", text_.substr(0, 5)},
      {"cut in the header", text_.substr(0, header.size() - 3)},
      {"cut in the key", text_.substr(0, text_.size() / 2 + header.size() / 2)},
      {"last byte cut", text_.substr(0, text_.size() - 1)},
      {"zeroed", std::string(text_.size(), '\0')},
      {"noise", noise},
      {"trailing garbage", text_ + "x"},
      {"another algorithm named", other_algorithm},
      {"a P-384 key", header + P384KeyPem()},
      {"one byte over the bound", text_ + std::string(64 * 1024 + 1 - text_.size(), '#')},
      // Each of these is refused as it is read, never left to the seal's
      // tag: the seal would only fail after the user had given the right
      // PIN three times, and the public key is printed without the seal.
      {"a public point off the curve",
       WithField(text_, "public-key", [](std::string v) { return OtherDigit(v, 40); })},
      {"a public key without its 04",
       WithField(text_, "public-key", [](std::string v) { return v.substr(2); })},
      {"a public key starting 05",
       WithField(text_, "public-key", [](std::string v) { return "05" + v.substr(2); })},
      {"a low hex digit out of range",
       WithField(text_, "seal-salt", [](std::string v) { return v.replace(1, 1, "g"); })},
      {"an upper-case hex digit",
       WithField(text_, "seal-nonce", [](std::string v) { return v.replace(0, 1, "A"); })},
      {"a leading zero in m=",
       WithField(text_, "seal-kdf",
                 [](std::string v) { return v.replace(v.find(" m="), 3, " m=0"); })},
      {"a leading zero in t=",
       WithField(text_, "seal-kdf",
                 [](std::string v) { return v.replace(v.find(" t="), 3, " t=0"); })},
      {"a leading zero in p=",
       WithField(text_, "seal-kdf",
                 [](std::string v) { return v.replace(v.find(" p="), 3, " p=0"); })},
      {"a word after p=", WithField(text_, "seal-kdf", [](std::string v) { return v + " x"; })},
      {"no description line", WithoutField(text_, "ui-policy-description")},
      {"a sealed body a byte longer", WithBodyResized(text_, 1)},
      {"a sealed body a byte shorter", WithBodyResized(text_, -1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    Restore(c.content);
    ExpectNoKeyAndKept();
    ExpectReplaced();
  }
}

TEST_F(HostileStoreTest, AHugeKeyFileIsNotRead) {
  // Sparse: 16 GiB on paper. Reading it all would take minutes and the memory.
  const int fd = open(home_.key_file().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  if (ftruncate(fd, off_t{16} << 30) != 0) {
    close(fd);
    GTEST_SKIP() << "this file system takes no 16 GiB sparse file: " << strerror(errno);
  }
  close(fd);
  const Outcome run = Exec({"public-key"});
  EXPECT_EQ(run.out, kNotFound);
  ExpectReplaced();
}

TEST_F(HostileStoreTest, SpecialFilesInPlaceOfTheKey) {
  const std::string elsewhere = home_.root() + "/elsewhere.key";
  const struct {
    const char* trace;
    std::function<void(const std::string&)> plant;
    std::string generate_line;  // empty: "generate-key" replaces it
  } cases[] = {
      {"a symlink to a key", [&](const std::string& at) { symlink(elsewhere.c_str(), at.c_str()); },
       ""},
      {"a dangling symlink", [&](const std::string& at) { symlink("/nonexistent", at.c_str()); },
       ""},
      {"a FIFO", [](const std::string& at) { mkfifo(at.c_str(), 0600); }, ""},
      {"a directory",
       [](const std::string& at) {
         mkdir(at.c_str(), 0700);
         WriteFile(at + "/inside", "kept");
       },
       kAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    Restore(text_);
    WriteFile(elsewhere, text_);
    std::filesystem::remove(home_.key_file());
    c.plant(home_.key_file());
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"public-key"}, {"sign", "abc"}}) {
      const Outcome run = Exec(args);
      EXPECT_EQ(run.out, kNotFound) << args[0];
      EXPECT_EQ(run.exit_code, 1);
    }
    if (c.generate_line.empty()) {
      ExpectReplaced();
    } else {
      const Outcome run = Exec({"generate-key"});
      EXPECT_EQ(run.out, c.generate_line);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(ReadFile(home_.key_file() + "/inside"), "kept");
      std::filesystem::remove_all(home_.key_file());
    }
    // What a link pointed at is never written.
    EXPECT_EQ(ReadFile(elsewhere), text_);
    EXPECT_EQ(TempFiles(home_.store()), 0u);
  }
}

TEST_F(HostileStoreTest, SymlinkedStoreDirectoriesAreNeverFollowed) {
  for (const std::string& dir : {home_.data() + "/ardo-keychain", home_.store()}) {
    SCOPED_TRACE(dir);
    Restore(text_);
    // The real directory moves away, a link to it takes its place.
    const std::string moved = home_.root() + "/moved";
    std::filesystem::remove_all(moved);
    std::filesystem::rename(dir, moved);
    std::filesystem::create_directory_symlink(moved, dir);
    const std::set<std::string> before = Entries(moved);

    const Outcome lookup = Exec({"public-key"});
    EXPECT_EQ(lookup.out, kNotFound);
    const Outcome generate = Exec({"generate-key"});
    EXPECT_EQ(generate.out, kAccessDenied);
    EXPECT_EQ(generate.exit_code, 1);
    EXPECT_EQ(Entries(moved), before);
    std::filesystem::remove(dir);
  }
}

// A store directory that others may write to may hold a key they planted: it
// is refused until the user has looked at it. One that others may only read
// is closed again by the next write.
TEST_F(HostileStoreTest, StoreDirectoriesOthersMayWriteToAreRefused) {
  for (const std::string& dir : {home_.data() + "/ardo-keychain", home_.store()}) {
    for (const mode_t mode : {0777, 0770, 0720, 0703, 0755, 0750, 0705}) {
      SCOPED_TRACE(dir + " " + std::to_string(mode));
      Restore(text_);
      ASSERT_EQ(chmod(dir.c_str(), mode), 0);
      if ((mode & 022) != 0) {
        ExpectNoKeyAndKept();
        const Outcome run = Exec({"generate-key"});
        EXPECT_EQ(run.out, kAccessDenied);
        EXPECT_EQ(ReadFile(home_.key_file()), text_);
        struct stat info = {};
        stat(dir.c_str(), &info);
        EXPECT_EQ(info.st_mode & 07777, mode);
      } else {
        EXPECT_EQ(CurrentKey(), key_);
        ExpectReplaced();
        struct stat info = {};
        stat(dir.c_str(), &info);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
      }
    }
  }
}

// A store directory that its owner made read-only stays so: no key is written
// or removed there and no permission is added; one that the owner may write
// to but not list is written to, and stays unlisted. Root writes through
// directory permissions, so the refusal comes from the service's own check
// of the owner's bits, whoever runs the tests.
TEST_F(HostileStoreTest, AStoreDirectoryIsNeverGivenAPermission) {
  const struct {
    mode_t mode;
    bool writable;
  } cases[] = {{0500, false}, {0100, false}, {0300, true}};
  for (const std::string& dir : {home_.data() + "/ardo-keychain", home_.store()}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(dir + " " + std::to_string(c.mode));
      Restore(text_);
      ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
      EXPECT_EQ(CurrentKey(), key_);
      const Outcome generate = Exec({"generate-key"});
      if (c.writable) {
        EXPECT_EQ(generate.exit_code, 0) << generate.out;
        EXPECT_EQ(generate.out, "OK:" + CurrentKey() + "\r\n");
      } else {
        EXPECT_EQ(generate.out, kAccessDenied);
        EXPECT_EQ(generate.exit_code, 1);
        const Outcome remove = Exec({"delete-key"});
        EXPECT_EQ(remove.out, "ERROR:Failed to delete key (0x80070005)\r\n");
        EXPECT_EQ(remove.exit_code, 1);
        EXPECT_EQ(ReadFile(home_.key_file()), text_);
      }
      struct stat info = {};
      ASSERT_EQ(stat(dir.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, c.mode);
      ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    }
  }
}

TEST_F(HostileStoreTest, AStoreDirectoryOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
  for (const std::string& dir : {home_.data() + "/ardo-keychain", home_.store()}) {
    SCOPED_TRACE(dir);
    Restore(text_);
    ASSERT_EQ(chown(dir.c_str(), kOtherUid, kOtherUid), 0);
    ExpectNoKeyAndKept();
    EXPECT_EQ(Exec({"generate-key"}).out, kAccessDenied);
    EXPECT_EQ(ReadFile(home_.key_file()), text_);
  }
}

// Run as an ordinary user: root reads through any permission.
TEST_F(HostileStoreTest, AnUnreadableKeyIsNoKeyUntilReplaced) {
  Options as_user;
  if (geteuid() == 0) {
    // The store, and a copy of the program it can reach, belong to that user.
    as_user.uid = kOtherUid;
    as_user.program = home_.root() + "/ardo-keychain-win";
    std::filesystem::copy_file(ARDO_PROGRAM, as_user.program);
    chmod(as_user.program.c_str(), 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
      lchown(entry.path().c_str(), kOtherUid, kOtherUid);
    }
    lchown(home_.root().c_str(), kOtherUid, kOtherUid);
    const Outcome probe = Exec({"check"}, as_user);
    if (probe.exit_code == 126) GTEST_SKIP() << "cannot switch to uid " << kOtherUid << " here";
    ASSERT_EQ(probe.out, "OK\r\n") << probe.err;
    EXPECT_EQ(CurrentKey(as_user), key_);
  }
  ASSERT_EQ(chmod(home_.key_file().c_str(), 0), 0);
  ExpectNoKeyAndKept(as_user);
  ExpectReplaced(as_user);
}

// A seal may claim only the setting that the program writes. Any other, above
// or below, is no key before anything is derived: no dialog starts (the
// pinentry named does not exist, so one would show as another line) and the
// answer is immediate, where a derivation of the old maxima took minutes.
TEST_F(HostileStoreTest, ASealWithAnotherKdfSettingIsNoKey) {
  const std::string written = "seal-kdf: argon2id v=19 m=65536 t=3 p=4\n";
  const size_t at = text_.find(written);
  ASSERT_NE(at, std::string::npos);
  const Options no_dialog = {{"ARDO_KEYCHAIN_PINENTRY=" + home_.root() + "/no-such-pinentry"}};
  for (const char* kdf : {"v=19 m=131072 t=3 p=1", "v=19 m=65536 t=4 p=1", "v=19 m=65536 t=3 p=2",
                          "v=19 m=4194304 t=64 p=16", "v=19 m=4194304 t=3 p=1",
                          "v=19 m=65536 t=64 p=1", "v=19 m=65536 t=3 p=16", "v=19 m=32768 t=3 p=1",
                          "v=19 m=65536 t=2 p=1", "v=16 m=65536 t=3 p=1"}) {
    SCOPED_TRACE(kdf);
    std::string changed = text_;
    changed.replace(at, written.size(), std::string("seal-kdf: argon2id ") + kdf + "\n");
    Restore(changed);
    const Outcome run = Exec({"sign", "abc"}, no_dialog);
    EXPECT_EQ(run.out, kNotFound);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_LT(run.end - run.start, std::chrono::milliseconds(500));
    ExpectNoKeyAndKept();
  }
}

// A version-1 (plain) key whose SEC1 block holds one key's scalar with
// another's public point, or with a point off the curve: the stored point is
// never read, so the key reports the public key of its scalar, d*G, and
// signs with that scalar. A key never prints one public key and signs with
// another.
TEST_F(HostileStoreTest, APlainKeyReportsTheKeyOfItsScalarWhateverPointItHolds) {
  EVP_PKEY* x = EVP_EC_gen("P-256");
  EVP_PKEY* y = EVP_EC_gen("P-256");
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  // SEC1 of x's scalar with `point`'s public point, after our header lines.
  auto plain_file = [&](EVP_PKEY* point) {
    BIGNUM* d = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(x, OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
    uint8_t public_key[65] = {};
    size_t public_size = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(point, OSSL_PKEY_PARAM_PUB_KEY, public_key,
                                              sizeof public_key, &public_size),
              1);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, public_key, public_size);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* mixed = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(context), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(context, &mixed, EVP_PKEY_KEYPAIR, params), 1);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(bio, mixed, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string file = "ardo-keychain key 1\n";
    // The algorithm and policy lines of the generated key.
    std::istringstream lines(text_);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("algorithm: ", 0) == 0 || line.rfind("ui-policy-", 0) == 0)
        file += line + "\n";
    }
    file.append(data, static_cast<size_t>(size));
    BIO_free(bio);
    EVP_PKEY_free(mixed);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_clear_free(d);
    return file;
  };
  const std::string matching = plain_file(x);
  const std::string mismatched = plain_file(y);
  // The same file with the point's last byte changed: off the curve.
  const size_t body = matching.find('\n', matching.find("-----BEGIN")) + 1;
  const size_t body_end = matching.find("-----END");
  std::string base64 = matching.substr(body, body_end - body);
  base64.erase(std::remove(base64.begin(), base64.end(), '\n'), base64.end());
  Bytes der = DecodeBase64(base64);
  der.back() ^= 1;
  std::string changed(4 * ((der.size() + 2) / 3) + 1, '\0');
  changed.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<uint8_t*>(&changed[0]),
                                                     der.data(), static_cast<int>(der.size()))));
  std::string off_curve = matching.substr(0, body);
  for (size_t at = 0; at < changed.size(); at += 64) off_curve += changed.substr(at, 64) + "\n";
  off_curve += matching.substr(body_end);
  EVP_PKEY_free(x);
  EVP_PKEY_free(y);

  Restore(matching);
  const std::string key = CurrentKey();
  ASSERT_NE(key, "");
  ExpectSignsWith(key);
  for (const std::string& file : {mismatched, off_curve}) {
    ASSERT_NE(file, matching);
    Restore(file);
    EXPECT_EQ(CurrentKey(), key);
    ExpectSignsWith(key);
  }
}

// Only the user's own key file, which no one else may write, is the user's
// key; one that others may only read is. The store writes its files 0600.
TEST_F(HostileStoreTest, AKeyFileOfAnotherOwnerOrThatOthersMayWriteIsNoKey) {
  const struct {
    const char* trace;
    mode_t mode;
    bool other_owner;
    bool found;
  } cases[] = {
      {"another owner", 0600, true, false}, {"0666", 0666, false, false},
      {"0620", 0620, false, false},         {"0602", 0602, false, false},
      {"0600", 0600, false, true},          {"0640", 0640, false, true},
      {"0644", 0644, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    if (c.other_owner && geteuid() != 0) {
      RecordProperty("skipped", "another owner: only root can give a file away");
      continue;
    }
    Restore(text_);
    ASSERT_EQ(chmod(home_.key_file().c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(chown(home_.key_file().c_str(), kOtherUid, kOtherUid), 0);
    }
    if (c.found) {
      EXPECT_EQ(CurrentKey(), key_);
      ExpectSignsWith(key_);
    } else {
      ExpectNoKeyAndKept();
      ExpectReplaced();  // checks the new file's 0600 too
    }
  }
}

// A small tmpfs as the store, in a mount namespace of this test's own.
class MountedStoreTest : public HostileStoreTest {
 protected:
  void SetUp() override {
    if (unshare(CLONE_NEWNS) != 0) {
      GTEST_SKIP() << "cannot make a mount namespace here (" << strerror(errno)
                   << "); the read-only and full store cases need root";
    }
    // Nothing mounted here may reach the namespace the test came from.
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    std::filesystem::create_directories(home_.data());
    if (mount("tmpfs", home_.data().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") !=
        0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    }
    mounted_ = true;
    HostileStoreTest::SetUp();
  }
  void TearDown() override {
    if (mounted_) umount2(home_.data().c_str(), MNT_DETACH);
  }

  void Remount(unsigned long flags) {
    ASSERT_EQ(mount(nullptr, home_.data().c_str(), nullptr,
                    MS_REMOUNT | MS_NOSUID | MS_NODEV | flags, "size=64k,mode=0700"),
              0)
        << strerror(errno);
  }

  // Fills the file system up to its last byte.
  void Fill() {
    const int fd =
        open((home_.data() + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }

  bool mounted_ = false;
};

TEST_F(MountedStoreTest, AReadOnlyStoreKeepsItsKey) {
  Remount(MS_RDONLY);
  // Fails before anyone chooses a PIN that could not be kept. The mount's
  // write bits say nothing of it, and root writes past them anyway: the
  // store is asked whether the write would be allowed.
  const std::string dialog = home_.root() + "/pinentry.log";
  fake_pinentry::Script()
      .Log(dialog)
      .On("GETPIN*", fake_pinentry::Pin(kTestPin))
      .Use(home_.pinentry());
  const Outcome generate = Exec({"generate-key"});
  EXPECT_EQ(generate.out, "ERROR:Key finalization failed (0x80070013)\r\n");
  EXPECT_EQ(generate.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(dialog)) << ReadFile(dialog);
  const Outcome remove = Exec({"delete-key"});
  EXPECT_EQ(remove.out, "ERROR:Failed to delete key (0x80070013)\r\n");
  EXPECT_EQ(remove.exit_code, 1);
  EXPECT_EQ(CurrentKey(), key_);
  ExpectSignsWith(key_);
  Remount(0);
}

TEST_F(MountedStoreTest, AFullStoreFailsCleanly) {
  // Reading needs no space.
  Fill();
  EXPECT_EQ(CurrentKey(), key_);
  ExpectSignsWith(key_);

  // Without an old key whose removal frees room, the new key cannot be written.
  ASSERT_EQ(Exec({"delete-key"}).out, "OK\r\n");
  std::filesystem::remove(home_.data() + "/filler");
  Fill();
  const Outcome run = Exec({"generate-key"});
  EXPECT_EQ(run.out, "ERROR:Key finalization failed (0x80070070)\r\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(CurrentKey(), "");
  EXPECT_EQ(TempFiles(home_.store()), 0u);

  // Room again: it recovers.
  std::filesystem::remove(home_.data() + "/filler");
  ExpectReplaced();
}

}  // namespace
}  // namespace faults
