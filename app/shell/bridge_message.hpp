#pragma once
// One message of the page bridge and the way its answer goes back.
#include <functional>
#include <optional>
#include <string>

#include "nlohmann/json.hpp"

namespace merbit {

struct BridgeMessage {
  bool mainFrame = true;
  std::optional<std::string> senderUrl;
  nlohmann::json body;
};

using Reply = std::function<void(nlohmann::json)>;

}  // namespace merbit
