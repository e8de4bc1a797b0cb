// A seam for tests: in a build with ARDO_FAULT_INJECTION, each system call
// that reads or changes the key store (system_calls.h) asks FaultAt first, so
// that a test can fail, shorten or interrupt any one of them. In a normal
// build FaultAt is a constant and the seam compiles away.
//
// ARDO_KEYCHAIN_FAULT="<n>:<action>" acts at the n-th call (counting from 1):
//   an errno name (EIO, ENOSPC, EACCES, EROFS, EDQUOT, EINTR, EINVAL,
//   ENOSYS): the call fails with it; "short": a write writes half of what it
//   was given; "kill": the process is killed with SIGKILL before the call.
// Several faults in one run are separated by commas, "3:EINVAL,7:EIO": each
// acts at its own call.
// ARDO_KEYCHAIN_FAULT_LOG=<path> appends each call's name, one a line; an
// open's line adds which of O_CREAT, O_EXCL and O_NOFOLLOW it was given
// ("open-temp O_CREAT O_EXCL O_NOFOLLOW"), which nothing else could show a
// test.
#pragma once

namespace ardo {

enum class Fault { kNone, kFail, kShort };

#ifdef ARDO_FAULT_INJECTION
Fault FaultAt(const char* call, int open_flags = 0);
#else
constexpr Fault FaultAt(const char*, int = 0) { return Fault::kNone; }
#endif

}  // namespace ardo
