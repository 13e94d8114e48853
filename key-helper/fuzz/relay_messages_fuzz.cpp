// libFuzzer target: the relay's message parsing and writing. Whatever parses as a message must
// be written as one line that parses back to the same value; nothing deeper than the nesting
// limit is taken; error replies and the answer test hold for any id. An input line is taken as a
// request exactly when it parses as a message, with the id the parsed value holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_nesting.hpp"
#include "relay/messages.hpp"
#include "relay/request_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = merbit::key::parseMessage(text);
  const auto request = merbit::key::readRequestLine(text);
  if (message.has_value() != request.has_value()) __builtin_trap();
  if (!message) return 0;
  if (!message->is_object() && !message->is_array()) __builtin_trap();
  if (!merbit::jsonNestingWithin(text)) __builtin_trap();

  const std::string line = merbit::key::messageLine(*message);
  if (!line.empty()) {
    if (line.back() != '\n' || line.find('\n') != line.size() - 1) __builtin_trap();
    const auto again = merbit::key::parseMessage(std::string_view(line).substr(0, line.size() - 1));
    if (!again || *again != *message) __builtin_trap();
  }

  const nlohmann::json* id = nullptr;
  if (message->is_object()) {
    if (const auto found = message->find("id"); found != message->end()) id = &*found;
  }
  if (const auto reply = merbit::key::errorReply(id, "failed")) {
    if (merbit::key::messageLine(*reply).empty() && !line.empty()) __builtin_trap();
    if (id != nullptr && !merbit::key::answers(*reply, *id)) __builtin_trap();
  }
  if ((id != nullptr) != request->id.has_value() || (id != nullptr && *id != *request->id)) {
    __builtin_trap();
  }
  if (id != nullptr) (void)merbit::key::answers(*message, *id);
  (void)merbit::key::announcedProtocolVersion(*message);
  return 0;
}
