// The transport to the configured TPM: a TCTI that tpm2-tss's loader opens
// from the TPM setting, and the deadline that bounds a conversation over it.
// Both ways into the TPM (the probe and the connection) start here.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "platform/cng.h"
#include "platform/linux/base/dialog_bar.h"
#include "platform/linux/base/unique_fd.h"
#include "platform/linux/tpm/tpm_library.h"
#include "platform/unique_any.h"

namespace ardo {

void FinalizeTcti(TSS2_TCTI_CONTEXT* tcti);
using UniqueTcti = UniqueAny<TSS2_TCTI_CONTEXT*, FinalizeTcti>;

// How long a conversation with the TPM may take, from opening the TCTI to its
// last flush. The probe sends GetCapability, a "medium" command in the TCG PC
// Client profile (750 ms; a TPM must take a command within 2 s), and after an
// interrupted run a few flushes; a key's conversation sends up to ten
// commands, two of them key generation, which a discrete TPM may spend
// seconds on (the kernel allows any command 2 minutes).
constexpr std::chrono::milliseconds kProbeLimit{5000};
constexpr std::chrono::milliseconds kKeyConversationLimit{120000};

// Bounds one conversation with the TPM. tpm2-tss cannot: its one-call
// functions wait without end, the swtpm TCTI ignores any timeout, and the
// swtpm and mssim TCTIs wait without end for their control port while they
// open. Signals do not help either: tpm2-tss retries a read that one
// interrupts. So a watcher thread waits for the limit, or for a request to
// end (base/termination.h) where a termination watch is alive; then every
// socket opened since the deadline was set is shut down, and so is any
// opened later, until the conversation ends: the waiting read returns, the
// TCTI reports an I/O error, and the flushes that follow fail at once. A
// device node needs none of this: the kernel bounds each command itself.
// The sockets open before are left alone: a dialog's connection stays up
// through a signature's conversation (the PIN is asked in the same dialog
// again after a wrong one). No dialog starts while a deadline is set (it
// holds a DialogBar): its connection would be cut.
class TpmDeadline {
 public:
  explicit TpmDeadline(std::chrono::milliseconds limit);
  ~TpmDeadline();
  TpmDeadline(const TpmDeadline&) = delete;
  TpmDeadline& operator=(const TpmDeadline&) = delete;

  // Whether the conversation was cut, the limit passed or the program
  // asked to end: whatever failed since failed for that.
  [[nodiscard]] bool Expired();

 private:
  // Until the conversation ends: false; or until the limit passes or the
  // program is asked to end: true.
  bool WaitForCut(std::chrono::milliseconds limit);
  void Watch(std::chrono::milliseconds limit);

  const DialogBar no_dialog_;
  // The sockets open before, by descriptor and inode (a descriptor closed
  // and reused for the TCTI's socket is the TCTI's).
  const std::set<std::pair<int, ino_t>> before_;
  // The termination watch's pipe, -1 for none; readable once the program
  // was asked to end.
  const int termination_;
  // Readable once the conversation has ended.
  UniqueFd ended_;
  std::atomic<bool> done_{false};
  std::atomic<bool> expired_{false};
  std::thread watcher_;
};

// A TCTI for the configured TPM, and the library it came from. tpm2-tss is
// loaded only where the setting names a TPM that may be there;
// NTE_DEVICE_NOT_READY when there is none or it does not open. For a TPM
// reached over a socket, *deadline bounds the conversation by `limit` from
// before the TCTI opens (a device node gets none: the kernel bounds it); the
// caller declares it before `tcti`, so that it outlives it.
[[nodiscard]] SECURITY_STATUS OpenTcti(std::chrono::milliseconds limit,
                                       std::unique_ptr<TpmDeadline>* deadline,
                                       const TssLibrary** library, UniqueTcti* tcti);

// Whether `deadline` (null: none) has passed.
[[nodiscard]] bool Expired(const std::unique_ptr<TpmDeadline>& deadline);

}  // namespace ardo
