// A scripted stand-in for the NCrypt and BCrypt functions and for the output
// writer (fake_output.cpp). Every call and every line written is recorded as
// one readable line, with handles by role ("platform",
// "software", "key", "new-key"); every status and out-value can be set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/output.h"
#include "platform/cng.h"

// The primitive statuses that the tests script, with their ntstatus.h
// values: on Windows, <windows.h> leaves most of them to <ntstatus.h>, which
// cannot be included beside it, and gives the rest as DWORD values.
#ifndef STATUS_SUCCESS
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#endif
#ifndef STATUS_NOT_FOUND
#define STATUS_NOT_FOUND ((NTSTATUS)0xC0000225L)
#endif

struct FakeCng {
  // Handle values the fake hands out.
  static constexpr NCRYPT_HANDLE kPlatform = 0x1100;
  static constexpr NCRYPT_HANDLE kSoftware = 0x2200;
  static constexpr NCRYPT_HANDLE kKey = 0x3300;
  static constexpr NCRYPT_HANDLE kNewKey = 0x4400;
  // Written to an out-handle by a failing call, which must never be released.
  static constexpr NCRYPT_HANDLE kGarbage = 0xBAD0;

  std::vector<std::string> calls;

  SECURITY_STATUS open_platform = NTE_DEVICE_NOT_READY;
  SECURITY_STATUS open_software = ERROR_SUCCESS;
  SECURITY_STATUS open_key = ERROR_SUCCESS;
  SECURITY_STATUS delete_key = ERROR_SUCCESS;
  SECURITY_STATUS create_key = ERROR_SUCCESS;
  SECURITY_STATUS set_property = ERROR_SUCCESS;
  SECURITY_STATUS finalize_key = ERROR_SUCCESS;

  SECURITY_STATUS export_size_status = ERROR_SUCCESS;
  DWORD export_size = 72;
  SECURITY_STATUS export_status = ERROR_SUCCESS;
  std::vector<uint8_t> blob;  // written by the second export call, up to its buffer size

  NTSTATUS hash_open = STATUS_SUCCESS;
  NTSTATUS hash = STATUS_SUCCESS;
  std::vector<uint8_t> hashed;  // the bytes BCryptHash was given

  SECURITY_STATUS sign_size_status = ERROR_SUCCESS;
  DWORD sign_size = 64;
  SECURITY_STATUS sign_status = ERROR_SUCCESS;
  DWORD sign_written = 64;
  std::vector<uint8_t> signature;  // written by the signing call, up to its buffer size
  std::vector<uint8_t> signed_digest;
  bool sign_buffer_was_zeroed = false;

  // The UI policy record that NCryptSetProperty received, copied out.
  bool policy_set = false;
  DWORD policy_size = 0;
  DWORD policy_version = 0;
  DWORD policy_flags = 0;
  std::u16string policy_title;
  bool policy_friendly_name_null = false;
  std::u16string policy_description;
};

// The fake's state; reset to defaults by ResetFake().
FakeCng& Fake();
void ResetFake();

// How the call log shows a line that the program wrote, given its bytes:
// "WriteLine(out, OK)" for "OK\r\n" on standard output.
std::string LoggedLine(OutputStream stream, const std::string& bytes);

// A P-256 ECCPUBLICBLOB with the given coordinates.
std::vector<uint8_t> MakeEccPublicBlob(const std::vector<uint8_t>& x,
                                       const std::vector<uint8_t>& y);
