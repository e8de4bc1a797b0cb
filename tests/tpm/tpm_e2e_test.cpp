// The built program against a real TPM 2.0 (swtpm, one per test): the TPM
// provider, its PINs (chosen and given through a fake pinentry, checked by the
// TPM), the fallback to the software provider when the TPM is gone, and what
// is left in the TPM afterwards. OpenSSL verifies the signatures and reads
// the stored key; tpm2-tools loads and uses it independently; tpm2-tss's
// pcap TCTI records every byte sent to the TPM.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/checks.h"
#include "support/fake_pinentry.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "tpm/faulty_tpm.h"
#include "tpm/interposer.h"
#include "tpm/key_file.h"
#include "tpm/pcap.h"
#include "tpm/relay.h"
#include "tpm/swtpm.h"

namespace {

using fake_pinentry::Cancel;
using fake_pinentry::Pin;
using fake_pinentry::RepeatedPin;
using fake_pinentry::Reply;
using fake_pinentry::Say;
using fake_pinentry::Script;

const char kNotFound[] = "ERROR:Attestation key not found. Run setup to generate a new key.\r\n";
const char kCancelled[] = "ERROR:Authentication cancelled by user\r\n";
const char kWrongPin[] = "ERROR:Signing failed (0x8028098e)\r\n";
const char kLockedOut[] = "ERROR:Signing failed (0x80280921)\r\n";
// The PIN of the keys the fixture makes: spaces, a percent sign and a
// character outside ASCII, all of which must reach the TPM unchanged.
const char kPin[] =
    "r\xc3\xa9"
    "d 100% sure";

// The decoded bytes behind "OK:" in a result line; empty for any other line.
Bytes PayloadBytes(const Outcome& run) { return DecodeBase64(Payload(run)); }

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Runs a tool from PATH with the test's environment; its exit code.
int RunTool(const std::vector<std::string>& args) {
  Options options;
  options.program = args[0];
  return Exec(std::vector<std::string>(args.begin() + 1, args.end()), options).exit_code;
}

// tpm2_createprimary making the standard ECC storage key (the TCG
// provisioning guidance's template, as the provider derives it) into `context`.
std::vector<std::string> CreateStoragePrimary(const std::string& context) {
  return {"tpm2_createprimary",
          "-C",
          "o",
          "-g",
          "sha256",
          "-G",
          "ecc256:aes128cfb",
          "-a",
          "restricted|decrypt|fixedtpm|fixedparent|sensitivedataorigin|userwithauth|noda",
          "-c",
          context};
}

class TpmEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tpm_.Start()) << "swtpm did not start; see " << home_.root() << "/tpm/swtpm.log";
    setenv("ARDO_KEYCHAIN_TCTI", tpm_.Tcti().c_str(), 1);
    setenv("TPM2TOOLS_TCTI", tpm_.Tcti().c_str(), 1);
    unsetenv("TSS2_LOG");
    // A dialog is a refusal only where there was something to ask on.
    setenv("DISPLAY", ":7", 1);
    UsePinentry({});
  }

  void TearDown() override {
    // Whatever the test did, nothing stays loaded and nothing counted
    // against the dictionary-attack lockout.
    if (tpm_running_) {
      EXPECT_EQ(tpm_.TransientObjects(), 0);
      EXPECT_EQ(tpm_.LoadedSessions(), 0);
      EXPECT_EQ(tpm_.LockoutCounter(), 0);
    }
  }

  // Runs the program; every run must leave standard error empty.
  Outcome Run(const std::vector<std::string>& args) {
    Outcome run = Exec(args);
    EXPECT_EQ(run.err, "") << args[0];
    return run;
  }

  Bytes GenerateKey() {
    const Outcome run = Run({"generate-key"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    return PayloadBytes(run);
  }

  void StopTpm() {
    tpm_.Stop();
    tpm_running_ = false;
  }

  void StartTpm() {
    ASSERT_TRUE(tpm_.Start());
    tpm_running_ = true;
    setenv("ARDO_KEYCHAIN_TCTI", tpm_.Tcti().c_str(), 1);
  }

  std::string TpmKeyFile() const { return home_.key_file("tpm"); }
  std::string SoftwareKeyFile() const { return home_.key_file("software"); }

  // A fake pinentry: it logs every command it gets, answers CONFIRM with OK,
  // the n-th GETPIN with `entries[n]` (kPin where there are none) and a
  // GETPIN beyond them with a cancel; `script` may answer other commands.
  // It lives beside the home, so the PIN in it is in no file that the
  // program could have written.
  void UsePinentry(std::vector<Reply> entries, Script script = Script()) {
    if (entries.empty()) entries = {RepeatedPin(kPin), RepeatedPin(kPin), RepeatedPin(kPin)};
    script.Log(Log()).OnEach("GETPIN", entries, Cancel()).Use(home_.pinentry());
    std::filesystem::remove(Log());
  }

  std::string Log() const { return home_.root() + "/pinentry.log"; }

  // The commands of the pinentry log that begin with `verb`.
  std::vector<std::string> Logged(const std::string& verb) const {
    std::vector<std::string> lines;
    std::istringstream log(ReadFile(Log()));
    for (std::string line; std::getline(log, line);) {
      if (line.compare(0, verb.size(), verb) == 0) lines.push_back(line);
    }
    return lines;
  }

  // TPM2_DictionaryAttackParameters and TPM2_DictionaryAttackLockReset,
  // through tpm2-tools and the lockout hierarchy's empty password.
  void SetLockoutParameters(int max_tries) {
    ASSERT_EQ(RunTool({"tpm2_dictionarylockout", "-s", "-n", std::to_string(max_tries), "-t",
                       "1000", "-l", "1000"}),
              0);
  }
  void ResetLockout() { ASSERT_EQ(RunTool({"tpm2_dictionarylockout", "-c"}), 0); }

  // The stored key's public and private blobs, as tpm2_load reads them.
  std::string WriteBlobs(const std::string& dir) {
    std::filesystem::create_directories(dir);
    TpmKeyFields fields;
    EXPECT_TRUE(ParseTpmKey(ReadStoredKey(TpmKeyFile()).der, &fields));
    WriteFile(dir + "/key.pub", fields.public_blob);
    WriteFile(dir + "/key.priv", fields.private_blob);
    return dir;
  }

  // tpm2-tools signs "challenge" with the stored key (authorization as
  // tpm2-tools reads -p; none when empty): it recreates the owner
  // hierarchy's ECC storage key from the standard template, loads the blobs
  // under it and signs. A swtpm has no resource manager, and tpm2-tools
  // leaves objects loaded, hence the flushes. The signature, or empty.
  Bytes Tpm2ToolsSign(const std::string& auth) {
    const std::string dir = WriteBlobs(home_.root() + "/tools");
    WriteFile(dir + "/message", std::string("challenge"));
    std::filesystem::remove(dir + "/sig");
    std::vector<std::string> sign = {
        "tpm2_sign", "-c",         dir + "/key.ctx", "-g", "sha256", "-f", "plain",
        "-o",        dir + "/sig", dir + "/message"};
    if (!auth.empty()) sign.insert(sign.end() - 1, {"-p", auth});
    const std::vector<std::vector<std::string>> steps = {
        CreateStoragePrimary(dir + "/primary.ctx"),
        {"tpm2_flushcontext", "-t"},
        {"tpm2_load", "-C", dir + "/primary.ctx", "-u", dir + "/key.pub", "-r", dir + "/key.priv",
         "-c", dir + "/key.ctx"},
        {"tpm2_flushcontext", "-t"},
    };
    for (const auto& step : steps) EXPECT_EQ(RunTool(step), 0) << step[0];
    const int signed_ok = RunTool(sign);
    EXPECT_EQ(RunTool({"tpm2_flushcontext", "-t"}), 0);
    if (signed_ok != 0) return {};
    const std::string signature = ReadFile(dir + "/sig");
    return Bytes(signature.begin(), signature.end());
  }

  TempHome home_;
  Swtpm tpm_{home_.root() + "/tpm"};
  bool tpm_running_ = true;
};

// TPM2B_PUBLIC as marshalled: size, type, nameAlg, then objectAttributes.
uint32_t ObjectAttributes(const Bytes& public_blob) {
  if (public_blob.size() < 10) return 0;
  return uint32_t{public_blob[6]} << 24 | uint32_t{public_blob[7]} << 16 |
         uint32_t{public_blob[8]} << 8 | public_blob[9];
}
constexpr uint32_t kNoDa = 0x400;
constexpr uint32_t kUserWithAuth = 0x40;

std::string Hex(const std::string& bytes) {
  std::string hex;
  char digits[3];
  for (const char c : bytes) {
    snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    hex += digits;
  }
  return hex;
}

TEST_F(TpmEndToEndTest, TheKeyIsMadeInTheTpmAndItsSignaturesVerify) {
  const Bytes spki = GenerateKey();
  ASSERT_EQ(spki.size(), 91u);
  EXPECT_TRUE(std::filesystem::exists(TpmKeyFile()));
  EXPECT_FALSE(std::filesystem::exists(SoftwareKeyFile()));
  EXPECT_EQ(PayloadBytes(Run({"public-key"})), spki);

  const struct {
    const char* trace;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"abc", {"sign", "abc"}, "abc"},
      {"empty", {"sign", ""}, ""},
      {"with a reason", {"sign", "abc", "Pay 10 EUR"}, "abc"},
      {"high bytes", {"sign", "\x80\xff\xfe"}, "\x80\xff\xfe"},
      // More signatures in a row than a TPM without a resource manager has
      // object slots: each one flushed what it loaded.
      {"again", {"sign", "abc"}, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const Outcome run = Run(c.args);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const Bytes signature = PayloadBytes(run);
    EXPECT_TRUE(Verifies(spki, signature, c.message));
    EXPECT_FALSE(Verifies(spki, signature, c.message + "x"));
  }

  // A new key replaces the old one.
  const Bytes second = GenerateKey();
  EXPECT_NE(second, spki);
  EXPECT_EQ(PayloadBytes(Run({"public-key"})), second);
  EXPECT_TRUE(Verifies(second, PayloadBytes(Run({"sign", "abc"})), "abc"));
}

TEST_F(TpmEndToEndTest, TheStoredKeyIsAStandardTpmKeyFileThatTpm2ToolsUsesGivenThePin) {
  const Bytes spki = GenerateKey();
  ASSERT_EQ(spki.size(), 91u);
  struct stat info = {};
  ASSERT_EQ(stat(TpmKeyFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const StoredKey stored = ReadStoredKey(TpmKeyFile());
  const std::string header_start =
      "ardo-keychain key 1\nalgorithm: ECDSA_P256\nui-policy-version: 1\nui-policy-flags: 1\n";
  EXPECT_EQ(stored.header.substr(0, header_start.size()), header_start);
  EXPECT_EQ(stored.pem_label, "TSS2 PRIVATE KEY");
  TpmKeyFields fields;
  ASSERT_TRUE(ParseTpmKey(stored.der, &fields));
  EXPECT_EQ(fields.type, "2.23.133.10.1.3");
  EXPECT_EQ(fields.empty_auth, (Bytes{0xA0, 0x03, 0x01, 0x01, 0x00}));  // FALSE: it has a PIN
  EXPECT_EQ(fields.parent, 0x40000001u);  // TPM2_RH_OWNER: the standard primary key
  // The PIN is checked with the TPM's dictionary-attack protection on.
  EXPECT_EQ(ObjectAttributes(fields.public_blob) & (kNoDa | kUserWithAuth), kUserWithAuth);
  // The public area ends with its point: size 32 and X, size 32 and Y, the
  // same point as in the SubjectPublicKeyInfo.
  ASSERT_GE(fields.public_blob.size(), 68u);
  Bytes point(fields.public_blob.end() - 68, fields.public_blob.end());
  point.erase(point.begin() + 34, point.begin() + 36);
  point.erase(point.begin(), point.begin() + 2);
  EXPECT_EQ(point, Bytes(spki.end() - 64, spki.end()));

  // An independent client signs with the file and the PIN (its bytes, since
  // the PIN is not ASCII), and OpenSSL verifies against the key the program
  // printed; without the PIN, or with another, the TPM refuses.
  EXPECT_TRUE(Verifies(spki, Tpm2ToolsSign("hex:" + Hex(kPin)), "challenge"));
  EXPECT_EQ(Tpm2ToolsSign(""), Bytes());
  EXPECT_EQ(Tpm2ToolsSign("str:1234"), Bytes());
  ResetLockout();
}

// Provider selection with a TPM that comes and goes, on the same TPM state.
TEST_F(TpmEndToEndTest, TheSoftwareProviderStandsInOnlyWhileTheTpmIsGone) {
  const Bytes tpm_key = GenerateKey();
  ASSERT_EQ(tpm_key.size(), 91u);

  StopTpm();
  EXPECT_EQ(Run({"check"}).out, "OK\r\n");
  EXPECT_EQ(Run({"public-key"}).out, kNotFound);  // not in the software store
  EXPECT_EQ(Run({"sign", "abc"}).out, kNotFound);
  const Bytes software_key = GenerateKey();
  ASSERT_EQ(software_key.size(), 91u);
  EXPECT_NE(software_key, tpm_key);
  EXPECT_TRUE(std::filesystem::exists(SoftwareKeyFile()));

  // The new key replaced the TPM key of its name, with the TPM out of
  // reach: the old key does not come back in its place with the TPM.
  EXPECT_FALSE(std::filesystem::exists(TpmKeyFile()));
  StartTpm();
  // The TPM provider opens, so the software key is not consulted.
  EXPECT_EQ(Run({"public-key"}).out, kNotFound);
  EXPECT_EQ(Run({"sign", "abc"}).out, kNotFound);

  StopTpm();
  EXPECT_EQ(PayloadBytes(Run({"public-key"})), software_key);
  EXPECT_TRUE(Verifies(software_key, PayloadBytes(Run({"sign", "abc"})), "abc"));
}

TEST_F(TpmEndToEndTest, OnlyTheConfiguredTpmIsUsedAndTpm2TssStaysQuiet) {
  const std::string closed = Swtpm::ClosedTcti();
  struct Case {
    std::string tcti;
    const char* provider;
  };
  std::vector<Case> cases = {
      {tpm_.Tcti(), "tpm"},
      {"none", "software"},
      {closed, "software"},
      // Without a name the TCTI loader would pick a TPM by itself.
      {":host=127.0.0.1,port=" + tpm_.Tcti().substr(tpm_.Tcti().rfind('=') + 1), "software"},
      {"device:" + home_.root() + "/no-such-tpm", "software"},
      {"no-such-tcti:x", "software"},
  };
  // Not set: the default device, which a machine without a TPM lacks.
  if (access("/dev/tpmrm0", F_OK) != 0) cases.push_back({"", "software"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tcti);
    setenv("ARDO_KEYCHAIN_TCTI", c.tcti.c_str(), 1);
    std::filesystem::remove_all(home_.data());
    GenerateKey();
    EXPECT_TRUE(std::filesystem::exists(home_.key_file(c.provider)));
    EXPECT_EQ(std::filesystem::exists(home_.store("tpm")) + std::filesystem::exists(home_.store()),
              1);
  }

  // A TSS2_LOG that the user set is theirs to see.
  setenv("ARDO_KEYCHAIN_TCTI", closed.c_str(), 1);
  setenv("TSS2_LOG", "all+ERROR", 1);
  const Outcome run = Exec({"check"});
  EXPECT_EQ(run.out, "OK\r\n");
  EXPECT_NE(run.err.find("ERROR:tcti"), std::string::npos) << run.err;
}

// Keys that the TPM cannot use, or that are not keys: clean failures, and
// nothing left loaded in the TPM.
TEST_F(TpmEndToEndTest, KeysTheTpmRejectsFailWithoutLeavingObjectsBehind) {
  ASSERT_EQ(GenerateKey().size(), 91u);
  const StoredKey good = ReadStoredKey(TpmKeyFile());
  TpmKeyFields fields;
  ASSERT_TRUE(ParseTpmKey(good.der, &fields));

  auto with = [&](const std::function<void(TpmKeyFields*)>& change) {
    TpmKeyFields changed = fields;
    change(&changed);
    StoredKey key = good;
    key.der = EncodeTpmKey(changed);
    return key;
  };
  StoredKey software_key = good;
  software_key.pem_label = "EC PRIVATE KEY";
  const struct {
    const char* trace;
    StoredKey key;
    std::string public_key_line, sign_line;
  } cases[] = {
      // Damaged private blob: the TPM refuses to load it.
      {"private blob", with([](TpmKeyFields* f) { f->private_blob[40] ^= 1; }),
       "OK:", "ERROR:Signing failed (0x80090016)\r\n"},
      // Another point than the one the private blob belongs to.
      {"public point", with([](TpmKeyFields* f) { f->public_blob.back() ^= 1; }),
       "OK:", "ERROR:Signing failed (0x80090016)\r\n"},
      // Not a key this provider makes: attributes (decrypt added), password.
      {"attributes", with([](TpmKeyFields* f) { f->public_blob[7] |= 0x02; }), kNotFound,
       kNotFound},
      // A key with a PIN whose file says it has none.
      {"empty auth true", with([](TpmKeyFields* f) { f->empty_auth.back() = 0xFF; }), kNotFound,
       kNotFound},
      {"software label", software_key, kNotFound, kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    WriteStoredKey(TpmKeyFile(), c.key);
    const Outcome public_key = Run({"public-key"});
    EXPECT_EQ(public_key.out.substr(0, c.public_key_line.size()), c.public_key_line);
    const Outcome sign = Run({"sign", "abc"});
    EXPECT_EQ(sign.out, c.sign_line);
    EXPECT_EQ(sign.exit_code, 1);
    EXPECT_EQ(tpm_.TransientObjects(), 0);
  }

  // The same key on a TPM with other seeds (a cleared or another TPM).
  WriteStoredKey(TpmKeyFile(), good);
  ASSERT_EQ(Run({"sign", "abc"}).exit_code, 0);
  StopTpm();
  for (const auto& entry : std::filesystem::directory_iterator(home_.root() + "/tpm")) {
    std::filesystem::remove(entry.path());
  }
  StartTpm();
  EXPECT_EQ(Run({"sign", "abc"}).out, "ERROR:Signing failed (0x80090016)\r\n");
}

// What the dialog asks when the key is made, and what the TPM then accepts.
TEST_F(TpmEndToEndTest, ThePinIsChosenTwiceInTheDialogAndOnlyAPinsFormIsTaken) {
  const std::string too_short = "SETERROR The PIN is too short: at least 4 characters.";
  const std::string too_long =
      "SETERROR The PIN is too long: at most 32 bytes (32 letters or digits,%0Afewer characters "
      "outside ASCII).";
  const std::string control = "SETERROR The PIN may not hold control characters.";
  const std::string not_utf8 = "SETERROR The PIN is not valid UTF-8 text.";
  const std::string mismatch = "SETERROR The PINs do not match.";
  const std::string easy = "SETERROR The PIN is too easy to guess: it is based on ";
  const std::string k32Bytes = "x7Rq-2mKf-9vLp-3nBw-6tYc-8hJd-5g";
  const struct {
    const char* trace;
    std::vector<Reply> entries;
    std::string pin;                  // the PIN that then signs; empty when the key is not made
    std::string line;                 // generate-key's line when it fails
    std::vector<std::string> errors;  // the SETERROR lines, in order
  } cases[] = {
      {"first entry taken", {RepeatedPin("7391")}, "7391", "", {}},
      // Within reach of the TPM's tries (ten times 32, at least): refused
      // with why.
      {"easy to guess, then good",
       {RepeatedPin("1234"), RepeatedPin("0000"), RepeatedPin("1111"), RepeatedPin("7391")},
       "7391",
       "",
       // The texts come broken into lines that fit the dialog.
       {easy + "a common password%0Aor word.",
        easy + "a repeated pattern,%0Asuch as 1111 or abcabc.",
        easy + "a repeated pattern,%0Asuch as 1111 or abcabc."}},
      // Judged as a guesser sees it (full width, Arabic-Indic digits), and
      // then held by the TPM as typed.
      {"other widths and scripts, then good in full width",
       {RepeatedPin("\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94"),
        RepeatedPin("\xd9\xa1\xd9\xa1\xd9\xa1\xd9\xa1"),
        RepeatedPin("\xef\xbc\x97\xef\xbc\x93\xef\xbc\x99\xef\xbc\x91")},
       "\xef\xbc\x97\xef\xbc\x93\xef\xbc\x99\xef\xbc\x91",
       "",
       {easy + "a common password%0Aor word.",
        easy + "a repeated pattern,%0Asuch as 1111 or abcabc."}},
      {"four characters, eight bytes",
       {RepeatedPin("\xc3\xa9\xc3\xa0\xc3\xbc\xc3\xb6")},
       "\xc3\xa9\xc3\xa0\xc3\xbc\xc3\xb6",
       "",
       {}},
      {"32 bytes", {RepeatedPin(k32Bytes)}, k32Bytes, "", {}},
      {"escapes, spaces", {RepeatedPin("%25 %0A")}, "%25 %0A", "", {}},
      // The TPM holds the PIN composed (NFC), other spaces as U+0020.
      {"decomposed, with a no-break space",
       {RepeatedPin("e\xcc\x81\xc2\xa0"
                    "e\xcc\x81x")},
       "\xc3\xa9 \xc3\xa9x",
       "",
       {}},
      {"invisible, then good",
       {RepeatedPin("12\xe2\x80\x8b\xe2\x80\x8b"), RepeatedPin("k7q2")},
       "k7q2",
       "",
       {"SETERROR The PIN may not hold invisible characters, such as zero-width%0Aspaces."}},
      {"empty, then too short, then good",
       {Say({"OK"}), RepeatedPin("123"), RepeatedPin("7391")},
       "7391",
       "",
       {too_short, too_short}},
      {"33 bytes, then good",
       {RepeatedPin(std::string(33, 'x')), RepeatedPin("k7q2")},
       "k7q2",
       "",
       {too_long}},
      {"11 characters, 33 bytes",
       {RepeatedPin(
            "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"
            "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"),
        RepeatedPin("k7q2")},
       "k7q2",
       "",
       {too_long}},
      {"a tab, a NUL, then good",
       {RepeatedPin("ab\tcd"), Say({"D ab%00cd", "OK"}), RepeatedPin("k7q2")},
       "k7q2",
       "",
       {control, control}},
      {"not UTF-8, then good",
       {RepeatedPin("\xff\xfe\xfd\xfc"), RepeatedPin("k7q2")},
       "k7q2",
       "",
       {not_utf8}},
      // A pinentry without its own repeat entry: asked twice here.
      {"typed twice, differently, then the same",
       {Pin("k7q2"), Pin("k7q3"), Pin("m4x9"), Pin("m4x9")},
       "m4x9",
       "",
       {mismatch}},
      {"cancelled", {Cancel()}, "", "ERROR:Key finalization failed (0x80090036)\r\n", {}},
      {"too short, then cancelled",
       {RepeatedPin("1"), Cancel()},
       "",
       "ERROR:Key finalization failed (0x80090036)\r\n",
       {too_short}},
      {"a broken escape",
       {Say({"D ab%zz", "OK"})},
       "",
       "ERROR:Key finalization failed (0x8007000d)\r\n",
       {}},
      {"never a PIN's form", std::vector<Reply>(10, RepeatedPin("1")), "",
       "ERROR:Key finalization failed (0x80070056)\r\n", std::vector<std::string>(10, too_short)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    std::filesystem::remove_all(home_.data());
    UsePinentry(c.entries);
    const Outcome generated = Run({"generate-key"});
    EXPECT_EQ(Logged("SETTITLE"), std::vector<std::string>{"SETTITLE Ardo CLI"});
    EXPECT_EQ(
        Logged("SETDESC"),
        std::vector<std::string>{
            "SETDESC Choose a PIN for the new key \"ardo-cli-attestation\".%0A%0AThe TPM asks "
            "for it whenever the key signs: at least 4%0Acharacters.%0A%0ABiometric key for "
            "payment attestation"});
    EXPECT_EQ(
        Logged("SETREPEAT "),
        std::vector<std::string>(std::min<size_t>(c.errors.size() + 1, 10), "SETREPEAT Repeat:"));
    std::vector<std::string> errors = c.errors;
    EXPECT_EQ(Logged("SETERROR"), errors);
    EXPECT_EQ(tpm_.TransientObjects(), 0);
    if (c.pin.empty()) {
      EXPECT_EQ(generated.out, c.line);
      EXPECT_EQ(generated.exit_code, 1);
      // Nothing half-made: no key stored (the TPM keeps nothing anyway).
      EXPECT_FALSE(std::filesystem::exists(TpmKeyFile()));
      EXPECT_FALSE(std::filesystem::exists(SoftwareKeyFile()));
      continue;
    }
    ASSERT_EQ(generated.exit_code, 0) << generated.out;
    const Bytes spki = PayloadBytes(generated);
    // The same bytes sign: nothing was lost or changed between the two
    // dialogs, and tpm2-tools agrees on what the PIN is.
    UsePinentry({RepeatedPin(c.pin)});
    EXPECT_TRUE(Verifies(spki, PayloadBytes(Run({"sign", "abc"})), "abc"));
    EXPECT_TRUE(Verifies(spki, Tpm2ToolsSign("hex:" + Hex(c.pin)), "challenge"));
  }
}

// No dialog, no key: before the TPM is even opened.
TEST_F(TpmEndToEndTest, CreationFailsClosedWhereNobodyCanBeAsked) {
  const Bytes old_key = GenerateKey();
  ASSERT_EQ(old_key.size(), 91u);
  const struct {
    const char* trace;
    std::string program;
    std::string status;
  } cases[] = {
      {"missing", home_.root() + "/no-such-pinentry", "80070002"},
      {"not a pinentry", "/bin/true", "8007042b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    setenv("ARDO_KEYCHAIN_PINENTRY", c.program.c_str(), 1);
    const Outcome run = Run({"generate-key"});
    EXPECT_EQ(run.out, "ERROR:Key finalization failed (0x" + c.status + ")\r\n");
    EXPECT_EQ(run.exit_code, 1);
    // The program removed the old key before it asked (as it does on
    // Windows); nothing new is stored, in either provider.
    EXPECT_EQ(Run({"public-key"}).out, kNotFound);
    EXPECT_FALSE(std::filesystem::exists(SoftwareKeyFile()));
    EXPECT_EQ(tpm_.TransientObjects(), 0);
  }
}

TEST_F(TpmEndToEndTest, SigningAsksForThePinAndTheTpmChecksIt) {
  SetLockoutParameters(10);
  const Bytes spki = GenerateKey();
  ASSERT_EQ(spki.size(), 91u);
  const std::string wrong = "SETERROR Wrong PIN.";
  const std::string too_short = "SETERROR The PIN is too short: at least 4 characters.";
  const struct {
    const char* trace;
    std::vector<Reply> entries;
    std::string line;  // empty: signs
    std::vector<std::string> errors;
    int failures;  // what the TPM counted
  } cases[] = {
      {"right", {RepeatedPin(kPin)}, "", {}, 0},
      {"wrong, then right",
       {RepeatedPin("1234"), RepeatedPin(kPin)},
       "",
       {wrong + " 9 tries left before the TPM locks."},
       1},
      {"three times wrong",
       {RepeatedPin("1234"), RepeatedPin("12345"), RepeatedPin("123456")},
       kWrongPin,
       {wrong + " 9 tries left before the TPM locks.",
        wrong + " 8 tries left before the TPM locks."},
       3},
      // Not a PIN's form: refused in the dialog with its reason, without
      // costing one of the TPM's tries, and never reported as the TPM's
      // authorization failure.
      {"empty, then right", {Say({"OK"}), RepeatedPin(kPin)}, "", {too_short}, 0},
      {"three entries, none a PIN",
       {Say({"OK"}), RepeatedPin("ab"), RepeatedPin("abc")},
       "ERROR:Signing failed (0x80070056)\r\n",
       {too_short, too_short},
       0},
      {"not a PIN, then wrong twice",
       {RepeatedPin("ab"), RepeatedPin("1234"), RepeatedPin("12345")},
       kWrongPin,
       {too_short, wrong + " 9 tries left before the TPM locks."},
       2},
      {"cancelled", {Cancel()}, kCancelled, {}, 0},
      {"wrong, then cancelled",
       {RepeatedPin("1234"), Cancel()},
       kCancelled,
       {wrong + " 9 tries left before the TPM locks."},
       1},
      {"the PIN with its last byte cut",
       {RepeatedPin(std::string(kPin).substr(0, strlen(kPin) - 1)), RepeatedPin(kPin)},
       "",
       {wrong + " 9 tries left before the TPM locks."},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    UsePinentry(c.entries);
    const Outcome run = Run({"sign", "abc"});
    if (c.line.empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.out;
      EXPECT_TRUE(Verifies(spki, PayloadBytes(run), "abc"));
    } else {
      EXPECT_EQ(run.out, c.line);
      EXPECT_EQ(run.exit_code, 1);
    }
    EXPECT_EQ(Logged("SETDESC"),
              std::vector<std::string>{
                  "SETDESC Enter the PIN of the key \"ardo-cli-attestation\" to sign with it."
                  "%0A%0ABiometric key for payment attestation"});
    EXPECT_EQ(Logged("SETERROR"), c.errors);
    EXPECT_EQ(Logged("CONFIRM"), std::vector<std::string>());  // the PIN, not a yes/no
    EXPECT_EQ(tpm_.LockoutCounter(), c.failures);
    EXPECT_EQ(tpm_.TransientObjects(), 0);
    EXPECT_EQ(tpm_.LoadedSessions(), 0);
    ResetLockout();
  }

  // The policy lines are the file's, not the key's: without them the key
  // still asks for its PIN, and the TPM still wants it.
  std::string without_policy;
  std::istringstream lines(ReadFile(TpmKeyFile()));
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 10, "ui-policy-") != 0) without_policy += line + "\n";
  }
  WriteFile(TpmKeyFile(), without_policy);
  UsePinentry({RepeatedPin(kPin)});
  EXPECT_TRUE(Verifies(spki, PayloadBytes(Run({"sign", "abc"})), "abc"));
  EXPECT_EQ(Logged("SETDESC"),
            std::vector<std::string>{
                "SETDESC Enter the PIN of the key \"ardo-cli-attestation\" to sign with it."});
  UsePinentry({Cancel()});
  EXPECT_EQ(Run({"sign", "abc"}).out, kCancelled);
}

TEST_F(TpmEndToEndTest, ALockedTpmIsNotAskedAndTheLastTryIsAnnounced) {
  SetLockoutParameters(2);
  const Bytes spki = GenerateKey();
  ASSERT_EQ(spki.size(), 91u);

  UsePinentry({RepeatedPin("1234"), RepeatedPin("12345"), RepeatedPin(kPin)});
  EXPECT_EQ(Run({"sign", "abc"}).out, kLockedOut);
  EXPECT_EQ(Logged("SETERROR"),
            std::vector<std::string>{
                "SETERROR Wrong PIN. This is the last try: one more wrong PIN locks the%0ATPM."});
  EXPECT_FALSE(Logged("GETPIN").empty());
  EXPECT_EQ(tpm_.LockoutCounter(), 2);

  // Locked: the status at once, nobody asked, even with the right PIN at hand.
  UsePinentry({RepeatedPin(kPin)});
  const Outcome locked = Run({"sign", "abc"});
  EXPECT_EQ(locked.out, kLockedOut);
  EXPECT_FALSE(std::filesystem::exists(Log()));
  EXPECT_EQ(tpm_.LockoutCounter(), 2);

  // Once the lockout is reset (or has passed), the right PIN signs; with one
  // try left, the first entry already says so.
  ResetLockout();
  SetLockoutParameters(1);
  UsePinentry({RepeatedPin(kPin)});
  EXPECT_TRUE(Verifies(spki, PayloadBytes(Run({"sign", "abc"})), "abc"));
  EXPECT_EQ(
      Logged("SETERROR"),
      std::vector<std::string>{"SETERROR This is the last try: one more wrong PIN locks the TPM."});
  EXPECT_EQ(tpm_.LockoutCounter(), 0);
}

// tpm2-tss's pcap TCTI records every command and response in both directions.
TEST_F(TpmEndToEndTest, ThePinNeverReachesTheTpmOrAnyFileInClear) {
  const std::string pin = "Zq7-pin-never-seen-on-the-bus-88";
  ASSERT_EQ(pin.size(), 32u);
  const std::string capture = home_.root() + "/tpm.pcap";
  setenv("TCTI_PCAP_FILE", capture.c_str(), 1);
  setenv("ARDO_KEYCHAIN_TCTI", ("pcap:" + tpm_.Tcti()).c_str(), 1);
  // tpm2-tss's own logging, as verbose as a user could ask for it, writes
  // authorization values out in hex.
  setenv("TSS2_LOG", "all+trace,esys+DEBUG", 1);
  std::vector<Outcome> runs;
  UsePinentry({RepeatedPin(pin)});
  runs.push_back(Exec({"generate-key"}));
  ASSERT_EQ(runs.back().exit_code, 0) << runs.back().out;
  const Bytes spki = PayloadBytes(runs.back());
  UsePinentry({RepeatedPin("wrong-" + pin.substr(6)), RepeatedPin(pin)});
  runs.push_back(Exec({"sign", "abc"}));
  EXPECT_TRUE(Verifies(spki, PayloadBytes(runs.back()), "abc"));
  runs.push_back(Exec({"public-key"}));
  unsetenv("TCTI_PCAP_FILE");
  unsetenv("TSS2_LOG");
  ResetLockout();
  // The log was on (its warnings are the user's to see), only never verbose
  // enough to write a secret.
  EXPECT_NE(runs[1].err.find("WARNING:"), std::string::npos) << runs[1].err;

  const std::string bus = ReadFile(capture);
  ASSERT_GT(bus.size(), 1000u);
  // TPM2_Create (0x153, with the new PIN) and TPM2_Sign (0x15D, at least
  // twice: ESAPI sends it again where the TPM answers TPM_RC_RETRY) went
  // under an HMAC session (handle 0x02......), never the password session
  // (0x40000009): after the header, the handle(s), the sessions' size, the
  // first session's handle.
  const struct {
    uint32_t code;
    size_t handles;
    size_t count;
  } authorized[] = {{0x153, 1, 1}, {0x15D, 1, 2}};
  const std::vector<std::string> commands = CommandsSent(bus);
  for (const auto& a : authorized) {
    size_t seen = 0;
    for (const std::string& command : commands) {
      if (CommandCode(command) != a.code) continue;
      ++seen;
      const size_t session = 10 + 4 * a.handles + 4;
      ASSERT_GT(command.size(), session);
      EXPECT_EQ(static_cast<uint8_t>(command[session]), 0x02) << std::hex << a.code;
    }
    EXPECT_GE(seen, a.count) << std::hex << a.code;
  }
  EXPECT_EQ(bus.find(pin.substr(0, 8)), std::string::npos);
  EXPECT_EQ(bus.find(pin.substr(24)), std::string::npos);

  std::string pin_hex;  // how tpm2-tss's log would write the PIN's first bytes
  for (const char c : pin.substr(0, 8)) {
    static const char kHex[] = "0123456789abcdef";
    pin_hex += kHex[static_cast<uint8_t>(c) >> 4];
    pin_hex += kHex[static_cast<uint8_t>(c) & 15];
  }
  for (const auto& run : runs) {
    EXPECT_EQ(run.out.find(pin.substr(0, 8)), std::string::npos);
    EXPECT_EQ(run.err.find(pin.substr(0, 8)), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(pin_hex), std::string::npos) << run.err;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
    if (!entry.is_regular_file()) continue;
    const std::string contents = ReadFile(entry.path());
    EXPECT_EQ(contents.find(pin.substr(0, 8)), std::string::npos) << entry.path();
    EXPECT_EQ(contents.find(pin.substr(24)), std::string::npos) << entry.path();
  }
}

// A key made before PINs: empty authorization, no dictionary-attack
// protection. tpm2-tools makes one with the old template; the program keeps
// asking yes or no before it signs.
TEST_F(TpmEndToEndTest, AnOldKeyWithoutAPinSignsAfterAYesOrNo) {
  ASSERT_EQ(GenerateKey().size(), 91u);
  const StoredKey pin_key = ReadStoredKey(TpmKeyFile());
  const std::string dir = home_.root() + "/old";
  std::filesystem::create_directories(dir);
  const std::vector<std::vector<std::string>> steps = {
      CreateStoragePrimary(dir + "/primary.ctx"),
      {"tpm2_create", "-C", dir + "/primary.ctx", "-G", "ecc256:ecdsa-sha256", "-a",
       "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|noda|sign", "-u", dir + "/key.pub",
       "-r", dir + "/key.priv"},
      {"tpm2_flushcontext", "-t"},
  };
  for (const auto& step : steps) ASSERT_EQ(RunTool(step), 0) << step[0];
  TpmKeyFields fields;
  fields.empty_auth = {0xA0, 0x03, 0x01, 0x01, 0xFF};
  const std::string pub = ReadFile(dir + "/key.pub"), priv = ReadFile(dir + "/key.priv");
  fields.public_blob.assign(pub.begin(), pub.end());
  fields.private_blob.assign(priv.begin(), priv.end());
  StoredKey old_key = pin_key;
  old_key.der = EncodeTpmKey(fields);
  WriteStoredKey(TpmKeyFile(), old_key);

  const Bytes spki = PayloadBytes(Run({"public-key"}));
  ASSERT_EQ(spki.size(), 91u);
  UsePinentry({});
  EXPECT_TRUE(Verifies(spki, PayloadBytes(Run({"sign", "abc"})), "abc"));
  EXPECT_EQ(Logged("CONFIRM"), std::vector<std::string>{"CONFIRM"});
  EXPECT_EQ(Logged("GETPIN"), std::vector<std::string>());
  UsePinentry({}, Script().On("CONFIRM*", Say({"ERR 83886179 cancelled"})));
  EXPECT_EQ(Run({"sign", "abc"}).out, kCancelled);
}

// The TCP connections made to `port` on this machine that are open now.
int ConnectionsTo(uint16_t port) {
  int count = 0;
  std::istringstream table(ReadFile("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = remote.find(':');
    if (colon != std::string::npos && state == "01" &&
        std::stoul(remote.substr(colon + 1), nullptr, 16) == port) {
      ++count;
    }
  }
  return count;
}

// Connect after asking: a run that waits for its user holds no connection
// to the TPM, so a TPM that one process at a time may open (/dev/tpm0) is
// free for a second run meanwhile. swtpm's own TCTI connects for each
// command, so here the TPM is reached through tpm2-tss's cmd TCTI instead: a
// relay process that lives as long as the TCTI is open and holds one
// connection all that time, which swtpm serves alone, as /dev/tpm0 would.
TEST_F(TpmEndToEndTest, ASecondRunFindsTheTpmWhileTheFirstWaitsInTheDialog) {
  setenv("ARDO_KEYCHAIN_TCTI", RelayTcti(tpm_.port()).c_str(), 1);
  const Bytes spki = GenerateKey();
  ASSERT_EQ(spki.size(), 91u);
  const std::string go = home_.root() + "/go";
  UsePinentry({{"while [ ! -e " + go + " ]; do sleep 0.05; done\n" + RepeatedPin(kPin).shell}});
  Child first = Start({"sign", "abc"});
  for (int i = 0; i < 400 && Logged("GETPIN").empty(); ++i) usleep(25000);
  if (Logged("GETPIN").size() != 1u) {
    kill(first.pid, SIGKILL);
    Finish(first);
    FAIL() << "the first run never reached its dialog";
  }
  EXPECT_EQ(ConnectionsTo(tpm_.port()), 0) << "the TPM is held during the dialog";

  Child second = Start({"public-key"});
  const Outcome public_key = Finish(second, std::chrono::seconds(10));
  EXPECT_EQ(PayloadBytes(public_key), spki) << public_key.out;
  Child check = Start({"check"});
  EXPECT_EQ(Finish(check, std::chrono::seconds(10)).out, "OK\r\n");

  WriteFile(go, std::string());
  const Outcome signed_run = Finish(first);
  EXPECT_TRUE(Verifies(spki, PayloadBytes(signed_run), "abc")) << signed_run.out;
}

TEST_F(TpmEndToEndTest, ThePersistentStorageKeyIsUsedWhereTheTpmHoldsTheStandardOne) {
  const Bytes spki = GenerateKey();
  ASSERT_EQ(spki.size(), 91u);
  const std::string capture = home_.root() + "/sign.pcap";
  auto sign = [&] {
    std::filesystem::remove(capture);
    setenv("TCTI_PCAP_FILE", capture.c_str(), 1);
    setenv("ARDO_KEYCHAIN_TCTI", ("pcap:" + tpm_.Tcti()).c_str(), 1);
    UsePinentry({});
    const Outcome run = Run({"sign", "abc"});
    unsetenv("TCTI_PCAP_FILE");
    setenv("ARDO_KEYCHAIN_TCTI", tpm_.Tcti().c_str(), 1);
    EXPECT_TRUE(Verifies(spki, PayloadBytes(run), "abc")) << run.out;
    return CommandsSent(ReadFile(capture));
  };
  constexpr uint32_t kCreatePrimary = 0x131, kSign = 0x15D;
  const std::string dir = home_.root() + "/srk";
  std::filesystem::create_directories(dir);
  const std::vector<std::string> create_primary = CreateStoragePrimary(dir + "/primary.ctx");

  // Not provisioned: the storage key is derived for each signature.
  std::vector<std::string> bus = sign();
  EXPECT_EQ(CountCommands(bus, kCreatePrimary), 1);
  EXPECT_GE(CountCommands(bus, kSign), 1);

  // Another key in the template's form at the handle: not the parent of the
  // key file, so the storage key is derived after all.
  const std::vector<std::vector<std::string>> other = {
      create_primary,
      {"tpm2_flushcontext", "-t"},
      {"tpm2_create", "-C", dir + "/primary.ctx", "-G", "ecc256:aes128cfb", "-a",
       "restricted|decrypt|fixedtpm|fixedparent|sensitivedataorigin|userwithauth|noda", "-u",
       dir + "/other.pub", "-r", dir + "/other.priv"},
      {"tpm2_flushcontext", "-t"},
      {"tpm2_load", "-C", dir + "/primary.ctx", "-u", dir + "/other.pub", "-r", dir + "/other.priv",
       "-c", dir + "/other.ctx"},
      {"tpm2_evictcontrol", "-C", "o", "-c", dir + "/other.ctx", "0x81000001"},
      {"tpm2_flushcontext", "-t"},
  };
  for (const auto& step : other) ASSERT_EQ(RunTool(step), 0) << step[0];
  bus = sign();
  EXPECT_EQ(CountCommands(bus, kCreatePrimary), 1);
  ASSERT_EQ(RunTool({"tpm2_evictcontrol", "-C", "o", "-c", "0x81000001"}), 0);

  // The standard key, but with a password of its own: it cannot be the
  // parent without it, and the right PIN is still no wrong one.
  std::vector<std::string> with_password = create_primary;
  with_password.insert(with_password.end(), {"-p", "storage-key-password"});
  ASSERT_EQ(RunTool(with_password), 0);
  ASSERT_EQ(RunTool({"tpm2_evictcontrol", "-C", "o", "-c", dir + "/primary.ctx", "0x81000001"}), 0);
  ASSERT_EQ(RunTool({"tpm2_flushcontext", "-t"}), 0);
  bus = sign();
  EXPECT_EQ(CountCommands(bus, kCreatePrimary), 1);
  EXPECT_EQ(tpm_.LockoutCounter(), 0);
  ASSERT_EQ(RunTool({"tpm2_evictcontrol", "-C", "o", "-c", "0x81000001"}), 0);

  // Provisioned as the TCG guidance, Windows and systemd do: no derivation.
  ASSERT_EQ(RunTool(create_primary), 0);
  ASSERT_EQ(RunTool({"tpm2_evictcontrol", "-C", "o", "-c", dir + "/primary.ctx", "0x81000001"}), 0);
  ASSERT_EQ(RunTool({"tpm2_flushcontext", "-t"}), 0);
  bus = sign();
  EXPECT_EQ(CountCommands(bus, kCreatePrimary), 0);
  EXPECT_GE(CountCommands(bus, kSign), 1);

  // A key made while it is there is a key file like any other: tpm2-tools
  // loads it under the derived storage key, and so does the program once the
  // persistent key is gone.
  const Bytes second = GenerateKey();
  ASSERT_EQ(second.size(), 91u);
  EXPECT_TRUE(Verifies(second, Tpm2ToolsSign("hex:" + Hex(kPin)), "challenge"));
  ASSERT_EQ(RunTool({"tpm2_evictcontrol", "-C", "o", "-c", "0x81000001"}), 0);
  UsePinentry({});
  EXPECT_TRUE(Verifies(second, PayloadBytes(Run({"sign", "abc"})), "abc"));
}

// Another storage key is tried only when the persistent one may be the
// reason the key did not load; a TPM without room for the key would refuse
// it under any parent, and deriving the storage key costs a real TPM time.
TEST_F(TpmEndToEndTest, AFullTpmIsNoReasonToDeriveTheStorageKey) {
  const Bytes spki = GenerateKey();
  ASSERT_EQ(spki.size(), 91u);
  const std::string dir = home_.root() + "/srk";
  std::filesystem::create_directories(dir);
  const std::vector<std::string> create_primary = CreateStoragePrimary(dir + "/primary.ctx");
  ASSERT_EQ(RunTool(create_primary), 0);
  ASSERT_EQ(RunTool({"tpm2_evictcontrol", "-C", "o", "-c", dir + "/primary.ctx", "0x81000001"}), 0);
  ASSERT_EQ(RunTool({"tpm2_flushcontext", "-t"}), 0);

  // Another client's objects fill every slot but one: room for the
  // persistent storage key while a command uses it, none for the key.
  while (RunTool(create_primary) == 0) ASSERT_LT(tpm_.TransientObjects(), 16);
  ASSERT_GT(tpm_.TransientObjects(), 0);
  // The TPM numbers transient objects from 0x80000000 up.
  ASSERT_EQ(RunTool({"tpm2_flushcontext", "0x80000000"}), 0);

  const std::string capture = home_.root() + "/sign.pcap";
  setenv("TCTI_PCAP_FILE", capture.c_str(), 1);
  setenv("ARDO_KEYCHAIN_TCTI", ("pcap:" + tpm_.Tcti()).c_str(), 1);
  const Outcome full = Run({"sign", "abc"});
  unsetenv("TCTI_PCAP_FILE");
  setenv("ARDO_KEYCHAIN_TCTI", tpm_.Tcti().c_str(), 1);
  EXPECT_EQ(full.out, "ERROR:Signing failed (0x8009000e)\r\n");  // NTE_NO_MEMORY
  const std::vector<std::string> bus = CommandsSent(ReadFile(capture));
  constexpr uint32_t kCreatePrimary = 0x131, kLoad = 0x157;
  EXPECT_EQ(CountCommands(bus, kLoad), 1);
  EXPECT_EQ(CountCommands(bus, kCreatePrimary), 0);

  // With room again, the same key signs under the persistent storage key.
  ASSERT_EQ(RunTool({"tpm2_flushcontext", "-t"}), 0);
  UsePinentry({});
  EXPECT_TRUE(Verifies(spki, PayloadBytes(Run({"sign", "abc"})), "abc"));
  ASSERT_EQ(RunTool({"tpm2_evictcontrol", "-C", "o", "-c", "0x81000001"}), 0);
}

// A key file names the storage key its key was made under, and the key is
// loaded under that key or not at all: a key of the same form in its place
// (someone on the bus answering for the TPM, or a TPM whose owner hierarchy
// was cleared) is refused before any session is salted to it, so that
// nothing that depends on the PIN goes out. A file made before the line
// trusts the storage key as before.
TEST_F(TpmEndToEndTest, TheKeyIsUsedOnlyUnderTheStorageKeyItWasMadeUnder) {
  const Bytes spki = GenerateKey();
  ASSERT_EQ(spki.size(), 91u);
  // The name is the one tpm2-tools gives the standard storage key.
  const std::string dir = home_.root() + "/srk";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(RunTool(CreateStoragePrimary(dir + "/primary.ctx")), 0);
  ASSERT_EQ(RunTool({"tpm2_readpublic", "-c", dir + "/primary.ctx", "-n", dir + "/name"}), 0);
  ASSERT_EQ(RunTool({"tpm2_flushcontext", "-t"}), 0);
  const std::string line = "storage-key-name: " + Hex(ReadFile(dir + "/name")) + "\n";
  const std::string file = ReadFile(TpmKeyFile());
  ASSERT_NE(ReadStoredKey(TpmKeyFile()).header.find("\n" + line), std::string::npos);

  const std::string capture = home_.root() + "/sign.pcap";
  auto sign = [&](const std::string& tcti) {
    std::filesystem::remove(capture);
    setenv("TCTI_PCAP_FILE", capture.c_str(), 1);
    setenv("ARDO_KEYCHAIN_TCTI", ("pcap:" + tcti).c_str(), 1);
    UsePinentry({});
    const Outcome run = Run({"sign", "abc"});
    unsetenv("TCTI_PCAP_FILE");
    setenv("ARDO_KEYCHAIN_TCTI", tpm_.Tcti().c_str(), 1);
    return std::make_pair(run, CommandsSent(ReadFile(capture)));
  };
  constexpr uint32_t kCreatePrimary = 0x131, kStartAuthSession = 0x176, kLoad = 0x157,
                     kSign = 0x15D;

  // Another key of the template's form at the persistent handle is not even
  // tried: the key loads once, under the derived storage key.
  WriteFile(dir + "/unique", Bytes{5, 0, 'o', 't', 'h', 'e', 'r', 0, 0});  // little-endian sizes
  std::vector<std::string> other = CreateStoragePrimary(dir + "/other.ctx");
  other.insert(other.end(), {"-u", dir + "/unique"});
  ASSERT_EQ(RunTool(other), 0);
  ASSERT_EQ(RunTool({"tpm2_evictcontrol", "-C", "o", "-c", dir + "/other.ctx", "0x81000001"}), 0);
  ASSERT_EQ(RunTool({"tpm2_flushcontext", "-t"}), 0);
  auto [run, bus] = sign(tpm_.Tcti());
  EXPECT_TRUE(Verifies(spki, PayloadBytes(run), "abc")) << run.out;
  EXPECT_EQ(CountCommands(bus, kCreatePrimary), 1);
  EXPECT_EQ(CountCommands(bus, kLoad), 1);
  ASSERT_EQ(RunTool({"tpm2_evictcontrol", "-C", "o", "-c", "0x81000001"}), 0);

  // Every storage key this TPM makes is another one: refused, with no
  // session, no load, no signature and no PIN counted.
  std::tie(run, bus) = sign(RelayTcti(tpm_.port(), "endorsement"));
  EXPECT_EQ(run.out, "ERROR:Signing failed (0x80090016)\r\n");  // NTE_BAD_KEYSET
  EXPECT_EQ(CountCommands(bus, kCreatePrimary), 1);
  EXPECT_EQ(CountCommands(bus, kStartAuthSession), 0);
  EXPECT_EQ(CountCommands(bus, kLoad), 0);
  EXPECT_EQ(CountCommands(bus, kSign), 0);
  EXPECT_EQ(tpm_.LockoutCounter(), 0);

  // A file made before the line: the storage key is taken as it comes, and
  // the key signs where it loads.
  std::string old_file = file;
  old_file.erase(old_file.find(line), line.size());
  WriteFile(TpmKeyFile(), old_file);
  std::tie(run, bus) = sign(tpm_.Tcti());
  EXPECT_TRUE(Verifies(spki, PayloadBytes(run), "abc")) << run.out;
  std::tie(run, bus) = sign(RelayTcti(tpm_.port(), "endorsement"));
  EXPECT_EQ(CountCommands(bus, kLoad), 1);
}

// A TPM without a resource manager keeps what a client loaded after the
// client is gone, and a swtpm has room for three objects: two runs killed
// while the TPM held their storage key, session and key would leave every
// later run failing for want of room. A run that holds the TPM alone flushes
// what dead runs left behind.
TEST_F(TpmEndToEndTest, RunsKilledMidCommandLeaveNothingThatStopsTheNext) {
  const Bytes spki = GenerateKey();
  ASSERT_EQ(spki.size(), 91u);
  for (int killed = 0; killed < 2; ++killed) {
    const std::string held = home_.root() + "/held" + std::to_string(killed);
    setenv("ARDO_KEYCHAIN_TCTI", RelayTcti(tpm_.port(), "hold:" + held).c_str(), 1);
    UsePinentry({});
    Child run = Start({"sign", "abc"});
    for (int i = 0; i < 400 && !std::filesystem::exists(held); ++i) usleep(25000);
    kill(run.pid, SIGKILL);
    Finish(run);
    ASSERT_TRUE(std::filesystem::exists(held)) << "the run never loaded its key";
  }
  EXPECT_GE(tpm_.TransientObjects(), 3);  // the TPM is full

  setenv("ARDO_KEYCHAIN_TCTI", tpm_.Tcti().c_str(), 1);
  for (int run = 0; run < 3; ++run) {
    UsePinentry({});
    const Outcome signed_run = Run({"sign", "abc"});
    EXPECT_TRUE(Verifies(spki, PayloadBytes(signed_run), "abc")) << signed_run.out;
  }
}

// A request to end while the TPM holds the Sign, after the right PIN: the
// conversation is cut at once rather than at its two-minute bound, no
// signature is printed, and the run ends as a cancelled dialog does.
TEST_F(TpmEndToEndTest, ARequestToEndCutsASignThatTheTpmHolds) {
  const Bytes spki = GenerateKey();
  ASSERT_EQ(spki.size(), 91u);
  const std::string held = home_.root() + "/held";
  const Interposer interposer(tpm_.port(), "hold-sign:" + held);
  ASSERT_NE(interposer.Tcti(), "");
  setenv("ARDO_KEYCHAIN_TCTI", interposer.Tcti().c_str(), 1);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove(held);
    UsePinentry({});
    Child run = Start({"sign", "abc"});
    for (int i = 0; i < 400 && !std::filesystem::exists(held); ++i) usleep(25000);
    ASSERT_TRUE(std::filesystem::exists(held)) << "the TPM never got the Sign";
    const auto asked = std::chrono::steady_clock::now();
    kill(run.pid, signal);
    const Outcome ended = Finish(run, std::chrono::seconds(10));
    EXPECT_LT(ended.end - asked, std::chrono::seconds(1));
    EXPECT_EQ(ended.exit_code, 1);
    EXPECT_EQ(ended.out, kCancelled);
    EXPECT_EQ(ended.err, "");
  }
  // What the cut conversation could not flush.
  EXPECT_EQ(RunTool({"tpm2_flushcontext", "-t"}), 0);
  EXPECT_EQ(RunTool({"tpm2_flushcontext", "-l"}), 0);
  setenv("ARDO_KEYCHAIN_TCTI", tpm_.Tcti().c_str(), 1);
  UsePinentry({});
  EXPECT_TRUE(Verifies(spki, PayloadBytes(Run({"sign", "abc"})), "abc"));
}

// A TPM that takes the connection and never answers is given up on once the
// probe's few seconds are up, instead of being waited for without end.
TEST_F(TpmEndToEndTest, ATpmThatNeverAnswersIsNotWaitedForWithoutEnd) {
  const SilentTpm silent;
  ASSERT_NE(silent.Tcti(), "");
  setenv("ARDO_KEYCHAIN_TCTI", silent.Tcti().c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  Child check = Start({"check"});
  EXPECT_EQ(Finish(check, std::chrono::seconds(30)).out, "OK\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// Software is a key's home only where there is no TPM 2.0. A TPM that is
// there but fails is no reason to trade the TPM key for a file that can be
// attacked offline: generate-key fails and leaves the key files as they
// were, sign and delete-key fail with the TPM's status (the key is neither
// used nor removed, and never reported gone), public-key still shows it, and
// the key signs again once the TPM answers. Nothing listening, or a TPM 1.2,
// is no TPM 2.0: the software key is made as always.
TEST_F(TpmEndToEndTest, OnlyWhereThereIsNoTpmDoesANewKeyGoToSoftware) {
  const Bytes tpm_key = GenerateKey();
  ASSERT_EQ(tpm_key.size(), 91u);
  const std::string tpm_file = ReadFile(TpmKeyFile());
  const struct {
    const char* trace;
    FaultyTpm::Fault fault;
    const char* status;  // the TPM's status; null where a key is made
  } cases[] = {
      {"late", FaultyTpm::Fault::kLate, "0x8028400d"},
      {"malformed", FaultyTpm::Fault::kMalformed, "0x80090030"},
      {"TPM 1.2", FaultyTpm::Fault::kTpm12, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    WriteFile(TpmKeyFile(), tpm_file);
    std::filesystem::remove(SoftwareKeyFile());
    const FaultyTpm faulty(tpm_.port(), c.fault);
    ASSERT_NE(faulty.Tcti(), "");
    setenv("ARDO_KEYCHAIN_TCTI", faulty.Tcti().c_str(), 1);
    UsePinentry({});
    const Outcome generated = Run({"generate-key"});
    if (c.status == nullptr) {
      EXPECT_EQ(generated.exit_code, 0) << generated.out;
      EXPECT_TRUE(std::filesystem::exists(SoftwareKeyFile()));
      EXPECT_FALSE(std::filesystem::exists(TpmKeyFile()));
      continue;
    }
    const std::string status = std::string("(") + c.status + ")\r\n";
    EXPECT_EQ(generated.out, "ERROR:Key finalization failed " + status);
    EXPECT_EQ(Run({"sign", "abc"}).out, "ERROR:Signing failed " + status);
    EXPECT_EQ(Run({"delete-key"}).out, "ERROR:Failed to delete key " + status);
    EXPECT_EQ(Logged("GETPIN").size(), 0u);  // nobody asked for a PIN the TPM cannot take
    EXPECT_EQ(PayloadBytes(Run({"public-key"})), tpm_key);
    EXPECT_EQ(ReadFile(TpmKeyFile()), tpm_file);
    EXPECT_FALSE(std::filesystem::exists(SoftwareKeyFile()));
  }

  // The TPM answers again: its key is still there and signs.
  WriteFile(TpmKeyFile(), tpm_file);
  std::filesystem::remove(SoftwareKeyFile());
  setenv("ARDO_KEYCHAIN_TCTI", tpm_.Tcti().c_str(), 1);
  UsePinentry({});
  EXPECT_TRUE(Verifies(tpm_key, PayloadBytes(Run({"sign", "abc"})), "abc"));

  // Nothing listens where the setting points: a software key, as before.
  setenv("ARDO_KEYCHAIN_TCTI", Swtpm::ClosedTcti().c_str(), 1);
  UsePinentry({});
  EXPECT_EQ(GenerateKey().size(), 91u);
  EXPECT_TRUE(std::filesystem::exists(SoftwareKeyFile()));
  EXPECT_FALSE(std::filesystem::exists(TpmKeyFile()));
}

// Runs that share one simulator: a check's probe never flushes what a
// signature loaded a moment before, so every signature beside a loop of
// checks still signs.
TEST_F(TpmEndToEndTest, RunsThatShareASimulatorLeaveEachOthersObjectsAlone) {
  const Bytes spki = GenerateKey();
  ASSERT_EQ(spki.size(), 91u);
  std::atomic<bool> done{false};
  int checks = 0;
  std::thread checker([&] {
    for (; !done; ++checks) EXPECT_EQ(Exec({"check"}).out, "OK\r\n");
  });
  int signatures = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    const Outcome run = Run({"sign", "abc"});
    EXPECT_TRUE(Verifies(spki, PayloadBytes(run), "abc"))
        << "signature " << signatures << ": " << run.out;
    ++signatures;
  }
  done = true;
  checker.join();
  EXPECT_GT(checks, signatures / 2) << "the checks did not run beside the signatures";
}

// A new key of either provider replaces the other's key of its name. A key
// made in the TPM: once it is stored, the old one cannot sign where the TPM
// provider does not open (the TPM setting off, a session without the TPM's
// group). A software key made with the TPM off: the old TPM key does not
// come back once the TPM provider opens again.
TEST_F(TpmEndToEndTest, ANewKeyRetiresTheOtherProvidersKeyOfItsName) {
  const Bytes old_tpm_key = GenerateKey();
  ASSERT_EQ(old_tpm_key.size(), 91u);
  setenv("ARDO_KEYCHAIN_TCTI", "none", 1);
  UsePinentry({});
  const Bytes software_key = GenerateKey();
  ASSERT_EQ(software_key.size(), 91u);
  ASSERT_TRUE(std::filesystem::exists(SoftwareKeyFile()));
  EXPECT_FALSE(std::filesystem::exists(TpmKeyFile()));
  EXPECT_TRUE(Verifies(software_key, PayloadBytes(Run({"sign", "abc"})), "abc"));
  setenv("ARDO_KEYCHAIN_TCTI", tpm_.Tcti().c_str(), 1);
  EXPECT_EQ(Run({"public-key"}).out, kNotFound);
  EXPECT_EQ(Run({"sign", "abc"}).out, kNotFound);

  setenv("ARDO_KEYCHAIN_TCTI", tpm_.Tcti().c_str(), 1);
  UsePinentry({});
  const Bytes tpm_key = GenerateKey();
  ASSERT_EQ(tpm_key.size(), 91u);
  EXPECT_TRUE(std::filesystem::exists(TpmKeyFile()));
  EXPECT_FALSE(std::filesystem::exists(SoftwareKeyFile()));

  setenv("ARDO_KEYCHAIN_TCTI", "none", 1);
  EXPECT_EQ(Run({"sign", "abc"}).out, kNotFound);
  EXPECT_EQ(Run({"public-key"}).out, kNotFound);

  // A store where the old key cannot be removed does not undo the new key:
  // it is made and stored, and the old one stays.
  setenv("ARDO_KEYCHAIN_TCTI", "none", 1);
  UsePinentry({});
  const Bytes kept = GenerateKey();
  ASSERT_EQ(kept.size(), 91u);
  ASSERT_EQ(chmod(home_.store("software").c_str(), 0500), 0);
  setenv("ARDO_KEYCHAIN_TCTI", tpm_.Tcti().c_str(), 1);
  UsePinentry({});
  const Outcome replaced = Run({"generate-key"});
  ASSERT_EQ(chmod(home_.store("software").c_str(), 0700), 0);
  EXPECT_EQ(replaced.exit_code, 0) << replaced.out;
  EXPECT_EQ(PayloadBytes(Run({"public-key"})), PayloadBytes(replaced));
  setenv("ARDO_KEYCHAIN_TCTI", "none", 1);
  EXPECT_EQ(PayloadBytes(Run({"public-key"})), kept);
}

// A store that cannot hold the new key fails generate-key as the write
// would, before anyone is asked to choose a PIN for it.
TEST_F(TpmEndToEndTest, NoNewPinIsAskedForAKeyThatCannotBeStored) {
  const char kAccessDenied[] = "ERROR:Key finalization failed (0x80070005)\r\n";
  for (const char* provider : {"software", "tpm"}) {
    SCOPED_TRACE(provider);
    setenv("ARDO_KEYCHAIN_TCTI", provider == std::string("tpm") ? tpm_.Tcti().c_str() : "none", 1);
    std::filesystem::create_directories(home_.store(provider));
    // The owner's own write permission is checked as well, so this holds
    // for root too.
    ASSERT_EQ(chmod(home_.store(provider).c_str(), 0500), 0);
    UsePinentry({});
    EXPECT_EQ(Run({"generate-key"}).out, kAccessDenied);
    EXPECT_EQ(Logged("GETPIN").size(), 0u);
    ASSERT_EQ(chmod(home_.store(provider).c_str(), 0700), 0);
    UsePinentry({});
    EXPECT_EQ(GenerateKey().size(), 91u);
    EXPECT_FALSE(Logged("GETPIN").empty());
  }
}

// The TPM commands that each command word sends, read from the pcap TCTI's
// capture. A signature sends only what it needs; a command ESAPI sends again
// after TPM_RC_RETRY is the same command, counted once.
TEST_F(TpmEndToEndTest, EachCommandSendsOnlyTheTpmCommandsItNeeds) {
  const std::string capture = home_.root() + "/bus.pcap";
  auto bus = [&](const std::vector<std::string>& args) {
    std::filesystem::remove(capture);
    setenv("TCTI_PCAP_FILE", capture.c_str(), 1);
    setenv("ARDO_KEYCHAIN_TCTI", ("pcap:" + tpm_.Tcti()).c_str(), 1);
    UsePinentry({});
    const Outcome run = Run(args);
    unsetenv("TCTI_PCAP_FILE");
    setenv("ARDO_KEYCHAIN_TCTI", tpm_.Tcti().c_str(), 1);
    EXPECT_EQ(run.exit_code, 0) << args[0] << ": " << run.out;
    std::vector<std::string> commands = CommandsSent(ReadFile(capture));
    // A command sent again is byte for byte the one before it.
    commands.erase(std::unique(commands.begin(), commands.end()), commands.end());
    return commands;
  };
  constexpr uint32_t kGetCapability = 0x17A, kReadPublic = 0x173, kFlushContext = 0x165;
  // No command twice that one answers; FlushContext ends different objects.
  auto once_each = [](const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
      const uint32_t code = CommandCode(command);
      if (code != kFlushContext) {
        EXPECT_EQ(CountCommands(commands, code), 1) << std::hex << code;
      }
    }
  };

  const std::vector<std::string> generated = bus({"generate-key"});
  once_each(generated);
  std::vector<std::string> signed_ = bus({"sign", "abc"});
  once_each(signed_);
  // The probe, the ReadPublic that finds no persistent storage key,
  // CreatePrimary, StartAuthSession, Load, Sign, two FlushContext.
  EXPECT_LE(signed_.size(), 8u);
  EXPECT_EQ(CountCommands(signed_, kFlushContext), 2);

  const std::string dir = home_.root() + "/srk";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(RunTool(CreateStoragePrimary(dir + "/primary.ctx")), 0);
  ASSERT_EQ(RunTool({"tpm2_evictcontrol", "-C", "o", "-c", dir + "/primary.ctx", "0x81000001"}), 0);
  ASSERT_EQ(RunTool({"tpm2_flushcontext", "-t"}), 0);
  signed_ = bus({"sign", "abc"});
  once_each(signed_);
  // The probe, one ReadPublic, StartAuthSession, Load, Sign and the key's
  // FlushContext: the session ended with the Sign it authorized.
  EXPECT_LE(signed_.size(), 6u);
  EXPECT_EQ(CountCommands(signed_, kReadPublic), 1);
  EXPECT_EQ(CountCommands(signed_, kFlushContext), 1);

  for (const char* word : {"public-key", "check", "delete-key"}) {
    SCOPED_TRACE(word);
    const std::vector<std::string> sent = bus({word});
    once_each(sent);
    EXPECT_EQ(CountCommands(sent, kGetCapability), 1);
  }
  ASSERT_EQ(RunTool({"tpm2_evictcontrol", "-C", "o", "-c", "0x81000001"}), 0);
}

}  // namespace
