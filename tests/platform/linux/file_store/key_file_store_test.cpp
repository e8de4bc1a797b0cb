#include "platform/linux/file_store/key_file_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/linux/file_store/key_name.h"
#include "support/temp_home.h"

namespace {

using ardo::KeyFileStore;
using ardo::SecretBytes;

SecretBytes Bytes(const std::string& s) { return SecretBytes(s.begin(), s.end()); }

mode_t ModeOf(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(KeyFileNameTest, NamesStayInsideTheStoreAndNeverShareAFile) {
  const struct {
    std::u16string name;
    std::string file;
  } cases[] = {
      {u"ardo-cli-attestation", "ardo-cli-attestation.key"},
      {u"a/b", "a%002Fb.key"},
      {u"..", "%002E%002E.key"},
      {u".", "%002E.key"},
      {u"../../etc/passwd", "%002E%002E%002F%002E%002E%002Fetc%002Fpasswd.key"},
      {u"%41", "%002541.key"},
      {u"A", "A.key"},
      {u"%002E", "%0025002E.key"},
      {u"caf\u00e9 \U0001F511", "caf%00E9%0020%D83D%DD11.key"},
      {u"name.key", "name%002Ekey.key"},
      {u"name", "name.key"},
  };
  // Reversible: no two names of the table, some built to collide, share a
  // file.
  std::set<std::string> files;
  for (const auto& c : cases) {
    const std::string file = ardo::KeyFileName(c.name);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_TRUE(files.insert(file).second) << file;
  }
  EXPECT_EQ(ardo::KeyFileName(u""), "");
  EXPECT_EQ(ardo::KeyFileName(std::u16string(60, u'/')), "");  // longer than NAME_MAX
}

class KeyFileStoreTest : public ::testing::Test {
 protected:
  TempHome home_;
  KeyFileStore store_{"software"};
};

TEST_F(KeyFileStoreTest, WritesReadsAndRemoves) {
  SecretBytes read;
  EXPECT_EQ(store_.Read(u"k", &read), NTE_BAD_KEYSET);
  EXPECT_EQ(store_.Remove(u"k"), NTE_BAD_KEYSET);

  ASSERT_EQ(store_.Write(u"k", Bytes("first"), false), ERROR_SUCCESS);
  ASSERT_EQ(store_.Read(u"k", &read), ERROR_SUCCESS);
  EXPECT_EQ(read, Bytes("first"));

  EXPECT_EQ(store_.Write(u"k", Bytes("second"), false), NTE_EXISTS);
  ASSERT_EQ(store_.Read(u"k", &read), ERROR_SUCCESS);
  EXPECT_EQ(read, Bytes("first"));

  ASSERT_EQ(store_.Write(u"k", Bytes("third"), true), ERROR_SUCCESS);
  ASSERT_EQ(store_.Read(u"k", &read), ERROR_SUCCESS);
  EXPECT_EQ(read, Bytes("third"));

  EXPECT_EQ(store_.Remove(u"k"), ERROR_SUCCESS);
  EXPECT_EQ(store_.Read(u"k", &read), NTE_BAD_KEYSET);
  // Nothing but the directories is left: no temp files.
  EXPECT_TRUE(std::filesystem::is_empty(home_.store()));
}

TEST_F(KeyFileStoreTest, ModesAreStrictWhateverTheUmask) {
  // 0277 takes even the owner's write bit from what mkdir makes.
  for (const mode_t mask : {mode_t{0}, mode_t{0077}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove_all(home_.data() + "/ardo-keychain");
    const mode_t old_umask = umask(mask);
    const SECURITY_STATUS status = store_.Write(u"k", Bytes("secret"), true);
    umask(old_umask);
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(ModeOf(home_.data() + "/ardo-keychain"), 0700u);
    EXPECT_EQ(ModeOf(home_.store()), 0700u);
    EXPECT_EQ(ModeOf(home_.store() + "/k.key"), 0600u);
  }
}

TEST_F(KeyFileStoreTest, NeverFollowsASymlinkPlantedInTheStore) {
  const std::string victim = home_.root() + "/victim";
  std::ofstream(victim) << "precious";
  std::filesystem::create_directories(home_.store());
  std::filesystem::create_symlink(victim, home_.store() + "/k.key");

  SecretBytes read;
  EXPECT_NE(store_.Read(u"k", &read), ERROR_SUCCESS);
  // Replacing renames over the link itself; the target is untouched.
  ASSERT_EQ(store_.Write(u"k", Bytes("new"), true), ERROR_SUCCESS);
  std::ifstream in(victim);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(home_.store() + "/k.key"));

  // A symlinked provider directory is refused outright.
  KeyFileStore other("other");
  std::filesystem::create_directories(home_.root() + "/elsewhere");
  std::filesystem::create_directory_symlink(home_.root() + "/elsewhere", home_.store("other"));
  EXPECT_NE(other.Write(u"k", Bytes("x"), true), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_empty(home_.root() + "/elsewhere"));
}

TEST_F(KeyFileStoreTest, RefusesOversizedAndSpecialFiles) {
  std::filesystem::create_directories(home_.store());
  std::ofstream(home_.store() + "/big.key") << std::string(KeyFileStore::kMaxFileSize + 1, 'x');
  ASSERT_EQ(mkfifo((home_.store() + "/fifo.key").c_str(), 0600), 0);
  SecretBytes read;
  EXPECT_EQ(store_.Read(u"big", &read), NTE_BAD_DATA);
  EXPECT_EQ(store_.Read(u"fifo", &read), NTE_BAD_DATA);
}

// Root writes through directory permissions: the owner's bits are checked by
// the store itself, so this holds whoever runs it.
TEST_F(KeyFileStoreTest, AnUnwritableStoreKeepsWhatItHolds) {
  ASSERT_EQ(store_.Write(u"k", Bytes("kept"), true), ERROR_SUCCESS);
  chmod(home_.store().c_str(), 0500);
  EXPECT_EQ(store_.Write(u"k", Bytes("lost?"), true), static_cast<SECURITY_STATUS>(0x80070005));
  EXPECT_EQ(store_.Remove(u"k"), static_cast<SECURITY_STATUS>(0x80070005));
  EXPECT_EQ(ModeOf(home_.store()), 0500u);
  chmod(home_.store().c_str(), 0700);
  SecretBytes read;
  ASSERT_EQ(store_.Read(u"k", &read), ERROR_SUCCESS);
  EXPECT_EQ(read, Bytes("kept"));
}

}  // namespace
