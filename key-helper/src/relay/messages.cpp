/*
 * Parses, checks and writes the JSON-RPC messages the relay passes on. Parsing goes through
 * parseBoundedJson and keeps only objects and arrays, and writing yields compact text, or an empty
 * string when the message cannot be written. The other helpers read an announced protocol version,
 * match a response to a request id, and build the -32000 error reply.
 */
#include "messages.hpp"

#include "../text_rules.hpp"
#include "common/json_nesting.hpp"

namespace merbit::key {
namespace {

using nlohmann::json;

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é1" is three bytes, of
// which C3 and 31 count, giving 2.
std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

std::optional<json> parseMessage(std::string_view text) {
  auto value = parseBoundedJson(text);
  if (!value || (!value->is_object() && !value->is_array())) return std::nullopt;
  return value;
}

std::string messageLine(const json& message) {
  if (!message.is_object() && !message.is_array()) return {};
  try {
    // Strict handling throws on invalid UTF-8 in a string, so such a message yields an empty line.
    std::string line = message.dump(-1, ' ', false, json::error_handler_t::strict);
    line += '\n';
    return line;
  } catch (const json::exception&) {
    return {};
  }
}

std::optional<std::string> announcedProtocolVersion(const json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto result = message.find("result");
  if (result == message.end() || !result->is_object()) return std::nullopt;
  const auto version = result->find("protocolVersion");
  if (version == result->end() || !version->is_string()) return std::nullopt;
  const auto& text = version->get_ref<const std::string&>();
  // Counted in characters, not bytes: 39 passes and 40 is refused.
  if (scalarCount(text) >= 40 || hasControl(text)) return std::nullopt;
  return text;
}

bool answers(const json& message, const json& id) {
  const auto isResponse = [&id](const json& value) {
    if (!value.is_object()) return false;
    const auto found = value.find("id");
    // Ids compare as JSON values, so the number 1 and the string "1" do not match.
    if (found == value.end() || *found != id) return false;
    return value.contains("result") || value.contains("error");
  };
  if (!message.is_array()) return isResponse(message);
  for (const auto& element : message) {
    if (isResponse(element)) return true;
  }
  return false;
}

std::optional<json> errorReply(const json* id, std::string_view message) {
  // A request with no id or a null id gets no error reply.
  if (id == nullptr || id->is_null()) return std::nullopt;
  return json{{"jsonrpc", "2.0"}, {"id", *id}, {"error", {{"code", -32000}, {"message", message}}}};
}

}  // namespace merbit::key
