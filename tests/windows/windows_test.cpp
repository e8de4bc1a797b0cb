// The Windows build's own parts, on Windows or under Wine: the output writer
// against real standard handles and a console, and the public key layout
// against the platform's key storage service where it can import a P-256
// public key. The pure encoders' vectors run in handler_tests, which is
// built with this compiler too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ansi_text.h"
#include "encoding/base64.h"
#include "keystore/spki_export.h"
#include "output/output.h"
#include "platform/cng.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Points a standard handle at a fresh temp file for the test's lifetime and
// reads back what was written to it.
class StdHandleToFile {
 public:
  explicit StdHandleToFile(DWORD which) : which_(which), saved_(GetStdHandle(which)) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"ard", 0, path_);
    file_ = CreateFileW(path_, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    SetStdHandle(which_, file_);
  }
  ~StdHandleToFile() {
    SetStdHandle(which_, saved_);
    CloseHandle(file_);
  }
  StdHandleToFile(const StdHandleToFile&) = delete;
  StdHandleToFile& operator=(const StdHandleToFile&) = delete;

  bool ok() const { return file_ != INVALID_HANDLE_VALUE; }

  std::string Contents() const {
    std::string bytes(GetFileSize(file_, nullptr), '\0');
    SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
    DWORD read = 0;
    ReadFile(file_, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
    return bytes;
  }

 private:
  DWORD which_;
  HANDLE saved_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  wchar_t path_[MAX_PATH] = {};
};

// The bytes must be those that the Linux build writes for the same line:
// every "\n" once as "\r\n", whatever the value's own characters, in one
// piece however long.
TEST(WindowsOutputTest, WritesLinesAsTextModeWouldOnce) {
  const std::string long_word(10000, 'w');
  const struct {
    const char* trace;
    OutputStream stream;
    std::string value;
    std::string expected;
  } cases[] = {
      {"stderr", OutputStream::kErr, "sign2", "ERROR:Unknown command: sign2\r\n"},
      {"stdout", OutputStream::kOut, "sign2", "ERROR:Unknown command: sign2\r\n"},
      {"value with percent", OutputStream::kErr, "%s%n", "ERROR:Unknown command: %s%n\r\n"},
      {"value with line ends", OutputStream::kErr, "a\nb\r\n",
       "ERROR:Unknown command: a\r\nb\r\r\n\r\n"},
      {"longer than any runtime buffer", OutputStream::kOut, long_word,
       "ERROR:Unknown command: " + long_word + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    StdHandleToFile capture(c.stream == OutputStream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    ASSERT_TRUE(capture.ok());
    WriteLine(c.stream, "ERROR:Unknown command: %s\n", c.value.c_str());
    EXPECT_EQ(capture.Contents(), c.expected);
  }
}

TEST(WindowsOutputTest, StatusesShowAsEightHexDigits) {
  // long is 32 bits here, as the status is: the high bit must show as it is.
  const struct {
    SECURITY_STATUS status;
    std::string expected;
  } cases[] = {
      {5, "ERROR:Signing failed (0x00000005)\r\n"},
      {NTE_USER_CANCELLED, "ERROR:Signing failed (0x80090036)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    StdHandleToFile capture(STD_OUTPUT_HANDLE);
    ASSERT_TRUE(capture.ok());
    WriteLine(OutputStream::kOut, "ERROR:Signing failed (0x%08lx)\n", StatusValue(c.status));
    EXPECT_EQ(capture.Contents(), c.expected);
  }
}

// A console shows a line's characters as the command line held them, whatever
// the console's own output code page: bytes handed to it unchanged would show
// as that code page's characters instead.
TEST(WindowsOutputTest, ConsoleShowsTheArgumentsCharacters) {
  const AnsiText text = NonAsciiAnsiText();
  if (text.bytes.empty()) {
    GTEST_SKIP() << "the active code page " << GetACP() << " holds none of the test's texts";
  }
  const auto new_buffer = [] {
    return CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     CONSOLE_TEXTMODE_BUFFER, nullptr);
  };
  HANDLE buffer = new_buffer();
  if (buffer == INVALID_HANDLE_VALUE && AllocConsole()) buffer = new_buffer();
  if (buffer == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "no console to write to (error " << GetLastError()
                 << "): Wine gives a process one only when it starts on a terminal";
  }
  const UINT saved_code_page = GetConsoleOutputCP();
  SetConsoleOutputCP(GetACP() == 437 ? 850 : 437);
  const HANDLE saved_out = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, buffer);
  WriteLine(OutputStream::kOut, "ERROR:Unknown command: %s\n", text.bytes.c_str());
  SetStdHandle(STD_OUTPUT_HANDLE, saved_out);
  SetConsoleOutputCP(saved_code_page);

  const std::wstring expected = L"ERROR:Unknown command: " + text.wide;
  std::wstring shown(expected.size(), L'\0');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(buffer, &shown[0], static_cast<DWORD>(shown.size()), {0, 0}, &read);
  shown.resize(read);
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  GetConsoleScreenBufferInfo(buffer, &info);
  CloseHandle(buffer);
  EXPECT_TRUE(shown == expected) << "the console shows other characters";
  // "\r\n" ended the line: the cursor is at the start of the next one.
  EXPECT_EQ(info.dwCursorPosition.X, 0);
  EXPECT_EQ(info.dwCursorPosition.Y, 1);
}

// The public key layout read back from the platform's own export of a known
// point, the P-256 generator. The expected text is OpenSSL's encoding of it.
TEST(WindowsPublicKeyTest, PlatformExportOfAKnownPointBecomesItsSpki) {
  const Bytes x = {0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6,
                   0xE5, 0x63, 0xA4, 0x40, 0xF2, 0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB,
                   0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96};
  const Bytes y = {0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB,
                   0x4A, 0x7C, 0x0F, 0x9E, 0x16, 0x2B, 0xCE, 0x33, 0x57, 0x6B, 0x31,
                   0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};
  Bytes blob = {0x45, 0x43, 0x53, 0x31, 32, 0, 0, 0};  // "ECS1", 32-byte coordinates
  blob = Concat(Concat(blob, x), y);

  NCRYPT_PROV_HANDLE provider = 0;
  ASSERT_EQ(NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0), 0);
  NCRYPT_KEY_HANDLE key = 0;
  const SECURITY_STATUS imported =
      NCryptImportKey(provider, 0, BCRYPT_ECCPUBLIC_BLOB, nullptr, &key, blob.data(),
                      static_cast<DWORD>(blob.size()), 0);
  if (imported != 0) {
    NCryptFreeObject(provider);
    GTEST_SKIP() << "the key storage service cannot import a P-256 public key (status " << std::hex
                 << StatusValue(imported) << ")";
  }
  const ByteBuffer spki = ExportPublicKeySpki(key);
  NCryptFreeObject(key);
  NCryptFreeObject(provider);
  EXPECT_EQ(Base64Encode(spki.data(), spki.size()),
            "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEaxfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP"
            "40Li/hp/m47n60p8D54WK84zV2sxXs7LtkBoN79R9Q==");
}

}  // namespace
