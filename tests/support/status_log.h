#pragma once
// What the network tests watch: the transfer statuses a call reports, and a
// blocking hook that cancels the pending call after a set number of calls.
#include <cstdint>
#include <string>
#include <vector>

#include "net/transfer_status.h"
#include "platform/blocking_socket.h"

namespace orv::test {

struct Seen {
  int32_t code;
  std::string text;
};

// A TransferStatus callback: appends the status to the std::vector<Seen> in `user`.
inline int Record(TransferStatus* status) {
  static_cast<std::vector<Seen>*>(status->user)
      ->push_back({status->status_code, status->text != nullptr ? status->text : ""});
  return 0;
}

// Hook that cancels the pending call once it has been called `cancel_at` times.
inline int hook_calls = 0;
inline int cancel_at = 0;
inline bool CancellingHook(void*) {
  if (++hook_calls == cancel_at) SockCancelBlockingCall();
  return false;
}

}  // namespace orv::test
