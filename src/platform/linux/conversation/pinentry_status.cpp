/*
 * Maps how a pinentry exchange ended to one status; only kSystemError looks further, at the errno
 * in the result.
 */
#include "platform/linux/conversation/pinentry_status.h"

#include "platform/linux/base/status.h"

namespace ardo {

SECURITY_STATUS StatusOfPinentry(const PinentryResult& result) {
  switch (result.ending) {
    case PinentryEnding::kDone:
      return ERROR_SUCCESS;
    case PinentryEnding::kNotReady:
      return NTE_BAD_KEY_STATE;
    case PinentryEnding::kSystemError:
      return StatusFromErrno(result.error);
    case PinentryEnding::kNotStarted:
      return kDialogNotStarted;
    case PinentryEnding::kHungUp:
      return kConnectionLost;
    case PinentryEnding::kNotAssuan:
      return kGarbled;
    case PinentryEnding::kOutOfTime:
      return kTimedOut;
    case PinentryEnding::kInterrupted:
    case PinentryEnding::kDeclined:
      return NTE_USER_CANCELLED;
    case PinentryEnding::kRefused:
      return NTE_FAIL;
  }
  // Reached only for a value that matches no case above: it must not read as success, which
  // callers take for an answer.
  return NTE_FAIL;
}

}  // namespace ardo
