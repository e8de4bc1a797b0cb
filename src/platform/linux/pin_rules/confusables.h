// Look-alike characters: the skeletons of Unicode's confusables (UTS #39,
// section 4), as ICU's spoof checker computes them from the data it ships
// (libicui18n, opened at run time by the new-PIN path only).
//
// ICU is opened in a child process of its own, started before the new-PIN
// dialog and ended with it, which answers each lookup over a socket. ICU
// needs the shared C++ runtime, which glibc never unloads once it is opened
// (its unique symbols pin it): opened here, about 1 MiB of it would stay
// resident through a new software key's 64 MiB Argon2id derivation, and
// ICU's own buffers, which hold the characters asked about, are none of ours
// to wipe. One child for the dialog, not one per lookup: the quality bar
// asks at every key the person types.
#pragma once

#include <vector>

#include "platform/linux/base/secret.h"

namespace ardo {

// Whether ICU's spoof checker opens: starts the child where none is
// running.
bool CanFindSkeletons();

// The UTS #39 skeleton of each of `characters` (one code point each, as
// UTF-8), as UTF-8, in the same order, in *skeletons. Starts the child where
// none is running. False where no skeletons could be had (ICU missing, no
// process could be started, or it did not answer within a few seconds); the
// child is then ended.
[[nodiscard]] bool FindSkeletons(const std::vector<SecretBytes>& characters,
                                 std::vector<SecretBytes>* skeletons);

// Ends the child, if one is running, and waits for it.
void EndSkeletonLookups();

}  // namespace ardo
