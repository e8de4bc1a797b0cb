// The line breaks that a dialog's paragraphs carry. pinentry-qt widens its
// window to the longest line it is given, so a description sent as one long
// line makes a window wider than the screen; GnuPG's agent breaks its texts
// itself for the same reason.
#pragma once

#include <cstddef>
#include <string>

namespace ardo {

// The width that every pinentry flavour shows whole: a 1024-pixel screen
// for the graphical ones, an 80-column terminal for pinentry-curses. Not
// more: pinentry-gtk2 wraps its text again at about 67 characters of prose,
// and a line it wraps again leaves a short line behind ("…can try" above
// "PINs without limit…").
constexpr size_t kDialogLineWidth = 64;

// `text` (UTF-8) with each of its lines longer than `width` code points
// broken at spaces, the space at a break dropped; a word longer than a line
// is cut between code points. Line breaks already there stay, so do blank
// lines between paragraphs.
std::string BreakLines(const std::string& text, size_t width = kDialogLineWidth);

}  // namespace ardo
