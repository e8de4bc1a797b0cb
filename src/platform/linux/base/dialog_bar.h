// A conversation with the TPM over a socket is bounded by shutting every
// socket that the process opens while it runs (tpm/tcti.h): a dialog started
// then would have its connection cut under it. While a DialogBar is alive,
// no dialog starts.
#pragma once

#include <atomic>

namespace ardo {

class DialogBar {
 public:
  DialogBar() { ++count(); }
  ~DialogBar() { --count(); }
  DialogBar(const DialogBar&) = delete;
  DialogBar& operator=(const DialogBar&) = delete;

  // Whether one is alive.
  static bool Up() { return count() > 0; }

 private:
  static std::atomic<int>& count() {
    static std::atomic<int> bars{0};
    return bars;
  }
};

}  // namespace ardo
