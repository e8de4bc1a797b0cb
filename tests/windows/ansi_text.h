// Non-ASCII text as a command line carries it to a narrow argument vector:
// the runtime converts the wide command line to the active ANSI code page.
#pragma once

#include <string>

#include "platform/cng.h"

struct AnsiText {
  std::wstring wide;
  std::string bytes;  // in the active code page; empty where it has no such text
};

// The first of a few non-ASCII texts that the active code page holds exactly
// (no best-fit or default character), with its bytes in that code page.
inline AnsiText NonAsciiAnsiText() {
  const wchar_t* const candidates[] = {
      L"caf\u00e9 \u00fcber",                         // Latin-1 and UTF-8 code pages
      L"\u043f\u043b\u0430\u0442\u0451\u0436",        // Cyrillic
      L"\u03c0\u03bb\u03b7\u03c1\u03c9\u03bc\u03ae",  // Greek
      L"\u652f\u6255\u3044",                          // Japanese, Chinese
      L"\uacb0\uc81c",                                // Korean
  };
  const bool utf8 = GetACP() == CP_UTF8;
  for (const wchar_t* candidate : candidates) {
    const std::wstring wide(candidate);
    const int wide_size = static_cast<int>(wide.size());
    // UTF-8 holds every character and takes neither flag nor default.
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* used = utf8 ? nullptr : &used_default;
    const int size =
        WideCharToMultiByte(CP_ACP, flags, wide.data(), wide_size, nullptr, 0, nullptr, used);
    if (size <= 0 || used_default) continue;
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide.data(), wide_size, &bytes[0], size, nullptr, used);
    if (!used_default) return {wide, bytes};
  }
  return {};
}
