#include "platform/linux/pinentry/terminal_modes.h"

#include <gtest/gtest.h>
#include <termios.h>

namespace ardo {
namespace {

termios Modes(tcflag_t local) {
  termios modes = {};
  modes.c_lflag = local;
  modes.c_cc[VINTR] = 3;
  cfsetispeed(&modes, B38400);
  cfsetospeed(&modes, B38400);
  return modes;
}

// The guard, once the program died at the dialog and the pinentry has gone,
// puts the saved modes back only over the dialog's own.
TEST(TerminalModesTest, TheGuardRestoresOnlyTheDialogsModes) {
  const termios before = Modes(ECHO | ICANON | ISIG);
  const termios dialog = Modes(ISIG);
  termios other_character = dialog;
  other_character.c_cc[VINTR] = 4;
  termios other_speed = dialog;
  cfsetospeed(&other_speed, B9600);
  const struct {
    const char* trace;
    termios dialog;
    termios now;
    bool restores;
  } cases[] = {
      {"still the dialog's", dialog, dialog, true},
      {"the pinentry restored them", dialog, before, false},
      {"the shell set its own since", dialog, Modes(ECHO), false},
      {"the shell changed a control character", dialog, other_character, false},
      {"the shell changed the speed", dialog, other_speed, false},
      {"the dialog changed nothing", before, before, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(GuardRestores(before, c.dialog, c.now), c.restores);
  }
}

}  // namespace
}  // namespace ardo
