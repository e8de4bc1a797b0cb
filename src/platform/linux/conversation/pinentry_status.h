// What an ending of the pinentry transport means for a key: the status the
// Windows service would report for the same condition.
#pragma once

#include "platform/cng.h"
#include "platform/linux/pinentry/pinentry_result.h"

namespace ardo {

// 0 for kDone; NTE_USER_CANCELLED when the user declined or the program was
// asked to end; kDialogNotStarted, kConnectionLost, kGarbled, kTimedOut or
// the errno's status when no answer could be had; NTE_FAIL when the
// pinentry refused.
SECURITY_STATUS StatusOfPinentry(const PinentryResult& result);

}  // namespace ardo
