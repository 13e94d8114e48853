#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merbit::key {

// How the tool reaches one connector and which key it hands over. Decoded from the JSON the
// office server stores; the stored bytes themselves are kept as they came, not re-encoded.
struct Spec {
  std::int64_t v = 0;
  std::string kind;
  std::string key;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> keyEnv;
  std::optional<std::string> url;
  std::optional<std::string> header;
  std::optional<std::string> scheme;
};

// Decodes a spec: "v" (integer), "kind" and "key" (texts) are required; optional members that
// are absent or null stay empty; a member of the wrong type fails the whole document; unknown
// members are ignored; nothing is trimmed. Empty when the bytes are not such a document.
std::optional<Spec> decodeSpec(std::string_view bytes);

// Names and limits shared by validation and the tests that probe its edges.
inline constexpr std::string_view kEnvNamePattern = "^[A-Za-z_][A-Za-z0-9_]{0,63}$";
inline constexpr std::string_view kHeaderNamePattern = "^[A-Za-z0-9-]{1,64}$";
inline constexpr std::size_t kMaxKey = 8192;
inline constexpr std::size_t kMaxCommand = 1024;
inline constexpr std::size_t kMaxArgs = 64;
inline constexpr std::size_t kMaxArg = 4096;
inline constexpr std::size_t kMaxEnv = 32;
inline constexpr std::size_t kMaxUrl = 2048;

// Empty when the spec is acceptable, else the message of the first rule it breaks.
std::optional<std::string> checked(const Spec& spec);

}  // namespace merbit::key
