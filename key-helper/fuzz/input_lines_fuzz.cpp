// libFuzzer target: input line splitting against a plain model, fed whole, one byte at a time
// and in pieces the input chooses; every line's room goes back to the budget.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/input_lines.hpp"
#include "relay/memory_budget.hpp"

namespace {

using merbit::key::InputLines;
using merbit::key::MemoryBudget;
using Lines = std::vector<std::string>;

// Lines end at LF, one CR before it belongs to the end, a last line needs no LF, and lines
// longer than the limit are left out.
Lines model(std::string_view input, std::size_t limit) {
  Lines out;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = input.size();
    std::string line(input.substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() <= limit) out.push_back(std::move(line));
  }
  return out;
}

template <typename Feed>
Lines split(std::size_t limit, Feed feed) {
  Lines out;
  MemoryBudget budget(merbit::key::kRelayBudget);
  {
    InputLines input(limit, budget);
    feed(input);
    input.finish();
    while (!input.empty()) out.emplace_back(input.take().view());
  }
  if (budget.used() != 0) __builtin_trap();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = data[0];
  const std::size_t piece = 1 + data[1] % 16;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Lines expected = model(input, limit);
  const Lines whole = split(limit, [&](InputLines& in) { in.feed(input); });
  const Lines bytes = split(limit, [&](InputLines& in) {
    for (const char c : input) in.feed(std::string_view(&c, 1));
  });
  const Lines pieces = split(limit, [&](InputLines& in) {
    for (std::size_t at = 0; at < input.size(); at += piece) in.feed(input.substr(at, piece));
  });
  if (whole != expected || bytes != expected || pieces != expected) __builtin_trap();
  return 0;
}
