#pragma once
// The progress record of one fetch and its status codes.
#include <cstdint>
#include <string>

namespace orv {

enum TransferCode : int32_t {
  TS_RESOLVING = 1,
  TS_CONNECTING = 2,
  TS_CONNECTED = 3,
  TS_RECEIVING = 6,
  TS_SENDING_REQUEST = 7,
  TS_RECEIVED_REPLY = 8,
  TS_WAITING_REPLY = 9,
  TS_FAILED = 10,  // the fetch cannot go on; the text says why
  TS_WAITING_RETRY = 11,  // the server asked for a pause; text = the seconds
};

struct TransferStatus;
using TransferStatusCallback = int (*)(TransferStatus* status);

struct TransferStatus {
  uint32_t port = 0;
  const char* text = nullptr;  // valid during the callback only
  TransferStatusCallback callback = nullptr;
  int32_t connect_attempts = 1;
  int32_t status_code = 0;
  int32_t bytes_received = 0;
  int32_t expected_length = -1;
  int32_t elapsed = 0;
  void* user = nullptr;  // for the callback's owner (tests record here)
};

// Sets the code and calls the callback, when there is one.
inline void ReportStatus(TransferStatus* status, int32_t code) {
  if (status == nullptr) return;
  status->status_code = code;
  if (status->callback != nullptr) status->callback(status);
}

}  // namespace orv
