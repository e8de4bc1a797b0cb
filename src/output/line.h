// A result line as bytes, before it is written.
#pragma once

#include <cstdarg>
#include <string>

// Formats one line (the format ends in "\n") and translates its line ends
// the way a Windows text-mode stream does: every "\n" becomes "\r\n", a "\r"
// before it stays. So a parent reads the same bytes from either build.
std::string FormatLine(const char* format, va_list args);
