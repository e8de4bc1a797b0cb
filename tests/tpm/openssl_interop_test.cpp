// The key file the TPM provider writes, used by a TPM stack that is not ours:
// OpenSSL 3 with the tpm2 provider (tpm2-openssl) loads the TSS2 PRIVATE KEY
// block from the program's store and signs with it on the same swtpm, given
// the PIN chosen in the program's dialog. The openssl command line verifies
// its signatures and the program's under the key that "public-key" prints,
// and the TPM itself refuses a wrong PIN and counts it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/checks.h"
#include "support/fake_pinentry.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "tpm/swtpm.h"

namespace {

// Chosen in the dialog: a space, a percent sign and a character outside
// ASCII, so that both stacks must take the PIN's bytes as they are.
const char kPin[] =
    "r\xc3\xa9"
    "d 100% sure";
// The same with its last byte changed.
const char kWrongPin[] =
    "r\xc3\xa9"
    "d 100% surf";

// The full path of a program found on PATH; empty when there is none.
std::string FindOnPath(const std::string& name) {
  std::istringstream path(getenv("PATH") != nullptr ? getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

class TpmEndToEndOpenSslTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tpm_.Start()) << "swtpm did not start; see " << home_.root() << "/tpm/swtpm.log";
    setenv("ARDO_KEYCHAIN_TCTI", tpm_.Tcti().c_str(), 1);
    unsetenv("TSS2_LOG");
    // A dialog is a refusal only where there was something to ask on.
    setenv("DISPLAY", ":7", 1);
    // A pinentry that gives kPin to every GETPIN (the new PIN and its
    // repeat).
    fake_pinentry::Script().On("GETPIN*", fake_pinentry::Pin(kPin)).Use(home_.pinentry());
    ASSERT_FALSE(openssl_.empty()) << "openssl is not on PATH";
  }

  // Runs the program; every run must leave standard error empty.
  Outcome Run(const std::vector<std::string>& args) {
    Outcome run = Exec(args);
    EXPECT_EQ(run.err, "") << args[0];
    return run;
  }

  // Runs openssl, with the tpm2 provider's TCTI pointed at the swtpm.
  Outcome OpenSsl(const std::vector<std::string>& args) {
    Options options;
    options.program = openssl_;
    options.env = {"TPM2OPENSSL_TCTI=" + tpm_.Tcti()};
    return Exec(args, options);
  }

  // openssl signs `message` with the program's key file through the tpm2
  // provider, the PIN given as the key's password, into `signature`.
  Outcome OpenSslSign(const std::string& pin, const std::string& message,
                      const std::string& signature) {
    std::filesystem::remove(signature);
    return OpenSsl({"pkeyutl", "-provider", "tpm2", "-provider", "base", "-sign", "-inkey",
                    home_.key_file("tpm"), "-passin", "pass:" + pin, "-rawin", "-digest", "sha256",
                    "-in", message, "-out", signature});
  }

  // Whether openssl, with no TPM involved, verifies `signature` over
  // SHA-256 of `message` under the public key in DER at `public_key`.
  bool OpenSslVerifies(const std::string& public_key, const std::string& signature,
                       const std::string& message) {
    const Outcome run =
        OpenSsl({"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", public_key, "-rawin",
                 "-digest", "sha256", "-in", message, "-sigfile", signature});
    return run.exit_code == 0 && run.out == "Signature Verified Successfully\n";
  }

  std::string Path(const char* name) const { return home_.root() + "/" + name; }

  TempHome home_;
  Swtpm tpm_{home_.root() + "/tpm"};
  const std::string openssl_ = FindOnPath("openssl");
};

TEST_F(TpmEndToEndOpenSslTest, TheTpm2ProviderSignsWithTheKeyFileGivenThePin) {
  const Outcome generated = Run({"generate-key"});
  ASSERT_EQ(generated.exit_code, 0) << generated.out;
  ASSERT_TRUE(std::filesystem::exists(home_.key_file("tpm")));
  const Bytes spki = DecodeBase64(Payload(Run({"public-key"})));
  ASSERT_EQ(spki.size(), 91u);
  EXPECT_EQ(DecodeBase64(Payload(generated)), spki);
  const std::string public_key = Path("public.der");
  const std::string message = Path("message");
  const std::string tampered = Path("tampered");
  WriteFile(public_key, spki);
  WriteFile(message, std::string("challenge"));
  WriteFile(tampered, std::string("challengf"));

  const std::string theirs = Path("openssl.sig");
  const Outcome sign = OpenSslSign(kPin, message, theirs);
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  EXPECT_TRUE(OpenSslVerifies(public_key, theirs, message));
  EXPECT_FALSE(OpenSslVerifies(public_key, theirs, tampered));
  // Nothing counted against the dictionary-attack lockout, nothing left
  // loaded that would take the program's slots.
  EXPECT_EQ(tpm_.LockoutCounter(), 0);
  EXPECT_EQ(tpm_.TransientObjects(), 0);
  EXPECT_EQ(tpm_.LoadedSessions(), 0);

  // The program still signs with the key afterwards, under the same public key.
  const Outcome ours = Run({"sign", "challenge"});
  ASSERT_EQ(ours.exit_code, 0) << ours.out;
  WriteFile(Path("ours.sig"), DecodeBase64(Payload(ours)));
  EXPECT_TRUE(OpenSslVerifies(public_key, Path("ours.sig"), message));
  EXPECT_FALSE(OpenSslVerifies(public_key, Path("ours.sig"), tampered));

  // A wrong PIN: the TPM refuses the authorization and counts the failure.
  const std::string refused = Path("refused.sig");
  const Outcome wrong = OpenSslSign(kWrongPin, message, refused);
  EXPECT_NE(wrong.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(refused) && std::filesystem::file_size(refused) > 0);
  EXPECT_EQ(tpm_.LockoutCounter(), 1);
}

}  // namespace
