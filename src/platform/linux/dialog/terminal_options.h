// Where a pinentry is to ask: the terminal and the display that gpg-agent
// tells its pinentry about too.
#pragma once

#include <string>
#include <vector>

namespace ardo {

// The terminal to draw on, or empty where there is none. Standard output is
// the caller's pipe, and the others may be redirected too, so it falls back
// to the controlling terminal, which pinentry reaches through the same
// /dev/tty as we do.
std::string TerminalName();

// Whether a graphical pinentry has a display to open on.
bool HasDisplay();

// The OPTION lines that tell a terminal pinentry to draw on `terminal` and a
// graphical one to open on our display. A value that would break the line is
// left out.
std::vector<std::string> TerminalOptions(const std::string& terminal);

}  // namespace ardo
