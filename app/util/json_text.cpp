/*
 * Turns a parsed nlohmann::json value into compact text and parses text back through the bounded
 * parser. platformJson starts write at depth 0. write recurses into arrays and objects, adding one
 * to depth for each container, and hands every string and object key to writeString. Invalid
 * UTF-8, a non-finite float, nesting that is too deep or a value type with no text form stops the
 * whole write, and the caller gets no partial text. Keys come out in the order items() yields,
 * which for nlohmann::json is sorted key order.
 */
#include "app/util/json_text.hpp"

#include <cmath>
#include <cstdio>

#include "app/util/text.hpp"
#include "common/json_nesting.hpp"

namespace merbit {
namespace {

bool writeString(std::string& out, const std::string& s) {
  if (!isValidUtf8(s)) return false;
  out += '"';
  for (const char ch : s) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      // The "\/" form matches the platform writer's bytes; any JSON parser reads it back as "/".
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(ch));
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return true;
}

bool write(std::string& out, const nlohmann::json& v, int depth) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      out += "null";
      return true;
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return true;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      // Integers use dump(), which writes them without a fraction.
      out += v.dump();
      return true;
    case nlohmann::json::value_t::number_float: {
      const double d = v.get<double>();
      // NaN and infinity have no JSON form, so the whole write fails.
      if (!std::isfinite(d)) return false;
      // An integral float below 1e15 in magnitude is printed as an integer: 3.0 gives "3" where
      // dump() would give "3.0". The bound keeps the value well inside long long, so the cast
      // cannot overflow.
      if (d == std::trunc(d) && std::fabs(d) < 1e15) {
        out += std::to_string(static_cast<long long>(d));
      } else {
        out += v.dump();
      }
      return true;
    }
    case nlohmann::json::value_t::string:
      return writeString(out, v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      // The limit is checked before the bracket goes out. depth counts the enclosing containers,
      // so a top-level array is at depth 0.
      if (depth >= kMaxJsonNesting) return false;
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (!write(out, item, depth + 1)) return false;
      }
      out += ']';
      return true;
    }
    case nlohmann::json::value_t::object: {
      if (depth >= kMaxJsonNesting) return false;
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        if (!writeString(out, key)) return false;
        out += ':';
        if (!write(out, item, depth + 1)) return false;
      }
      out += '}';
      return true;
    }
    // The remaining types, such as binary or discarded values, have no JSON text.
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> platformJson(const nlohmann::json& value) {
  std::string out;
  if (!write(out, value, 0)) return std::nullopt;
  return out;
}

std::optional<nlohmann::json> parseJson(std::string_view text) {
  return parseBoundedJson(text);
}

}  // namespace merbit
