// Confirmation through pinentry, with small fake pinentry programs (shell
// scripts that record what they were sent): through the built program, run
// in a session of its own with or without a terminal, and through the
// service's NCryptSignHash for what the program cannot show.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cng.h"
#include "platform/linux/conversation/line_breaks.h"
#include "support/checks.h"
#include "support/fake_pinentry.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace {

// A dialog's text as words: the line breaks (%0A) that fit it to the window
// become the spaces they stand for.
std::string WithoutLineBreaks(std::string text) {
  for (size_t at; (at = text.find("%0A")) != std::string::npos;) text.replace(at, 3, " ");
  return text;
}

using fake_pinentry::Cancel;
using fake_pinentry::Hang;
using fake_pinentry::Pin;
using fake_pinentry::Reply;
using fake_pinentry::Say;
using fake_pinentry::Script;

const char kCancelled[] = "ERROR:Authentication cancelled by user\r\n";
const char kDescription[] =
    "SETDESC Allow signing with the key \"ardo-cli-attestation\"?%0A%0A"
    "Biometric key for payment attestation";

// Whether an "OK:<base64>\r\n" line holds a signature over `message` by the
// key whose "OK:<base64 SPKI>\r\n" line is `public_key`.
bool SignatureVerifies(const std::string& public_key, const std::string& line,
                       const std::string& message) {
  return Verifies(PayloadText(public_key), PayloadText(line), message);
}

// What the program's session has to draw a dialog on.
enum class Terminal {
  kNone,         // no controlling terminal, nothing on a terminal
  kControlling,  // a controlling terminal, but stdin is /dev/null and stdout, stderr pipes
  kOnStdin,      // the terminal on stdin as well
};

struct ProgramRun : Outcome {
  std::string tty;  // the terminal's name, if there was one
};

// A descriptor that the program inherits without close-on-exec, as it may
// from its caller; a pinentry must not get it.
constexpr int kStrayFd = 57;

// Runs the built program as the leader of a new session, so that whether it
// has a terminal does not depend on where the tests run.
ProgramRun RunProgram(Terminal terminal, const std::vector<std::string>& args) {
  ProgramRun run;
  int master = -1, slave = -1;
  if (terminal != Terminal::kNone) {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    run.tty = ttyname(slave);
  }
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  Options options;
  options.new_session = true;
  options.controlling_terminal = slave;
  options.descriptors = {{STDIN_FILENO, terminal == Terminal::kOnStdin ? slave : null},
                         {kStrayFd, null}};
  Child child = Start(args, options);
  close(null);
  if (slave >= 0) close(slave);
  static_cast<Outcome&>(run) = Finish(child);
  if (master >= 0) close(master);
  return run;
}

// Runs /bin/sh -c `script` with `args` as $0, $1 ... as the leader of a new
// session whose controlling terminal is `terminal`, as a shell runs in a
// terminal; standard input is /dev/null.
Child StartShellOnTerminal(const std::string& script, std::vector<std::string> args, int terminal) {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  Options options;
  options.program = "/bin/sh";
  options.new_session = true;
  options.controlling_terminal = terminal;
  options.descriptors = {{STDIN_FILENO, null}};
  args.insert(args.begin(), {"-c", script});
  Child shell = Start(args, options);
  close(null);
  return shell;
}

class PinentryTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearTerminalEnvironment(); }

  static void ClearTerminalEnvironment() {
    for (const char* variable : {"TERM", "DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(variable);
  }

  std::string log() const { return home_.root() + "/pinentry.log"; }

  // Writes a pinentry program and makes it the one that is used.
  void UsePinentry(const std::string& body) {
    fake_pinentry::WriteScript(home_.root() + "/pinentry", body);
    setenv("ARDO_KEYCHAIN_PINENTRY", (home_.root() + "/pinentry").c_str(), 1);
  }

  // A pinentry that greets, writes every command it receives to the log and
  // answers as `script` says, OK where it says nothing. It also says
  // something on its standard error, which must go nowhere.
  void UseFakePinentry(Script script = Script()) {
    const std::string stray = "/proc/$$/fd/" + std::to_string(kStrayFd);
    script.Before("echo 'a pinentry complaining on its standard error' >&2\n")
        .Before("[ -e " + stray + " ] && echo INHERITED >>" + log() + "\n")
        .Log(log())
        .Use(home_.root() + "/pinentry");
  }

  // A key as the service stored it before PINs, with the policy that asks
  // yes or no: written by OpenSSL. Its public-key line.
  std::string UsePlainKey() {
    EVP_PKEY* key = EVP_EC_gen("prime256v1");
    BIO* pem = BIO_new(BIO_s_mem());
    EXPECT_EQ(PEM_write_bio_PrivateKey_traditional(pem, key, nullptr, nullptr, 0, nullptr, nullptr),
              1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(pem, &data);
    std::filesystem::create_directories(home_.store());
    std::filesystem::permissions(home_.data() + "/ardo-keychain",
                                 std::filesystem::perms::owner_all);
    std::filesystem::permissions(home_.store(), std::filesystem::perms::owner_all);
    std::ofstream(home_.key_file(), std::ios::binary)
        << "ardo-keychain key 1\nalgorithm: ECDSA_P256\nui-policy-version: 1\n"
           "ui-policy-flags: 1\nui-policy-creation-title: Ardo%20CLI\n"
           "ui-policy-description: Biometric%20key%20for%20payment%20attestation\n"
        << std::string(data, static_cast<size_t>(size));
    std::filesystem::permissions(
        home_.key_file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    BIO_free(pem);
    uint8_t* spki = nullptr;
    const int spki_size = i2d_PUBKEY(key, &spki);
    std::string base64(4 * ((static_cast<size_t>(spki_size) + 2) / 3) + 1, '\0');
    base64.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<uint8_t*>(&base64[0]), spki, spki_size)));
    OPENSSL_free(spki);
    EVP_PKEY_free(key);
    return "OK:" + base64 + "\r\n";
  }

  TempHome home_;
};

// A key made before PINs keeps its yes/no dialog, and stays as it is.
TEST_F(PinentryTest, TheUserConfirmsOrDeclines) {
  const std::string public_key = UsePlainKey();
  const std::string stored = ReadFile(home_.key_file());
  EXPECT_EQ(RunProgram(Terminal::kNone, {"public-key"}).out, public_key);
  setenv("DISPLAY", ":7", 1);  // something to ask on: a refusal is then the user's
  const struct {
    const char* trace;
    Reply confirm;
    std::string line;
  } cases[] = {
      {"OK", Say({"OK"}), ""},
      {"cancelled", Cancel(), kCancelled},
      {"not confirmed", Say({"ERR 83886194 Not confirmed <Pinentry>"}), kCancelled},
      {"fully cancelled", Say({"ERR 83886278 Fully canceled <Pinentry>"}), kCancelled},
      {"cancelled, any error source", Say({"S BUTTON_INFO close", "ERR 99 Canceled"}), kCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    std::filesystem::remove(log());
    UseFakePinentry(Script().On("CONFIRM*", c.confirm));
    const ProgramRun run = RunProgram(Terminal::kNone, {"sign", "abc"});
    EXPECT_EQ(run.err, "");
    if (c.line.empty()) {
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_TRUE(SignatureVerifies(public_key, run.out, "abc")) << run.out;
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.out, c.line);
    }
    EXPECT_EQ(ReadFile(log()), "OPTION display=:7\nSETTIMEOUT 0\nSETTITLE Ardo CLI\n" +
                                   std::string(kDescription) + "\nCONFIRM\n");
  }
  EXPECT_EQ(ReadFile(home_.key_file()), stored);
}

TEST_F(PinentryTest, ItGetsTheTerminalEvenWhenStdoutIsAPipe) {
  UsePlainKey();
  const struct {
    const char* trace;
    Terminal terminal;
    std::vector<std::pair<const char*, const char*>> environment;
    std::string options;  // "<tty>" stands for the terminal's name
  } cases[] = {
      {"nothing", Terminal::kNone, {}, ""},
      {"controlling terminal only",
       Terminal::kControlling,
       {{"TERM", "xterm-test"}},
       "OPTION ttyname=/dev/tty\nOPTION ttytype=xterm-test\n"},
      {"terminal on stdin",
       Terminal::kOnStdin,
       {{"TERM", "screen"}},
       "OPTION ttyname=<tty>\nOPTION ttytype=screen\n"},
      {"X display",
       Terminal::kNone,
       {{"DISPLAY", "localhost:10.0"}},
       "OPTION display=localhost:10.0\n"},
      // pinentry finds a Wayland display through its environment.
      {"Wayland display", Terminal::kNone, {{"WAYLAND_DISPLAY", "wayland-0"}}, ""},
      {"values that would break the line",
       Terminal::kNone,
       {{"TERM", "xterm\nCONFIRM"}, {"DISPLAY", ":0\r"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    ClearTerminalEnvironment();
    for (const auto& [variable, value] : c.environment) setenv(variable, value, 1);
    std::filesystem::remove(log());
    // Once the dialog is done the pinentry quits by itself, as its
    // connection closes: nothing else holds it open.
    UseFakePinentry(Script().Before("trap 'echo QUIT >>" + log() + "' EXIT\n"));
    const ProgramRun run = RunProgram(c.terminal, {"sign", "abc"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.err, "");
    std::string options = c.options;
    if (const size_t at = options.find("<tty>"); at != std::string::npos)
      options.replace(at, 5, run.tty);
    EXPECT_EQ(ReadFile(log()),
              options + "SETTIMEOUT 0\nSETTITLE Ardo CLI\n" + kDescription + "\nCONFIRM\nQUIT\n");
  }
}

// Where there is no display the person is at the terminal: the pinentry gets
// no session bus, so that pinentry-gnome3 asks there instead of on a desktop
// the person may not be at. With a display, its environment is ours.
TEST_F(PinentryTest, WithoutADisplayThePinentryHasNoSessionBus) {
  UsePlainKey();
  const std::string environment = home_.root() + "/pinentry.env";
  const struct {
    const char* trace;
    const char* display;
    const char* wayland_display;
    bool bus;
  } cases[] = {
      {"neither", nullptr, nullptr, false},
      {"X", ":7", nullptr, true},
      {"Wayland", nullptr, "wayland-0", true},
      {"empty values count as unset", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    ClearTerminalEnvironment();
    if (c.display != nullptr) setenv("DISPLAY", c.display, 1);
    if (c.wayland_display != nullptr) setenv("WAYLAND_DISPLAY", c.wayland_display, 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
    setenv("ARDO_TEST_MARK", "kept", 1);
    std::filesystem::remove(environment);
    UseFakePinentry(Script().Before("env >" + environment + "\n"));
    RunProgram(Terminal::kControlling, {"sign", "abc"});
    const std::string seen = "\n" + ReadFile(environment);
    EXPECT_NE(seen.find("\nARDO_TEST_MARK=kept\n"), std::string::npos) << seen;
    EXPECT_EQ(
        seen.find("\nDBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus\n") != std::string::npos,
        c.bus)
        << seen;
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("ARDO_TEST_MARK");
}

// The pinentry starts with SIGTTOU ignored: killed with the program, it is
// left in a background process group, where only then may it restore the
// terminal (pinentry-curses does as it ends).
TEST_F(PinentryTest, ThePinentryStartsWithSigttouIgnored) {
  UsePlainKey();
  setenv("DISPLAY", ":7", 1);
  const std::string status = home_.root() + "/pinentry.status";
  UseFakePinentry(Script().Before("cat /proc/$$/status >" + status + "\n"));
  EXPECT_EQ(RunProgram(Terminal::kControlling, {"sign", "abc"}).exit_code, 0);
  const std::string seen = ReadFile(status);
  const size_t at = seen.find("\nSigIgn:\t");
  ASSERT_NE(at, std::string::npos) << seen;
  const unsigned long long ignored = std::stoull(seen.substr(at + 9, 16), nullptr, 16);
  EXPECT_NE(ignored & (1ULL << (SIGTTOU - 1)), 0u) << seen;
}

// Whenever no answer can be had from the user, nothing is signed, and the
// failure is never passed off as the user's refusal.
TEST_F(PinentryTest, NoAnswerFailsClosed) {
  UsePlainKey();
  const std::string not_executable = home_.root() + "/not-executable";
  fake_pinentry::WriteScript(
      not_executable, "echo OK\n",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const struct {
    const char* trace;
    std::string program;  // a script body, or the path to use
    bool is_path;
    std::string status;
  } cases[] = {
      {"missing", home_.root() + "/no-such-pinentry", true, "80070002"},
      {"not executable", not_executable, true, "80070005"},
      // pinentry-qt where Qt finds no display it can open: it aborts.
      {"exits at once", "exit 0\n", false, "8007042b"},
      {"killed before its greeting", "kill -ABRT $$\n", false, "8007042b"},
      {"no greeting but nonsense", "echo 'Hello there'\ncat >/dev/null\n", false, "8007000d"},
      {"an endless line", "while :; do printf xxxxxxxxxx; done\n", false, "8007000d"},
      {"ERR as greeting", "echo 'ERR 83886179 no'\ncat >/dev/null\n", false, "80090020"},
      {"silent", "exec sleep 60\n", false, "800705b4"},
  };
  setenv("DISPLAY", ":7", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    if (c.is_path) {
      setenv("ARDO_KEYCHAIN_PINENTRY", c.program.c_str(), 1);
    } else {
      UsePinentry(c.program);
    }
    const ProgramRun run = RunProgram(Terminal::kNone, {"sign", "abc"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "ERROR:Signing failed (0x" + c.status + ")\r\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(PinentryTest, ATroubledDialogFailsClosed) {
  UsePlainKey();
  const struct {
    const char* trace;
    bool display;
    std::string command;  // the one that is answered otherwise than with OK
    Reply reply;
    std::string status;
  } cases[] = {
      // pinentry-curses without a terminal to draw on.
      {"cannot draw", true, "CONFIRM*",
       Say({"S ERROR curses.isatty 83918950 ",
            "ERR 83918950 Inappropriate ioctl for device <Pinentry>"}),
       "80090020"},
      // pinentry-tty without a terminal says "not confirmed" though it asked nobody.
      {"refused with nothing to ask on", false, "CONFIRM*",
       Say({"ERR 83886194 Not confirmed <Pinentry>"}), "80090020"},
      {"a refusal of the description is none of the user's", true, "SETDESC*", Cancel(),
       "80090020"},
      {"timed out", true, "CONFIRM*", Say({"ERR 83886142 Timeout <Pinentry>"}), "800705b4"},
      {"dies at the dialog", true, "CONFIRM*", {"exit 1\n"}, "8007006d"},
      {"nonsense at the dialog", true, "CONFIRM*", Say({"OKAY"}), "8007000d"},
      {"data at the dialog", true, "CONFIRM*", Say({"D yes", "OK"}), "8007000d"},
      {"ERR without a number", true, "CONFIRM*", Say({"ERR cancelled"}), "8007000d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    ClearTerminalEnvironment();
    if (c.display) setenv("DISPLAY", ":7", 1);
    UseFakePinentry(Script().On(c.command, c.reply));
    const ProgramRun run = RunProgram(Terminal::kNone, {"sign", "abc"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "ERROR:Signing failed (0x" + c.status + ")\r\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(ReadFile(log()).find("INHERITED"), std::string::npos);
}

TEST_F(PinentryTest, OnlySigningWithAProtectedKeyAsks) {
  // A pinentry that cannot even start: whatever does not ask still works.
  setenv("ARDO_KEYCHAIN_PINENTRY", (home_.root() + "/no-such-pinentry").c_str(), 1);
  const std::string public_key = UsePlainKey();
  EXPECT_EQ(RunProgram(Terminal::kNone, {"public-key"}).out, public_key);
  EXPECT_EQ(RunProgram(Terminal::kNone, {"check"}).out, "OK\r\n");

  // The same key without the protection policy signs without asking.
  std::string without_policy;
  std::istringstream lines(ReadFile(home_.key_file()));
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 10, "ui-policy-") != 0) without_policy += line + "\n";
  }
  ASSERT_NE(without_policy, ReadFile(home_.key_file()));
  std::ofstream(home_.key_file(), std::ios::trunc) << without_policy;
  const ProgramRun run = RunProgram(Terminal::kNone, {"sign", "abc"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(SignatureVerifies(public_key, run.out, "abc"));

  EXPECT_EQ(RunProgram(Terminal::kNone, {"delete-key"}).out, "OK\r\n");
}

// A new key's PIN: chosen in the dialog, refused there with its reason
// until it can be one; cancelled or unaskable, no key is written.
TEST_F(PinentryTest, GenerateKeyHasTheUserChooseAPin) {
  setenv("DISPLAY", ":7", 1);
  const struct {
    const char* trace;
    std::vector<Reply> entries;  // the answers to GETPIN in turn, the last one again
    std::string line;            // empty: a key is made
    std::vector<std::string> shown;
  } cases[] = {
      {"too short, then mismatched, then chosen",
       {Pin("1234567"), Pin("plume-2718-drift"), Pin("plume-2718-drifT"), Pin(kTestPin),
        Pin(kTestPin)},
       "",
       {"SETERROR The PIN is too short: at least 8 characters.",
        "SETERROR The PINs do not match."}},
      {"too long, control characters",
       {Pin(std::string(129, 'a')), Pin("tab	here"), Pin(kTestPin), Pin(kTestPin)},
       "",
       {"SETERROR The PIN is too long: at most 128 bytes", "SETERROR The PIN may not hold"}},
      {"cancelled", {Cancel()}, "ERROR:Key finalization failed (0x80090036)\r\n", {}},
      {"never a PIN", {Pin("short")}, "ERROR:Key finalization failed (0x80070056)\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    std::filesystem::remove(log());
    std::filesystem::remove(home_.key_file());
    UseFakePinentry(Script().OnEach("GETPIN*", c.entries));
    const ProgramRun run = RunProgram(Terminal::kNone, {"generate-key"});
    const std::string seen = ReadFile(log());
    EXPECT_NE(seen.find("SETDESC Choose a PIN for the new key \"ardo-cli-attestation\".%0A%0AThe "
                        "key is kept in a file, encrypted under this PIN"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("\nSETPROMPT New PIN\n"), std::string::npos) << seen;
    for (const std::string& text : c.shown) EXPECT_NE(seen.find(text), std::string::npos) << text;
    if (c.line.empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.out;
      EXPECT_NE(ReadFile(home_.key_file()).find("ARDO SEALED"), std::string::npos);
    } else {
      EXPECT_EQ(run.out, c.line);
      EXPECT_FALSE(std::filesystem::exists(home_.key_file()));
    }
  }
  // Nothing to ask on: no key, and not the user's cancel.
  ClearTerminalEnvironment();
  UseFakePinentry(Script().On("GETPIN*", Cancel()));
  const ProgramRun run = RunProgram(Terminal::kNone, {"generate-key"});
  EXPECT_EQ(run.out, "ERROR:Key finalization failed (0x80090020)\r\n");
  EXPECT_FALSE(std::filesystem::exists(home_.key_file()));
}

// A new software key's PIN must resist a guesser who holds a copy of the
// file: each easy one is refused with why, the pinentry's quality bar is
// offered before every entry, and a few random words are taken.
TEST_F(PinentryTest, ANewPinMustBeHardToGuess) {
  setenv("DISPLAY", ":7", 1);
  const std::string dice = "mango tulip dozen crater velvet";
  UseFakePinentry(Script().OnEach(
      "GETPIN*",
      {Pin("password"), Pin("12345678"), Pin("qwertyuiop"), Pin("ardo-cli-attestation"),
       Pin("attestation2024"), Pin("abcdefghij"), Pin("73918462"), Pin(dice), Pin(dice)}));
  const ProgramRun made = RunProgram(Terminal::kNone, {"generate-key"});
  ASSERT_EQ(made.exit_code, 0) << made.out;
  const std::string seen = ReadFile(log());
  std::vector<std::string> errors;
  size_t bars = 0;
  std::istringstream lines(seen);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SETERROR ", 0) == 0) errors.push_back(WithoutLineBreaks(line.substr(9)));
    if (line == "SETQUALITYBAR Strength:") ++bars;
  }
  const std::string easy = "The PIN is too easy to guess: it is based on ";
  EXPECT_EQ(errors, (std::vector<std::string>{
                        easy + "a common password or word.",
                        easy + "a common password or word.",
                        easy + "a common password or word.",
                        easy + "the key's name, your user name or this program's name.",
                        easy + "the key's name, your user name or this program's name.",
                        easy + "a sequence, such as abcd or 1234.",
                        "The PIN is too easy to guess: choose a longer one, such as a few "
                        "random words.",
                    }));
  // Before each of the eight entries, not before the repeat.
  EXPECT_EQ(bars, 8u) << seen;
  EXPECT_NE(seen.find("SETQUALITYBAR_TT How hard the PIN is to guess."), std::string::npos);
  // The key opens with the PIN chosen.
  UseFakePinentry(Script().On("GETPIN*", Pin(dice)));
  const ProgramRun signed_run = RunProgram(Terminal::kNone, {"sign", "abc"});
  EXPECT_TRUE(SignatureVerifies(made.out, signed_run.out, "abc")) << signed_run.out;
}

// pinentry-qt and -gtk2 ask how good the PIN typed so far is, while GETPIN
// is open: each inquiry is answered (D <-100..100>, END), the PIN read as
// pinentry writes it there (space as '+'); a signature's dialog has no bar
// and declines (CAN), and the entry still counts.
TEST_F(PinentryTest, TheQualityBarIsAnswered) {
  setenv("DISPLAY", ":7", 1);
  const std::string answers = home_.root() + "/answers";
  const auto inquire = [&answers](const std::string& typed) {
    return Reply{"printf 'INQUIRE QUALITY %s\\n' '" + typed +
                 "'\nread -r d; [ \"$d\" = CAN ] || read -r end\n"
                 "printf '%s|%s\\n' \"$d\" \"$end\" >>'" +
                 answers + "'\nend=\n"};
  };
  const std::string dice = "mango tulip dozen crater velvet";
  const Reply choose = {
      inquire("password").shell + inquire("mango").shell + inquire("mango+tulip").shell +
      inquire("mango+tulip+dozen+crater+velvet").shell + inquire("a%2Bb").shell + Pin(dice).shell};
  UseFakePinentry(Script().OnEach("GETPIN*", {choose, Pin(dice)}));
  const ProgramRun made = RunProgram(Terminal::kNone, {"generate-key"});
  ASSERT_EQ(made.exit_code, 0) << made.out;
  std::vector<std::string> replies;
  std::istringstream lines(ReadFile(answers));
  for (std::string line; std::getline(lines, line);) replies.push_back(line);
  ASSERT_EQ(replies.size(), 5u) << ReadFile(answers);
  const auto quality = [](const std::string& reply) {
    EXPECT_EQ(reply.substr(0, 2), "D ") << reply;
    EXPECT_EQ(reply.substr(reply.find('|')), "|END") << reply;
    return std::stoi(reply.substr(2));
  };
  // Red while it would be refused, the more of the bar the nearer it is;
  // green once taken, full at five random words.
  EXPECT_EQ(quality(replies[0]), -1);  // "password"
  EXPECT_LT(quality(replies[1]), -1);  // "mango"
  EXPECT_GT(quality(replies[1]), -99);
  EXPECT_GT(quality(replies[2]), 0);  // "mango tulip"
  EXPECT_LT(quality(replies[2]), 100);
  EXPECT_EQ(quality(replies[3]), 100);
  EXPECT_LT(quality(replies[4]), 0);  // "a+b": too short, however strong

  std::filesystem::remove(answers);
  UseFakePinentry(Script().On("GETPIN*", {inquire("x").shell + Pin(dice).shell}));
  const ProgramRun signed_run = RunProgram(Terminal::kNone, {"sign", "abc"});
  EXPECT_TRUE(SignatureVerifies(made.out, signed_run.out, "abc")) << signed_run.out;
  EXPECT_EQ(ReadFile(answers), "CAN|\n");
}

// A sealed key signs once its PIN opens the seal: three entries at most,
// each wrong one answered "Wrong PIN."; the PIN is the approval, no yes/no
// dialog follows it; public-key asks nothing.
TEST_F(PinentryTest, ASealedKeySignsWithItsPin) {
  setenv("DISPLAY", ":7", 1);
  UseFakePinentry(Script().On("GETPIN*", Pin(kTestPin)));
  const ProgramRun made = RunProgram(Terminal::kNone, {"generate-key"});
  ASSERT_EQ(made.exit_code, 0);
  const std::string public_key = made.out;
  setenv("ARDO_KEYCHAIN_PINENTRY", (home_.root() + "/no-such-pinentry").c_str(), 1);
  EXPECT_EQ(RunProgram(Terminal::kNone, {"public-key"}).out, public_key);

  const std::string wrong = "ERROR:Signing failed (0x80090033)\r\n";
  const struct {
    const char* trace;
    std::vector<Reply> entries;  // the answers to GETPIN in turn, the last one again
    std::string line;            // empty: signed
    int asked;
    int wrong_shown;
  } cases[] = {
      {"right", {Pin(kTestPin)}, "", 1, 0},
      {"wrong, then right", {Pin("test-pin-2719"), Pin(kTestPin)}, "", 2, 1},
      {"wrong three times", {Pin("test-pin-2719")}, wrong, 3, 2},
      {"cancelled", {Pin("test-pin-2719"), Cancel()}, kCancelled, 2, 1},
      {"never a PIN", {Pin("1234")}, "ERROR:Signing failed (0x80070056)\r\n", 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    std::filesystem::remove(log());
    UseFakePinentry(Script().OnEach("GETPIN*", c.entries));
    const ProgramRun run = RunProgram(Terminal::kNone, {"sign", "abc"});
    if (c.line.empty()) {
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_TRUE(SignatureVerifies(public_key, run.out, "abc")) << run.out;
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.out, c.line);
    }
    const std::string seen = ReadFile(log());
    auto count = [&](const std::string& what) {
      int n = 0;
      for (size_t at = seen.find(what); at != std::string::npos; at = seen.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("GETPIN"), c.asked) << seen;
    EXPECT_EQ(count("SETERROR Wrong PIN.\n"), c.wrong_shown) << seen;
    EXPECT_EQ(count("CONFIRM"), 0) << seen;
    EXPECT_NE(seen.find("SETDESC Enter the PIN of the key \"ardo-cli-attestation\" to sign with "
                        "it.%0A%0ABiometric key for payment attestation\n"),
              std::string::npos)
        << seen;
    if (std::string(c.trace) == "never a PIN") {
      EXPECT_EQ(count("SETERROR The PIN is too short: at least 8 characters.\n"), 2) << seen;
    }
  }

  // A header line changed: the right PIN no longer opens the seal.
  std::string text = ReadFile(home_.key_file());
  text.replace(text.find("Biometric"), 9, "Diometric");
  std::ofstream(home_.key_file(), std::ios::trunc) << text;
  UseFakePinentry(Script().On("GETPIN*", Pin(kTestPin)));
  EXPECT_EQ(RunProgram(Terminal::kNone, {"sign", "abc"}).out, wrong);
}

// Only an absolute path names the dialog program: a name or a relative path
// is refused as a missing program is, and nothing runs, even where the
// current directory holds a program by that name.
TEST_F(PinentryTest, ARelativePinentryIsNeverRun) {
  UsePlainKey();
  setenv("DISPLAY", ":7", 1);
  std::filesystem::create_directories(home_.root() + "/sub");
  fake_pinentry::WriteScript(home_.root() + "/pinentry-tty", "echo RAN >>" + log() + "\necho OK\n");
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(home_.root());
  for (const char* program : {"pinentry-tty", "./pinentry-tty", "sub/../pinentry-tty"}) {
    SCOPED_TRACE(program);
    setenv("ARDO_KEYCHAIN_PINENTRY", program, 1);
    const ProgramRun run = RunProgram(Terminal::kNone, {"sign", "abc"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "ERROR:Signing failed (0x80070002)\r\n");
  }
  std::filesystem::current_path(was);
  EXPECT_FALSE(std::filesystem::exists(log()));
}

// Whether process `pid` is gone: no such process, or one that only waits to
// be reaped by whoever adopted it.
bool Gone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0;
}

// No dialog outlives the program: asked to end while the dialog is up, the
// program ends the pinentry and answers as a cancel; killed outright, the
// kernel ends the pinentry.
TEST_F(PinentryTest, NoDialogOutlivesTheProgram) {
  setenv("DISPLAY", ":7", 1);
  UseFakePinentry(Script().On("GETPIN*", Pin(kTestPin)));
  ASSERT_EQ(RunProgram(Terminal::kNone, {"generate-key"}).exit_code, 0);
  const std::string sealed = ReadFile(home_.key_file());
  const std::string pid_file = home_.root() + "/pinentry.pid";
  const struct {
    const char* trace;
    bool plain_key;  // the yes/no dialog, else a sealed key's PIN
    std::vector<std::string> args;
    int signal;
    std::string line;  // empty: killed, nothing said
  } cases[] = {
      {"SIGTERM at the PIN", false, {"sign", "abc"}, SIGTERM, kCancelled},
      {"SIGINT at the PIN", false, {"sign", "abc"}, SIGINT, kCancelled},
      {"SIGHUP at the PIN", false, {"sign", "abc"}, SIGHUP, kCancelled},
      {"SIGTERM at the yes/no question", true, {"sign", "abc"}, SIGTERM, kCancelled},
      {"SIGTERM at a new PIN",
       false,
       {"generate-key"},
       SIGTERM,
       "ERROR:Key finalization failed (0x80090036)\r\n"},
      {"SIGKILL at the PIN", false, {"sign", "abc"}, SIGKILL, ""},
      {"SIGKILL at the yes/no question", true, {"sign", "abc"}, SIGKILL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    if (c.plain_key) {
      UsePlainKey();
    } else {
      std::ofstream(home_.key_file(), std::ios::trunc) << sealed;
    }
    std::filesystem::remove(pid_file);
    std::filesystem::remove(log());
    UseFakePinentry(
        Script()
            .Before("echo $$ >" + pid_file + ".new && mv " + pid_file + ".new " + pid_file + "\n")
            .On("GETPIN*", Hang())
            .On("CONFIRM*", Hang()));
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    Options options;
    options.new_session = true;
    options.descriptors = {{STDIN_FILENO, null}};
    Child child = Start(c.args, options);
    close(null);
    // Up to the dialog: the pinentry has been asked its question.
    const std::string asked = c.plain_key ? "CONFIRM\n" : "GETPIN\n";
    for (int i = 0; i < 1000 && ReadFile(log()).find(asked) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(ReadFile(log()).find(asked), std::string::npos) << ReadFile(log());
    const pid_t pinentry = std::stoi(ReadFile(pid_file));
    ASSERT_FALSE(Gone(pinentry));
    kill(child.pid, c.signal);
    const Outcome run = Finish(child);
    if (c.line.empty()) {
      EXPECT_EQ(run.exit_code, 128 + SIGKILL);
      for (int i = 0; i < 100 && !Gone(pinentry); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.out, c.line);
      EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(Gone(pinentry));
    if (!Gone(pinentry)) kill(pinentry, SIGKILL);
  }
}

// Asked to end once the PIN is given, while the seal's key is derived (a
// fraction of a second on an idle machine, which cannot be cut short): no
// signature is printed, and the run ends as a cancelled dialog does, within
// a second of when the derivation would have ended it anyway. generate-key
// stores no key then, and ends as a cancelled choice of the PIN does.
TEST_F(PinentryTest, ARequestToEndAfterThePinIsHonoured) {
  setenv("DISPLAY", ":7", 1);
  UseFakePinentry(Script().On("GETPIN*", Pin(kTestPin)));
  ASSERT_EQ(RunProgram(Terminal::kNone, {"generate-key"}).exit_code, 0);
  const std::string sealed = ReadFile(home_.key_file());
  const std::string answered = home_.root() + "/answered";
  // One entry: the new PIN comes typed twice in pinentry's repeat field.
  UseFakePinentry(Script().On(
      "GETPIN*", {fake_pinentry::RepeatedPin(kTestPin).shell + ": >" + answered + "\n"}));
  // The time from the answer to the end, with nobody asking to end: what
  // the derivation takes here.
  const auto after_answer = [&](const std::vector<std::string>& args, int signal, Outcome* run) {
    std::filesystem::remove(answered);
    Options options;
    options.new_session = true;
    Child child = Start(args, options);
    for (int i = 0; i < 2000 && !std::filesystem::exists(answered); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(std::filesystem::exists(answered)) << ReadFile(log());
    const auto answer = std::chrono::steady_clock::now();
    if (signal != 0) kill(child.pid, signal);
    *run = Finish(child);
    return run->end - answer;
  };
  Outcome signed_run;
  const auto derivation = after_answer({"sign", "abc"}, 0, &signed_run);
  ASSERT_EQ(signed_run.exit_code, 0) << signed_run.out;
  const struct {
    const char* trace;
    std::vector<std::string> args;
    int signal;
    std::string line;
  } cases[] = {
      {"SIGTERM while signing", {"sign", "abc"}, SIGTERM, kCancelled},
      {"SIGINT while signing", {"sign", "abc"}, SIGINT, kCancelled},
      {"SIGHUP while signing", {"sign", "abc"}, SIGHUP, kCancelled},
      {"SIGTERM while a key is made",
       {"generate-key"},
       SIGTERM,
       "ERROR:Key finalization failed (0x80090036)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    std::ofstream(home_.key_file(), std::ios::trunc) << sealed;
    Outcome run;
    EXPECT_LT(after_answer(c.args, c.signal, &run), derivation + std::chrono::seconds(1));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, c.line);
    EXPECT_EQ(run.err, "");
    if (c.args[0] == "generate-key") {
      EXPECT_FALSE(std::filesystem::exists(home_.key_file()));
    } else {
      EXPECT_EQ(ReadFile(home_.key_file()), sealed);
    }
  }
}

// A parent that starts the program with SIGCHLD ignored would have the
// kernel reap the program's children as they end, and a pid that the
// program still signals or waits for could name another process by then:
// the program puts the default back before anything else, and the dialog
// goes as usual, leaving no pinentry behind.
TEST_F(PinentryTest, AParentIgnoringSigchldChangesNothing) {
  const std::string public_key = UsePlainKey();
  setenv("DISPLAY", ":7", 1);
  const std::string status = home_.root() + "/program.status";
  const std::string pid_file = home_.root() + "/pinentry.pid";
  UseFakePinentry(
      Script().Before("cat /proc/$PPID/status >" + status + "\necho $$ >" + pid_file + "\n"));
  // dash's trap leaves SIGCHLD to itself; perl ignores it as a parent can.
  Options options;
  options.program = "perl";
  const Outcome run =
      Exec({"-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV", ARDO_PROGRAM, "sign", "abc"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(SignatureVerifies(public_key, run.out, "abc")) << run.out;
  const std::string seen = ReadFile(status);
  const size_t at = seen.find("\nSigIgn:\t");
  ASSERT_NE(at, std::string::npos) << seen;
  const unsigned long long ignored = std::stoull(seen.substr(at + 9, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGCHLD - 1)), 0u) << seen;
  EXPECT_TRUE(Gone(std::stoi(ReadFile(pid_file))));
}

// The children of process `pid`, each by its name (comm) and its command
// line, NULs as spaces.
std::vector<std::pair<std::string, std::string>> ChildNames(pid_t pid) {
  const std::string p = std::to_string(pid);
  std::istringstream children(ReadFile("/proc/" + p + "/task/" + p + "/children"));
  std::vector<std::pair<std::string, std::string>> names;
  for (std::string child; children >> child;) {
    std::string name = ReadFile("/proc/" + child + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    std::string command = ReadFile("/proc/" + child + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    names.emplace_back(name, command);
  }
  return names;
}

// Runs the program as the leader of a session on a new pseudo-terminal, with
// standard input on /dev/null; *terminal: the terminal's side, kept open.
Child StartOnTerminal(const std::vector<std::string>& args, int* terminal, int* master) {
  EXPECT_EQ(openpty(master, terminal, nullptr, nullptr, nullptr), 0);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  Options options;
  options.new_session = true;
  options.controlling_terminal = *terminal;
  options.descriptors = {{STDIN_FILENO, null}};
  Child child = Start(args, options);
  close(null);
  return child;
}

// The guard that gives the terminal back once the program has died at the
// dialog, and must outlive it, has a name of its own: what looks for the
// program by its name or command line (pkill, pkill -f) does not find it.
TEST_F(PinentryTest, TheGuardHasANameOfItsOwn) {
  UsePlainKey();
  UseFakePinentry(Script().On("CONFIRM*", Hang()));
  int terminal = -1, master = -1;
  Child child = StartOnTerminal({"sign", "abc"}, &terminal, &master);
  for (int i = 0; i < 1000 && ReadFile(log()).find("CONFIRM\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto names = ChildNames(child.pid);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(Finish(child).out, kCancelled);
  close(terminal);
  close(master);
  ASSERT_EQ(names.size(), 2u);
  const std::string program = std::filesystem::path(ARDO_PROGRAM).filename().string();
  int guards = 0;
  for (const auto& [name, command] : names) {
    guards += name == "ardo-tty-guard";
    EXPECT_NE(program.rfind(name, 0), 0u) << name;
    EXPECT_EQ(command.find(program), std::string::npos) << command;
  }
  EXPECT_EQ(guards, 1);
}

// Killed at the dialog, the program leaves the guard to give the terminal
// back once the pinentry has gone: not where the shell has set modes of
// its own meanwhile.
TEST_F(PinentryTest, TheGuardLeavesModesSetAfterTheProgramDied) {
  UsePlainKey();
  const std::string pid_file = home_.root() + "/pinentry.pid";
  // The dialog's modes; then a pinentry that outlives the program until the
  // test ends it (it ignores the SIGTERM that the program's death sends, and
  // the SIGHUP that the session leader's death sends the foreground).
  UseFakePinentry(Script().On("CONFIRM*", {"stty -echo </dev/tty\necho $$ >" + pid_file +
                                           "\ntrap '' TERM HUP\n" + Hang().shell}));
  // The guard and the pinentry, orphaned, become the test's to reap.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int terminal = -1, master = -1;
  Child child = StartOnTerminal({"sign", "abc"}, &terminal, &master);
  termios before = {};
  ASSERT_EQ(tcgetattr(terminal, &before), 0);
  for (int i = 0; i < 1000 && !std::filesystem::exists(pid_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(pid_file)) << ReadFile(log());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const pid_t pinentry = std::stoi(ReadFile(pid_file));
  kill(child.pid, SIGKILL);
  EXPECT_EQ(Finish(child).exit_code, 128 + SIGKILL);
  // The guard reads the dialog's modes as the program dies; then the shell
  // sets its own (echo back on, but no canonical input).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  termios shell = before;
  shell.c_lflag = (shell.c_lflag | ECHO) & ~static_cast<tcflag_t>(ICANON);
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &shell), 0);
  kill(pinentry, SIGKILL);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(-1, nullptr, WNOHANG) >= 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  termios now = {};
  ASSERT_EQ(tcgetattr(terminal, &now), 0);
  EXPECT_EQ(now.c_lflag, shell.c_lflag);
  close(terminal);
  close(master);
}

// The program gives the terminal back itself from a background process
// group: a shell with job control runs it, and the foreground moves to
// another group before the pinentry answers. The program must finish, not
// be stopped by SIGTTOU.
TEST_F(PinentryTest, TheProgramRestoresTheTerminalFromTheBackground) {
  const std::string public_key = UsePlainKey();
  const std::string moved = home_.root() + "/moved";
  const std::string holder = home_.root() + "/holder.pid";
  const std::string program = home_.root() + "/program.pid";
  const std::string status = home_.root() + "/status";
  // The dialog's modes; a process of a new group of the session takes the
  // foreground (SIGTTOU is ignored, as the pinentry has it) and keeps it
  // while the user answers.
  const std::string take_foreground =
      "perl -MPOSIX -e 'setpgid(0, 0); open(my $t, \"+<\", \"/dev/tty\") or exit 1;"
      " tcsetpgrp(fileno($t), getpgrp()) or exit 1; open(my $m, \">\", $ARGV[0]); close($m);"
      " sleep 30' " +
      moved + " &\necho $! >" + holder + "\n";
  UseFakePinentry(Script().On(
      "CONFIRM*", {"echo $PPID >" + program + "\nstty -echo </dev/tty\n" + take_foreground +
                   "while [ ! -e " + moved + " ]; do sleep 0.05; done\necho OK\n"}));
  int terminal = -1, master = -1;
  ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  termios before = {};
  ASSERT_EQ(tcgetattr(terminal, &before), 0);
  Child shell = StartShellOnTerminal("set -m; \"$0\" sign abc; echo $? >\"$1\"",
                                     {ARDO_PROGRAM, status}, terminal);
  for (int i = 0; i < 1000 && !std::filesystem::exists(status); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A program stopped in the background would keep the output open.
  if (std::filesystem::exists(program)) kill(std::stoi(ReadFile(program)), SIGKILL);
  const Outcome run = Finish(shell);
  if (std::filesystem::exists(holder)) kill(std::stoi(ReadFile(holder)), SIGKILL);
  EXPECT_TRUE(std::filesystem::exists(moved)) << ReadFile(log());
  EXPECT_EQ(ReadFile(status), "0\n");
  EXPECT_TRUE(SignatureVerifies(public_key, run.out, "abc")) << run.out;
  termios now = {};
  ASSERT_EQ(tcgetattr(terminal, &now), 0);
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  close(terminal);
  close(master);
}

// Started as a background job, the program waits, stopped, for the
// foreground before a dialog on the terminal begins: the pinentry starts with
// SIGTTOU ignored, so it could set its modes from the background, and a shell
// that then brings the job forward (bash's fg) takes those modes for its own
// and puts them back when the job ends. A request to end that continues the
// stopped job ends it, with no dialog.
TEST_F(PinentryTest, ATerminalDialogWaitsForTheForeground) {
  const struct {
    // What the shell does with the stopped job (dash's wait may still see it
    // stopped, 128 + SIGTTOU, just after the SIGCONT).
    const char* then;
    const char* status;
    bool signs;
  } cases[] = {
      {"fg >/dev/null", "0\n", true},
      {"kill -TERM %1; kill -CONT %1\n"
       "while wait $!; s=$?; [ $s -eq 150 ]; do :; done; (exit $s)",
       "1\n", false},
  };
  const std::string public_key = UsePlainKey();
  // A dialog as pinentry-tty's: echo off, then a line read from the terminal.
  UseFakePinentry(
      Script().On("CONFIRM*", {"stty -echo </dev/tty\nread line </dev/tty\necho OK\n"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.then);
    const std::string modes = home_.root() + "/modes";
    const std::string status = home_.root() + "/status";
    const std::string out = home_.root() + "/out";
    for (const std::string& file : {modes, status, out, log()}) std::filesystem::remove(file);
    int terminal = -1, master = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    // The modes before, while the job is stopped in the background, and
    // after it.
    const std::string script =
        "set -m; stty -g </dev/tty >\"$1\"; \"$0\" sign abc >\"$3\" &\n"
        "while :; do read -r stat </proc/$!/stat; state=${stat##*) }\n"
        "  case $state in T*) break;; esac; sleep 0.05; done\n"
        "stty -g </dev/tty >>\"$1\"; " +
        std::string(c.then) + "; echo $? >\"$2\"; stty -g </dev/tty >>\"$1\"\n";
    Child shell = StartShellOnTerminal(script, {ARDO_PROGRAM, modes, status, out}, terminal);
    const auto lines = [&] {
      const std::string text = ReadFile(modes);
      return std::count(text.begin(), text.end(), '\n');
    };
    for (int i = 0; i < 1000 && lines() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The answer the dialog reads once it has the terminal.
    ASSERT_EQ(write(master, "\n", 1), 1);
    for (int i = 0; i < 1000 && !std::filesystem::exists(status); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(terminal);
    Finish(shell);
    close(master);
    std::istringstream seen(ReadFile(modes));
    std::string before, stopped, after;
    std::getline(seen, before);
    std::getline(seen, stopped);
    std::getline(seen, after);
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(stopped, before) << "the dialog changed the modes from the background";
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadFile(status), c.status);
    if (c.signs) {
      EXPECT_TRUE(SignatureVerifies(public_key, ReadFile(out), "abc")) << ReadFile(out);
    } else {
      EXPECT_EQ(ReadFile(out), kCancelled);
      EXPECT_EQ(ReadFile(log()).find("CONFIRM"), std::string::npos) << ReadFile(log());
    }
  }
}

// One way to write a PIN: a new key's PIN is chosen and entered as the same
// text, however its accents were typed, and never with characters that
// cannot be seen or typed reliably.
TEST_F(PinentryTest, APinIsWrittenOneWay) {
  setenv("DISPLAY", ":7", 1);
  const std::string nfc = "caf\xc3\xa9-2718";
  const std::string nfd = "cafe\xcc\x81-2718";
  const auto times = [](int n, const std::string& what) {
    std::string out;
    for (int i = 0; i < n; ++i) out += what;
    return out;
  };
  const struct {
    const char* trace;
    std::string entry;
    std::string shown;
  } refused[] = {
      {"zero-width spaces", "1234" + times(4, "\xe2\x80\x8b"), "invisible characters"},
      {"byte order marks", "1234" + times(4, "\xef\xbb\xbf"), "invisible characters"},
      {"right-to-left overrides", times(8, "\xe2\x80\xae"), "change the text's direction"},
      {"no-break spaces", times(8, "\xc2\xa0"), "spaces only"},
      {"private use", times(8, "\xee\x80\x80"), "private-use characters"},
      {"noncharacters", times(8, "\xef\xb7\x90"), "not characters"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.trace);
    std::filesystem::remove(log());
    UseFakePinentry(Script().OnEach("GETPIN*", {Pin(c.entry), Pin(nfc), Pin(nfc)}));
    EXPECT_EQ(RunProgram(Terminal::kNone, {"generate-key"}).exit_code, 0);
    const std::string seen = WithoutLineBreaks(ReadFile(log()));
    EXPECT_NE(seen.find("SETERROR The PIN may not"), std::string::npos);
    EXPECT_NE(seen.find(c.shown), std::string::npos) << seen;
  }

  // Chosen in NFC (typed twice, the second time decomposed), entered in NFD.
  UseFakePinentry(Script().OnEach("GETPIN*", {Pin(nfc), Pin(nfd)}));
  const ProgramRun made = RunProgram(Terminal::kNone, {"generate-key"});
  ASSERT_EQ(made.exit_code, 0) << made.out;
  EXPECT_NE(ReadFile(home_.key_file()).find("\npin-form: opaquestring\npublic-key: "),
            std::string::npos);
  for (const std::string& entered : {nfd, nfc}) {
    UseFakePinentry(Script().On("GETPIN*", Pin(entered)));
    const ProgramRun run = RunProgram(Terminal::kNone, {"sign", "abc"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_TRUE(SignatureVerifies(made.out, run.out, "abc")) << run.out;
  }
}

// A key sealed before PINs were prepared opens with its PIN's exact bytes
// (here decomposed, with a no-break space), and with nothing else.
TEST_F(PinentryTest, AnOlderSealedKeyTakesItsPinAsEntered) {
  setenv("DISPLAY", ":7", 1);
  const std::string stored =
      "ardo-keychain key 2\n"
      "algorithm: ECDSA_P256\n"
      "ui-policy-version: 1\n"
      "ui-policy-flags: 1\n"
      "ui-policy-creation-title: Ardo%20CLI\n"
      "ui-policy-description: Biometric%20key%20for%20payment%20attestation\n"
      "public-key: 041c95c4570af586bd21455b32fd76e6058c8559cfdfbeb6af09bed3bd192bb35e770e1b65d0c4c"
      "78f206bb2e4fd42e9acdde9fefa51b33fb8fcfaf7a2eff4d066\n"
      "seal-kdf: argon2id v=19 m=65536 t=3 p=1\n"
      "seal-salt: 8da6365b3db46fa245b159ad84b2c1f9\n"
      "seal-cipher: chacha20-poly1305\n"
      "seal-nonce: 3d692d8e7d62911e29d57eb7\n"
      "-----BEGIN ARDO SEALED EC PRIVATE KEY-----\n"
      "L2BYBFgfiRW9qCIyvfgjj2HhtyWT8Ct5JXUTPjQO1YiPF+2ZW/qIVU4Y+cZ9U2Zg\n"
      "-----END ARDO SEALED EC PRIVATE KEY-----\n";
  const std::string public_key =
      "OK:MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEHJXEVwr1hr0hRVsy/XbmBYyFWc/fvravCb7TvRkrs153Dhtl0MTH"
      "jyBrsuT9Qums3en++lGzP7j8+vei7/TQZg==\r\n";
  const std::string pin =
      "cafe\xcc\x81\xc2\xa0"
      "1234";
  const std::string prepared = "caf\xc3\xa9 1234";
  std::filesystem::create_directories(home_.store());
  std::filesystem::permissions(home_.data() + "/ardo-keychain", std::filesystem::perms::owner_all);
  std::filesystem::permissions(home_.store(), std::filesystem::perms::owner_all);
  std::ofstream(home_.key_file(), std::ios::binary) << stored;
  std::filesystem::permissions(
      home_.key_file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  UseFakePinentry(Script().On("GETPIN*", Pin(prepared)));
  EXPECT_EQ(RunProgram(Terminal::kNone, {"sign", "abc"}).out,
            "ERROR:Signing failed (0x80090033)\r\n");
  UseFakePinentry(Script().On("GETPIN*", Pin(pin)));
  const ProgramRun run = RunProgram(Terminal::kNone, {"sign", "abc"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(SignatureVerifies(public_key, run.out, "abc")) << run.out;
  EXPECT_EQ(ReadFile(home_.key_file()), stored);
}

class ServicePinentryTest : public PinentryTest {
 protected:
  void SetUp() override {
    PinentryTest::SetUp();
    setenv("DISPLAY", ":7", 1);
    UseFakePinentry(Script().On("GETPIN*", Pin(kTestPin)));
    ASSERT_EQ(NCryptOpenStorageProvider(&provider_, MS_KEY_STORAGE_PROVIDER, 0), ERROR_SUCCESS);
  }
  void TearDown() override {
    if (key_ != 0) NCryptFreeObject(key_);
    NCryptFreeObject(provider_);
  }

  void CreateKey(const CngChar* title, const CngChar* description, const CngChar* friendly_name,
                 DWORD flags = NCRYPT_UI_PROTECT_KEY_FLAG) {
    if (key_ != 0) NCryptFreeObject(key_);
    ASSERT_EQ(NCryptCreatePersistedKey(provider_, &key_, u"ECDSA_P256", u"ardo-cli-attestation", 0,
                                       NCRYPT_OVERWRITE_KEY_FLAG),
              ERROR_SUCCESS);
    NCRYPT_UI_POLICY policy = {1, flags, title, friendly_name, description};
    ASSERT_EQ(
        NCryptSetProperty(key_, u"UI Policy", reinterpret_cast<PBYTE>(&policy), sizeof policy, 0),
        ERROR_SUCCESS);
    ASSERT_EQ(NCryptFinalizeKey(key_, 0), ERROR_SUCCESS);
  }

  SECURITY_STATUS Sign(DWORD flags = 0) {
    BYTE digest[32] = {1, 2, 3};
    BYTE signature[64] = {};
    DWORD size = 0;
    return NCryptSignHash(key_, nullptr, digest, 32, signature, 64, &size, flags);
  }

  NCRYPT_PROV_HANDLE provider_ = 0;
  NCRYPT_KEY_HANDLE key_ = 0;
};

TEST_F(ServicePinentryTest, TheSizeQueryAndASilentCallerAreNeverAsked) {
  CreateKey(u"Ardo CLI", u"Biometric key for payment attestation", nullptr);
  std::filesystem::remove(log());  // the new PIN's dialog
  BYTE digest[32] = {};
  DWORD size = 0;
  EXPECT_EQ(NCryptSignHash(key_, nullptr, digest, 32, nullptr, 0, &size, 0), ERROR_SUCCESS);
  EXPECT_EQ(size, 64u);
  BYTE signature[64];
  EXPECT_EQ(NCryptSignHash(key_, nullptr, digest, 32, signature, 64, &size, NCRYPT_SILENT_FLAG),
            NTE_SILENT_CONTEXT);
  EXPECT_FALSE(std::filesystem::exists(log()));

  EXPECT_EQ(Sign(), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(log()));
}

TEST_F(ServicePinentryTest, AKeyWithoutTheProtectFlagIsNotAsked) {
  CreateKey(u"Ardo CLI", u"Biometric key for payment attestation", nullptr, 0);
  EXPECT_EQ(Sign(), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(log()));
}

TEST_F(ServicePinentryTest, TextsAreEscapedAndFitOneLine) {
  const std::u16string long_description(3000, u'\u00e9');
  const struct {
    const char* trace;
    const CngChar* title;
    const CngChar* description;
    const CngChar* friendly_name;
    std::string texts;
  } cases[] = {
      {"control characters and percent", u"Ardo\nCLI", u"100% sure?\r\nsay\tso\x1b[2J", nullptr,
       "SETTITLE Ardo%0ACLI\n"
       "SETDESC Enter the PIN of the key \"ardo-cli-attestation\" to sign with it.%0A%0A"
       "100%25 sure?%0D%0Asay%09so%1B[2J\n"},
      {"no title, a friendly name, no description", u"", u"", u"Payment key",
       "SETDESC Enter the PIN of the key \"Payment key\" to sign with it.\n"},
      {"UTF-8 passes as it is", u"Ardo CLI", u"Schl\u00fcssel \u20ac \U0001F511", nullptr,
       "SETTITLE Ardo CLI\n"
       "SETDESC Enter the PIN of the key \"ardo-cli-attestation\" to sign with it.%0A%0A"
       "Schl\xc3\xbcssel \xe2\x82\xac \xf0\x9f\x94\x91\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    CreateKey(c.title, c.description, c.friendly_name);
    std::filesystem::remove(log());
    EXPECT_EQ(Sign(), ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(log()),
              "OPTION display=:7\nSETTIMEOUT 0\n" + c.texts + "SETPROMPT Enter PIN\nGETPIN\n");
  }

  // A description too long for one Assuan line is cut between characters.
  CreateKey(u"Ardo CLI", long_description.c_str(), nullptr);
  std::filesystem::remove(log());
  EXPECT_EQ(Sign(), ERROR_SUCCESS);
  std::istringstream lines(ReadFile(log()));
  std::string line;
  while (std::getline(lines, line) && line.compare(0, 8, "SETDESC ") != 0) {
  }
  const std::string head =
      "SETDESC Enter the PIN of the key \"ardo-cli-attestation\" to sign with it.%0A%0A";
  ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
  EXPECT_LE(line.size(), 1000u);
  EXPECT_GE(line.size(), 998u);
  ASSERT_EQ(line.substr(line.size() - 3), "...");
  // Broken into lines that every flavour shows whole.
  std::string body;
  size_t column = 0, breaks = 0;
  for (size_t at = head.size(); at < line.size() - 3; ++at) {
    if (line.compare(at, 3, "%0A") == 0) {
      EXPECT_EQ(column, ardo::kDialogLineWidth) << at;
      column = 0;
      ++breaks;
      at += 2;
      continue;
    }
    body += line[at];
    if ((static_cast<unsigned char>(line[at]) & 0xC0) != 0x80) ++column;
  }
  EXPECT_GE(breaks, 5u) << line;
  EXPECT_EQ(body.size() % 2, 0u);
  for (size_t i = 0; i < body.size(); i += 2) ASSERT_EQ(body.substr(i, 2), "\xc3\xa9") << i;
}

}  // namespace
