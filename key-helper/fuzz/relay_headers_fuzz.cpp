// libFuzzer target: the relay's header handling. Response header lines (one per input line)
// and an answer's protocol version feed what the next request sends back; whatever they hold,
// no request header may carry a line break, a NUL or another control byte of theirs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "relay/messages.hpp"
#include "relay/request_headers.hpp"
#include "relay/response_headers.hpp"

namespace {

bool visibleAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Header lines up to a NUL byte, then an answer body.
  std::string_view head = input.substr(0, input.find('\0'));
  const std::string_view body =
      head.size() < input.size() ? input.substr(head.size() + 1) : std::string_view();

  merbit::key::HeaderInputs inputs{"Authorization", "Bearer k", std::nullopt, std::nullopt};
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    const std::string_view line = head.substr(0, end == std::string_view::npos ? end : end + 1);
    head.remove_prefix(line.size());
    if (merbit::key::endsHead(line) &&
        line.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      __builtin_trap();
    }
    if (const auto value = merbit::key::headerValue(line, "Mcp-Session-Id")) {
      if (const auto id = merbit::key::acceptedSessionId(*value)) {
        if (id->empty() || id->size() > 255 || !visibleAscii(*id)) __builtin_trap();
        inputs.sessionId = id;
      }
    }
  }
  if (const auto message = merbit::key::parseMessage(body)) {
    if (auto version = merbit::key::announcedProtocolVersion(*message)) {
      inputs.protocolVersion = std::move(version);
    }
  }
  for (const auto& header : merbit::key::requestHeaders(inputs)) {
    for (const char c : header) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) __builtin_trap();
    }
  }
  return 0;
}
