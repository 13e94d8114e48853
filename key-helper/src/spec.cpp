/*
 * Turns stored JSON bytes into a Spec. parseBoundedJson reads them, decodeSpec takes the required
 * "v", "kind" and "key", and each optionalMember specialization fills an optional member by its
 * type. Any failure gives an empty result rather than a partly filled spec.
 */
#include "spec.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "common/json_nesting.hpp"

namespace merbit::key {
namespace {

using nlohmann::json;

// Reads an optional member: absent or null leaves it empty; a wrong type fails the document.
template <typename T>
bool optionalMember(const json& doc, const char* name, std::optional<T>& out);

// A string member is copied as it stands; an empty string is kept as a present empty value, not as
// absent.
template <>
bool optionalMember(const json& doc, const char* name, std::optional<std::string>& out) {
  const auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

template <>
bool optionalMember(const json& doc, const char* name,
                    std::optional<std::vector<std::string>>& out) {
  const auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  std::vector<std::string> values;
  values.reserve(it->size());
  for (const auto& item : *it) {
    // Every element must be a string: one number in the array refuses the whole spec. Elements
    // keep their order.
    if (!item.is_string()) return false;
    values.push_back(item.get<std::string>());
  }
  out = std::move(values);
  return true;
}

template <>
bool optionalMember(const json& doc, const char* name,
                    std::optional<std::map<std::string, std::string>>& out) {
  const auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  std::map<std::string, std::string> values;
  // Each value must be a string; the names come out in the map's sorted order.
  for (const auto& [member, value] : it->items()) {
    if (!value.is_string()) return false;
    values.emplace(member, value.get<std::string>());
  }
  out = std::move(values);
  return true;
}

}  // namespace

std::optional<Spec> decodeSpec(std::string_view bytes) {
  const auto parsed = parseBoundedJson(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& doc = *parsed;

  Spec spec;
  const auto v = doc.find("v");
  if (v == doc.end()) return std::nullopt;
  // Large non-negative numbers parse as unsigned, so any above the int64 maximum, such as 2^63, is
  // refused rather than wrapped.
  if (v->is_number_unsigned()) {
    const auto value = v->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    spec.v = static_cast<std::int64_t>(value);
  } else if (v->is_number_integer()) {
    spec.v = v->get<std::int64_t>();
  } else {
    return std::nullopt;
  }

  const auto kind = doc.find("kind");
  const auto key = doc.find("key");
  if (kind == doc.end() || !kind->is_string()) return std::nullopt;
  if (key == doc.end() || !key->is_string()) return std::nullopt;
  spec.kind = kind->get<std::string>();
  spec.key = key->get<std::string>();

  // Stops at the first member of the wrong type; members already filled don't matter, since the
  // whole spec is then dropped.
  const bool ok =
      optionalMember(doc, "command", spec.command) && optionalMember(doc, "args", spec.args) &&
      optionalMember(doc, "env", spec.env) && optionalMember(doc, "keyEnv", spec.keyEnv) &&
      optionalMember(doc, "url", spec.url) && optionalMember(doc, "header", spec.header) &&
      optionalMember(doc, "scheme", spec.scheme);
  if (!ok) return std::nullopt;
  return spec;
}

}  // namespace merbit::key
