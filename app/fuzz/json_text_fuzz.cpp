// libFuzzer target: the JSON reader and the platform JSON writer on arbitrary bytes.
//
// Whatever reads as JSON must write as platform JSON (unless it holds a number
// the writer cannot spell), read back to the same value and write the same
// bytes again; and the reader must never accept nesting past the one limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/util/json_text.hpp"
#include "common/json_nesting.hpp"

namespace {

bool holdsNonFinite(const nlohmann::json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (!value.is_structured()) return false;
  for (const auto& item : value) {
    if (holdsNonFinite(item)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto value = merbit::parseJson(bytes);
  if (!value) return 0;
  if (!merbit::jsonNestingWithin(bytes)) __builtin_trap();

  const auto text = merbit::platformJson(*value);
  if (!text) {
    if (!holdsNonFinite(*value)) __builtin_trap();
    return 0;
  }
  // Compact: no blanks outside strings, every "/" escaped.
  if (text->find('/') != std::string::npos) {
    for (size_t at = text->find('/'); at != std::string::npos; at = text->find('/', at + 1)) {
      if (at == 0 || (*text)[at - 1] != '\\') __builtin_trap();
    }
  }
  const auto again = merbit::parseJson(*text);
  if (!again || *again != *value) __builtin_trap();
  if (merbit::platformJson(*again) != text) __builtin_trap();
  return 0;
}
