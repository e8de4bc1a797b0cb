// The whole life of the attestation key on Windows: the built program runs as
// a child with its output on pipes, against the platform's own key storage
// service, and what it prints is checked with the platform's own functions
// (CryptoAPI decodes the key and the base64, BCryptVerifySignature checks the
// signatures). Every line is compared byte for byte, "\r\n" included.
//
// A key that generate-key makes is UI-protected: the platform asks the user
// when it is created and before each signature. Those steps run only when
// ARDO_SYSTEM_TEST_PERSON=1 says that a person is at the keyboard to answer;
// without one, a key that the test stores itself, without the policy, stands
// in for it. Under Wine, whose key storage keeps no keys, every step that
// needs a stored key is skipped with the reason.
//
// The program's key name is fixed: where a key of that name already exists
// the test touches nothing, so that it never replaces someone's real key.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ansi_text.h"
#include "platform/cng.h"
// wincrypt.h comes with windows.h unless WIN32_LEAN_AND_MEAN leaves it out.
#include <wincrypt.h>

namespace {

using Bytes = std::vector<uint8_t>;

const wchar_t kKeyName[] = L"ardo-cli-attestation";
const std::string kNotFound =
    "ERROR:Attestation key not found. Run setup to generate a new key.\r\n";

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool PersonAtKeyboard() {
  wchar_t value[8] = {};
  const DWORD size = GetEnvironmentVariableW(L"ARDO_SYSTEM_TEST_PERSON", value, 8);
  return size == 1 && value[0] == L'1';
}

// Instructions for the person, on the console where there is one (ctest and
// GoogleTest hold back what goes to the standard streams).
void TellPerson(const std::string& what) {
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  const std::string line = ">>> " + what + "\r\n";
  DWORD written = 0;
  if (console == INVALID_HANDLE_VALUE ||
      !WriteFile(console, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
    std::cerr << line << std::flush;
  }
  if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
}

std::string Hex(uint32_t value) {
  char text[11];
  snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

// The program sits next to this test (see CMakeLists.txt).
std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  path.resize(size);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"ardo-keychain-win.exe";
}

// One argument as the C runtime splits a command line: quoted where it holds
// a blank or a quote, with the backslashes before a quote doubled.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

void ReadAll(HANDLE pipe, std::string* into) {
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0)
    into->append(buffer, read);
}

struct Outcome {
  DWORD exit_code = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

std::ostream& operator<<(std::ostream& os, const Outcome& run) {
  return os << "exit " << run.exit_code << ", stdout \"" << run.out << "\", stderr \"" << run.err
            << "\"";
}

// Runs the program with stdin on NUL and stdout and stderr on pipes. A run
// that does not end in time is killed and fails the test.
Outcome RunProgram(const std::vector<std::wstring>& args, DWORD timeout_ms = 60000) {
  Outcome run;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    ADD_FAILURE() << "could not create pipes (error " << GetLastError() << ")";
    return run;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  const HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  const std::wstring program = ProgramPath();
  std::wstring command_line = Quote(program);
  for (const auto& arg : args) command_line += L" " + Quote(arg);
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  const DWORD start_error = GetLastError();
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    ADD_FAILURE() << "could not start the program (error " << start_error << ")";
    return run;
  }
  std::thread out_reader(ReadAll, out_read, &run.out);
  std::thread err_reader(ReadAll, err_read, &run.err);
  if (WaitForSingleObject(process.hProcess, timeout_ms) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 0xFFFFFFFF);
    WaitForSingleObject(process.hProcess, INFINITE);
    ADD_FAILURE() << "the program did not end within " << timeout_ms / 1000 << " s";
  }
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  out_reader.join();
  err_reader.join();
  CloseHandle(out_read);
  CloseHandle(err_read);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

Bytes Base64Decode(const std::string& text) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            nullptr, &size, nullptr, nullptr)) {
    return {};
  }
  Bytes bytes(size);
  CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                       bytes.data(), &size, nullptr, nullptr);
  bytes.resize(size);
  return bytes;
}

std::string Base64Encode(const Bytes& bytes) {
  DWORD size = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, nullptr,
                            &size)) {
    return {};
  }
  std::string text(size, '\0');
  CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, &text[0], &size);
  text.resize(size);
  return text;
}

// The base64 payload of an "OK:<base64>\r\n" line that decodes and encodes
// back to the same text; empty for any other line.
Bytes OkPayload(const std::string& line) {
  const std::string head = "OK:", tail = "\r\n";
  if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return {};
  }
  const std::string text = line.substr(head.size(), line.size() - head.size() - tail.size());
  const Bytes bytes = Base64Decode(text);
  return Base64Encode(bytes) == text ? bytes : Bytes();
}

// r‖s from a DER ECDSA-Sig-Value (RFC 3279: a SEQUENCE of two INTEGERs),
// each made 32 bytes; empty when the encoding is not strict DER.
Bytes DerSignatureToRaw(const Bytes& der) {
  if (der.size() < 8 || der[0] != 0x30 || static_cast<size_t>(der[1]) != der.size() - 2) return {};
  Bytes raw;
  size_t at = 2;
  for (int i = 0; i < 2; ++i) {
    if (at + 2 > der.size() || der[at] != 0x02) return {};
    const size_t length = der[at + 1];
    const size_t start = at + 2;
    if (length == 0 || length > 33 || start + length > der.size()) return {};
    // No needless leading zero, and no negative number.
    if (length > 1 && der[start] == 0 && der[start + 1] < 0x80) return {};
    if (der[start] >= 0x80) return {};
    const size_t skip = length == 33 ? 1 : 0;
    if (skip == 1 && der[start] != 0) return {};
    raw.insert(raw.end(), 32 - (length - skip), 0);
    raw.insert(raw.end(), der.begin() + static_cast<ptrdiff_t>(start + skip),
               der.begin() + static_cast<ptrdiff_t>(start + length));
    at = start + length;
  }
  return at == der.size() ? raw : Bytes();
}

// Checks a DER signature over SHA-256 of message against a DER
// SubjectPublicKeyInfo with the platform's own import, hash and verify.
// Returns "" when it verifies, else what failed.
std::string VerifyWithPlatform(const Bytes& spki, const std::string& message, const Bytes& der) {
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD info_size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, spki.data(),
                           static_cast<DWORD>(spki.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &info,
                           &info_size)) {
    return "CryptDecodeObjectEx could not decode the public key (error " +
           std::to_string(GetLastError()) + ")";
  }
  BCRYPT_KEY_HANDLE key = nullptr;
  const BOOL imported = CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info, 0, nullptr, &key);
  const DWORD import_error = GetLastError();
  LocalFree(info);
  if (!imported) {
    return "CryptImportPublicKeyInfoEx2 failed (error " + std::to_string(import_error) + ")";
  }
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  UCHAR digest[32] = {};
  NTSTATUS status = BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (status == 0) {
    status =
        BCryptHash(sha256, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                   static_cast<ULONG>(message.size()), digest, sizeof digest);
    BCryptCloseAlgorithmProvider(sha256, 0);
  }
  std::string verdict;
  Bytes raw = DerSignatureToRaw(der);
  if (status != 0) {
    verdict = "BCryptHash failed (" + Hex(static_cast<uint32_t>(status)) + ")";
  } else if (raw.size() != 64) {
    verdict = "the signature is no strict DER ECDSA-Sig-Value";
  } else {
    status = BCryptVerifySignature(key, nullptr, digest, sizeof digest, raw.data(),
                                   static_cast<ULONG>(raw.size()), 0);
    if (status != 0) verdict = "BCryptVerifySignature: " + Hex(static_cast<uint32_t>(status));
  }
  BCryptDestroyKey(key);
  return verdict;
}

// What the program's key lookup would find: the provider that it opens
// (the platform one where that opens, else the software one), and whether a
// key of the program's name is in either provider.
struct Store {
  std::wstring provider_name;  // the one the program uses; empty if none opens
  std::wstring key_found_in;   // empty if no key of that name exists
};

Store LookAtStore() {
  Store store;
  for (const wchar_t* name : {MS_PLATFORM_CRYPTO_PROVIDER, MS_KEY_STORAGE_PROVIDER}) {
    NCRYPT_PROV_HANDLE provider = 0;
    if (NCryptOpenStorageProvider(&provider, name, 0) != 0) continue;
    if (store.provider_name.empty()) store.provider_name = name;
    NCRYPT_KEY_HANDLE key = 0;
    if (store.key_found_in.empty() &&
        NCryptOpenKey(provider, &key, kKeyName, 0, NCRYPT_SILENT_FLAG) == 0) {
      store.key_found_in = name;
      NCryptFreeObject(key);
    }
    NCryptFreeObject(provider);
  }
  return store;
}

// For messages: the wide text as UTF-8.
std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int wide_size = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, &out[0], size, nullptr, nullptr);
  }
  return out;
}

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GetFileAttributesW(ProgramPath().c_str()), INVALID_FILE_ATTRIBUTES)
        << "no program next to the test";
    store_ = LookAtStore();
    if (!store_.key_found_in.empty()) {
      GTEST_SKIP() << "a key named ardo-cli-attestation already exists in the "
                   << Narrow(store_.key_found_in)
                   << ", and the test would replace it; run delete-key first if it is not needed";
    }
    ASSERT_FALSE(store_.provider_name.empty()) << "no key storage provider opens";
  }

  // Skips the rest of a test where the key storage service cannot keep a key,
  // which under Wine it cannot; on Windows that is a failure.
  bool StoreKeepsKeys() {
    NCRYPT_PROV_HANDLE provider = 0;
    NCRYPT_KEY_HANDLE key = 0;
    const wchar_t probe[] = L"ardo-keychain-system-test-probe";
    std::string failed;
    SECURITY_STATUS status = NCryptOpenStorageProvider(&provider, store_.provider_name.c_str(), 0);
    if (status != 0) {
      failed = "NCryptOpenStorageProvider";
    } else {
      status = NCryptCreatePersistedKey(provider, &key, NCRYPT_ECDSA_P256_ALGORITHM, probe, 0,
                                        NCRYPT_OVERWRITE_KEY_FLAG);
      if (status != 0) failed = "NCryptCreatePersistedKey (ECDSA_P256)";
    }
    if (failed.empty()) {
      status = NCryptFinalizeKey(key, 0);
      NCryptFreeObject(key);
      key = 0;
      if (status != 0) failed = "NCryptFinalizeKey";
    }
    if (failed.empty()) {
      status = NCryptOpenKey(provider, &key, probe, 0, 0);
      if (status != 0) failed = "NCryptOpenKey of a stored key";
    }
    if (failed.empty()) {
      status = NCryptDeleteKey(key, 0);
      if (status != 0) failed = "NCryptDeleteKey";
    }
    if (provider != 0) NCryptFreeObject(provider);
    if (failed.empty()) return true;
    const std::string why = "the key storage service cannot keep a key: " + failed + " gives " +
                            Hex(static_cast<uint32_t>(status));
    if (UnderWine()) {
      skip_reason_ = "Wine: " + why;
    } else {
      ADD_FAILURE() << why;
    }
    return false;
  }

  // A P-256 key of the program's name, stored by the test without a UI policy.
  Bytes StoreKeyThatAsksNobody() {
    NCRYPT_PROV_HANDLE provider = 0;
    NCRYPT_KEY_HANDLE key = 0;
    Bytes spki;
    if (NCryptOpenStorageProvider(&provider, store_.provider_name.c_str(), 0) == 0 &&
        NCryptCreatePersistedKey(provider, &key, NCRYPT_ECDSA_P256_ALGORITHM, kKeyName, 0, 0) ==
            0 &&
        NCryptFinalizeKey(key, 0) == 0) {
      spki = PlatformSpki(key);
    }
    if (key != 0) NCryptFreeObject(key);
    if (provider != 0) NCryptFreeObject(provider);
    EXPECT_EQ(spki.size(), 91u) << "could not store a key for the test";
    return spki;
  }

  // The key's SubjectPublicKeyInfo as CryptoAPI exports and encodes it.
  static Bytes PlatformSpki(NCRYPT_KEY_HANDLE key) {
    DWORD size = 0;
    if (!CryptExportPublicKeyInfo(key, 0, X509_ASN_ENCODING, nullptr, &size)) return {};
    std::vector<BYTE> info_bytes(size);
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info_bytes.data());
    if (!CryptExportPublicKeyInfo(key, 0, X509_ASN_ENCODING, info, &size)) return {};
    DWORD der_size = 0;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr, nullptr,
                             &der_size)) {
      return {};
    }
    Bytes der(der_size);
    CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr, der.data(),
                        &der_size);
    der.resize(der_size);
    return der;
  }

  // public-key, then sign of every challenge, each signature checked by the
  // platform and refused for a changed challenge, then delete-key and the
  // not-found line.
  void SignAndDelete(const Bytes& spki, DWORD timeout_ms) {
    const std::string public_line = "OK:" + Base64Encode(spki) + "\r\n";
    const Outcome public_key = RunProgram({L"public-key"});
    EXPECT_EQ(public_key.out, public_line) << public_key;
    EXPECT_EQ(public_key.err, "");
    EXPECT_EQ(public_key.exit_code, 0u);

    const AnsiText non_ascii = NonAsciiAnsiText();
    struct Challenge {
      std::wstring wide;  // as the command line carries it
      std::string bytes;  // as the program's argument vector holds it
    };
    std::vector<Challenge> challenges = {{L"challenge text", "challenge text"}, {L"", ""}};
    if (non_ascii.bytes.empty()) {
      ADD_FAILURE() << "the active code page " << GetACP() << " holds none of the test's texts";
    } else {
      challenges.push_back({non_ascii.wide, non_ascii.bytes});
    }
    for (const auto& challenge : challenges) {
      SCOPED_TRACE("challenge \"" + challenge.bytes + "\" in code page " +
                   std::to_string(GetACP()));
      if (PersonAtKeyboard()) TellPerson("sign: allow the key's use when the platform asks");
      const Outcome sign = RunProgram({L"sign", challenge.wide, L"a reason"}, timeout_ms);
      const Bytes der = OkPayload(sign.out);
      ASSERT_FALSE(der.empty()) << sign;
      EXPECT_EQ(sign.err, "");
      EXPECT_EQ(sign.exit_code, 0u);
      EXPECT_EQ(VerifyWithPlatform(spki, challenge.bytes, der), "");
      EXPECT_NE(VerifyWithPlatform(spki, challenge.bytes + "!", der), "")
          << "a changed challenge verifies";
    }

    const Outcome deleted = RunProgram({L"delete-key"});
    EXPECT_EQ(deleted.out, "OK\r\n") << deleted;
    EXPECT_EQ(deleted.exit_code, 0u);
    EXPECT_TRUE(LookAtStore().key_found_in.empty()) << "the key is still stored";
    const Outcome gone = RunProgram({L"public-key"});
    EXPECT_EQ(gone.out, kNotFound) << gone;
    EXPECT_EQ(gone.exit_code, 1u);
  }

  Store store_;
  std::string skip_reason_;
};

// What needs no key: the dispatcher's lines and the not-found lines. The
// non-ASCII word reaches the program in the active code page and is echoed as
// those bytes.
TEST_F(SystemTest, AnswersWithoutAKey) {
  const AnsiText non_ascii = NonAsciiAnsiText();
  const std::string usage =
      "Usage: ardo-keychain-win <command> [args...]\r\n"
      "Commands: check, generate-key, public-key, sign, delete-key\r\n";
  const struct {
    std::vector<std::wstring> args;
    std::string out;
    std::string err;
    DWORD exit_code;
  } cases[] = {
      {{}, "", usage, 1},
      {{L"check"}, "OK\r\n", "", 0},
      {{L"public-key"}, kNotFound, "", 1},
      {{L"sign", L"challenge"}, kNotFound, "", 1},
      {{L"sign"}, "ERROR:Usage: sign <challenge> [reason]\r\n", "", 1},
      {{L"delete-key"}, "OK\r\n", "", 0},
      {{L"Check"}, "", "ERROR:Unknown command: Check\r\n", 1},
      {{L"a \"quoted\\\" word"}, "", "ERROR:Unknown command: a \"quoted\\\" word\r\n", 1},
      {{non_ascii.wide}, "", "ERROR:Unknown command: " + non_ascii.bytes + "\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(no arguments)") : Narrow(c.args[0]));
    const Outcome run = RunProgram(c.args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, c.exit_code);
  }
}

// A process started without standard handles still answers with its exit
// code: the lines go nowhere, and nothing else is made standard output.
TEST_F(SystemTest, RunsWithoutStandardHandles) {
  const struct {
    const wchar_t* args;
    DWORD exit_code;
  } cases[] = {{L"check", 0}, {L"bogus", 1}, {L"sign", 1}, {L"", 1}};
  const std::wstring program = ProgramPath();
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.args));
    std::wstring command_line = Quote(program) + L" " + c.args;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // all three null
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, FALSE,
                               DETACHED_PROCESS, nullptr, nullptr, &startup, &process))
        << "error " << GetLastError();
    const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 0xFFFFFFFF);
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_TRUE(ended);
    EXPECT_EQ(exit_code, c.exit_code);
  }
}

// The checks that the key life relies on, against a signature that OpenSSL
// made: if these do not hold, a passing key life would prove nothing.
TEST_F(SystemTest, PlatformVerifiesAKnownSignature) {
  const Bytes spki = Base64Decode(
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEOdFa7u97t6mjSvuEV3m6BGzm8/gLtcIuYC5wHaTisvune1KDcWxgo"
      "P6XF+/Sq96uWKAxIu3Ow8dAIFWkGysR2Q==");
  // r and s both have the high bit set, so each carries a leading zero.
  const Bytes der = Base64Decode(
      "MEYCIQCeHXXbX8/qHPElubUPqi04soY4G0ufJJfeoWr5j+jqQgIhAKm8+jgNCOl+d7P8Vake3Zi5jAZwNZB+Zs3jj"
      "TS3J06R");
  ASSERT_EQ(spki.size(), 91u);
  EXPECT_EQ(VerifyWithPlatform(spki, "known challenge", der), "");
  EXPECT_NE(VerifyWithPlatform(spki, "known challengf", der), "");
  Bytes flipped = der;
  flipped.back() = static_cast<uint8_t>(flipped.back() ^ 1);
  EXPECT_NE(VerifyWithPlatform(spki, "known challenge", flipped), "");
  Bytes padded = der;  // a needless leading zero is no DER
  padded.insert(padded.begin() + 4, 0);
  padded[1] = static_cast<uint8_t>(padded[1] + 1);
  padded[3] = static_cast<uint8_t>(padded[3] + 1);
  EXPECT_NE(VerifyWithPlatform(spki, "known challenge", padded), "");
}

// The key life without a person: a key that the test stores without the UI
// policy, as the program would find it, then the program's public-key, sign
// and delete-key.
TEST_F(SystemTest, KeyLifeWithAKeyThatAsksNobody) {
  if (!StoreKeepsKeys()) {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    return;
  }
  const Bytes spki = StoreKeyThatAsksNobody();
  if (spki.empty()) return;
  std::cout << "the key is in the " << Narrow(store_.provider_name) << "\n";
  RecordProperty("provider", Narrow(store_.provider_name));
  SignAndDelete(spki, 60000);
}

// The whole key life as a user lives it: generate-key makes a UI-protected
// key, and the platform asks the person at the keyboard when the key is made
// and before each signature.
TEST_F(SystemTest, KeyLifeWithAPerson) {
  if (!PersonAtKeyboard()) {
    GTEST_SKIP() << "generate-key makes a UI-protected key, and the platform asks when it is "
                    "made and before each signature: set ARDO_SYSTEM_TEST_PERSON=1 and run "
                    "windows_system_tests with a person at the keyboard to answer";
  }
  if (!StoreKeepsKeys()) {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    return;
  }
  const DWORD person_time = 300000;
  TellPerson(
      "generate-key: the platform asks to make a protected key: keep the security level "
      "it offers (Medium) and confirm; a TPM asks for a PIN: choose one");
  const Outcome check = RunProgram({L"check"});
  EXPECT_EQ(check.out, "OK\r\n") << check;
  const Outcome generated = RunProgram({L"generate-key"}, person_time);
  const Bytes spki = OkPayload(generated.out);
  ASSERT_EQ(spki.size(), 91u) << generated;
  EXPECT_EQ(generated.err, "");
  EXPECT_EQ(generated.exit_code, 0u);

  const Store store = LookAtStore();
  std::cout << "the key is in the " << Narrow(store.key_found_in) << "\n";
  RecordProperty("provider", Narrow(store.key_found_in));
  EXPECT_EQ(store.key_found_in, store.provider_name) << "the key is not where the program looks";

  NCRYPT_PROV_HANDLE provider = 0;
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(NCryptOpenStorageProvider(&provider, store.provider_name.c_str(), 0), 0);
  ASSERT_EQ(NCryptOpenKey(provider, &key, kKeyName, 0, 0), 0);
  EXPECT_EQ(PlatformSpki(key), spki) << "generate-key printed another key than it stored";
  DWORD size = 0;
  EXPECT_EQ(NCryptGetProperty(key, NCRYPT_UI_POLICY_PROPERTY, nullptr, 0, &size, 0), 0);
  std::vector<BYTE> policy_bytes(size < sizeof(NCRYPT_UI_POLICY) ? sizeof(NCRYPT_UI_POLICY) : size);
  EXPECT_EQ(NCryptGetProperty(key, NCRYPT_UI_POLICY_PROPERTY, policy_bytes.data(),
                              static_cast<DWORD>(policy_bytes.size()), &size, 0),
            0);
  const auto* policy = reinterpret_cast<const NCRYPT_UI_POLICY*>(policy_bytes.data());
  EXPECT_EQ(policy->dwVersion, 1u);
  EXPECT_EQ(policy->dwFlags, static_cast<DWORD>(NCRYPT_UI_PROTECT_KEY_FLAG));
  const auto text = [](LPCWSTR s) { return s == nullptr ? std::wstring(L"(null)") : s; };
  EXPECT_TRUE(text(policy->pszCreationTitle) == L"Ardo CLI");
  EXPECT_TRUE(text(policy->pszDescription) == L"Biometric key for payment attestation");
  // The platform may hand an absent string back as null or as "".
  EXPECT_TRUE(policy->pszFriendlyName == nullptr || *policy->pszFriendlyName == L'\0');
  NCryptFreeObject(key);
  NCryptFreeObject(provider);

  TellPerson("sign: this time decline (Deny or Cancel) when the platform asks");
  const Outcome declined = RunProgram({L"sign", L"declined challenge"}, person_time);
  EXPECT_EQ(declined.out, "ERROR:Authentication cancelled by user\r\n") << declined;
  EXPECT_EQ(declined.exit_code, 1u);

  SignAndDelete(spki, person_time);
}

}  // namespace
