#pragma once

#include <string>

namespace merbit::key {

// Exit statuses of the tool; every refusal carries one of them.
enum Status : int {
  kOk = 0,
  kBadCommandLine = 2,
  kNoItem = 3,
  kStoreRefused = 4,
  kBadSpec = 5,
  kStartFailed = 6,
};

// Thrown to end the tool with a status and the text written after "merbit-key: " on standard
// error. Unwinding (rather than exiting on the spot) lets every handle close on the way out.
struct Refusal {
  int status;
  std::string message;
};

}  // namespace merbit::key
