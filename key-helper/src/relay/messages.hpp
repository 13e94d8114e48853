#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace merbit::key {

// Largest input line, event-stream buffer and JSON answer body, in bytes.
inline constexpr std::size_t kMaxLine = 8388608;

// A JSON object or array parsed from the text; empty for anything else.
std::optional<nlohmann::json> parseMessage(std::string_view text);

// The message as one compact line with its line feed; empty when it is neither object nor array.
std::string messageLine(const nlohmann::json& message);

// The protocol version an answer announces: result.protocolVersion, a text of fewer than 40
// characters. Texts with control characters are not taken: they are sent back as a header.
std::optional<std::string> announcedProtocolVersion(const nlohmann::json& message);

// True when the message (or, for a batch, one of its elements) is the response to the request
// with this id: an object with that "id" and a "result" or an "error".
bool answers(const nlohmann::json& message, const nlohmann::json& id);

// The JSON-RPC error reply with code -32000 for a request id; empty when the id is absent/null.
std::optional<nlohmann::json> errorReply(const nlohmann::json* id, std::string_view message);

}  // namespace merbit::key
