// libFuzzer target: the event-stream reader against a plain model of its rules. The input is
// fed whole, one byte at a time, and in pieces the input chooses; all three must hand over
// exactly the messages the model does, and give back every byte of room they took.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/event_stream.hpp"
#include "relay/memory_budget.hpp"
#include "relay/messages.hpp"

namespace {

using merbit::key::EventStreamReader;
using merbit::key::MemoryBudget;
using Messages = std::vector<std::string>;

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The rules as written: every terminated line in turn; each "data:" line's trimmed text is
// appended, the buffer emptied past the limit, else parsed whole after every line.
Messages model(std::string_view stream, std::size_t limit) {
  Messages out;
  std::string buffer;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t end = stream.find_first_of("\r\n", at);
    if (end == std::string_view::npos) break;  // an unterminated last line does nothing
    const std::string_view line = stream.substr(at, end - at);
    at = end + 1;
    if (stream[end] == '\r' && at < stream.size() && stream[at] == '\n') ++at;
    if (line.starts_with("data:")) {
      buffer += trimmedBlanks(line.substr(5));
      if (buffer.size() > limit) {
        buffer.clear();
      } else if (auto message = merbit::key::parseMessage(buffer)) {
        out.push_back(message->dump());
        buffer.clear();
      }
    } else if (line.starts_with("event:") || line.starts_with("id:")) {
      buffer.clear();
    }
  }
  return out;
}

template <typename Feed>
Messages read(std::size_t limit, Feed feed) {
  Messages out;
  MemoryBudget budget(merbit::key::kRelayBudget);
  {
    EventStreamReader reader(limit, budget,
                             [&out](nlohmann::json&& message) { out.push_back(message.dump()); });
    feed(reader);
    // The buffer never holds more than the limit, doubled at most while it grows.
    if (budget.used() > 2 * limit + 64) __builtin_trap();
  }
  if (budget.used() != 0) __builtin_trap();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the limit (small ones reach its edges), the second the piece size.
  const std::size_t limit = data[0] == 0 ? merbit::key::kMaxLine : data[0];
  const std::size_t piece = 1 + data[1] % 16;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Messages expected = model(stream, limit);
  const Messages whole = read(limit, [&](EventStreamReader& r) { r.feed(stream); });
  const Messages bytes = read(limit, [&](EventStreamReader& r) {
    for (const char c : stream) r.feed(std::string_view(&c, 1));
  });
  const Messages pieces = read(limit, [&](EventStreamReader& r) {
    for (std::size_t at = 0; at < stream.size(); at += piece) r.feed(stream.substr(at, piece));
  });
  if (whole != expected || bytes != expected || pieces != expected) __builtin_trap();
  return 0;
}
