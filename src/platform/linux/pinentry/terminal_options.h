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

// The environment a pinentry runs in: this process's own, but where there is
// no display (neither DISPLAY nor WAYLAND_DISPLAY) without
// DBUS_SESSION_BUS_ADDRESS. pinentry-gnome3 asks through the session bus
// whenever it has one, and the desktop's prompter then opens on a screen
// that the person at this terminal may not be in front of (an SSH login
// into their desktop machine); without the bus it asks on the terminal.
// Null-terminated; the pointers are `environment`'s.
std::vector<char*> PinentryEnvironment(char* const* environment, bool has_display);

}  // namespace ardo
