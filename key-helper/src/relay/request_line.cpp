#include "request_line.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/json_nesting.hpp"

namespace merbit::key {
namespace {

using nlohmann::json;

// Reads the line's events, checking its syntax as the parser does, and builds only the value of
// the top-level object's "id" member.
class IdReader final : public nlohmann::json_sax<json> {
 public:
  bool container() const { return container_; }
  std::optional<json>& id() { return id_; }

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool value) override { return scalar(json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(json(value)); }
  bool string(string_t& value) override { return scalar(json(std::move(value))); }
  bool binary(binary_t&) override { return false; }  // JSON text has none

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (!building_.empty()) {
      key_ = std::move(name);
    } else if (depth_ == 1 && topIsObject_) {
      takingId_ = name == "id";
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const json::exception&) override {
    return false;
  }

 private:
  // Where the next value of the id goes: the id itself, or inside the part being built.
  json* place() {
    if (building_.empty()) {
      id_.emplace();
      return &*id_;
    }
    json& parent = *building_.back();
    if (parent.is_array()) {
      parent.push_back(nullptr);
      return &parent.back();
    }
    return &parent[key_];
  }

  bool scalar(json&& value) {
    if (depth_ == 0) return true;  // a scalar line: not a container, which the caller refuses
    if (building_.empty() && !(depth_ == 1 && takingId_)) return true;
    *place() = std::move(value);
    if (building_.empty()) takingId_ = false;
    return true;
  }

  bool open(json&& empty) {
    if (depth_ == 0) {
      container_ = true;
      topIsObject_ = empty.is_object();
    } else if (!building_.empty() || (depth_ == 1 && takingId_)) {
      json* target = place();
      *target = std::move(empty);
      building_.push_back(target);
      takingId_ = false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (!building_.empty()) building_.pop_back();
    return true;
  }

  int depth_ = 0;
  bool container_ = false;
  bool topIsObject_ = false;
  bool takingId_ = false;        // the last top-level key was "id": its value comes next
  std::vector<json*> building_;  // the open arrays and objects inside the id, innermost last
  std::string key_;              // the key of the next value inside the id
  std::optional<json> id_;
};

}  // namespace

std::optional<RequestLine> readRequestLine(std::string_view line) {
  // The same refusals as parseBoundedJson: a NUL ends the reader's input early, and nesting past
  // the limit is not JSON to the relay.
  if (line.find('\0') != std::string_view::npos || !jsonNestingWithin(line)) return std::nullopt;
  IdReader reader;
  if (!json::sax_parse(line.begin(), line.end(), &reader) || !reader.container()) {
    return std::nullopt;
  }
  return RequestLine{std::move(reader.id())};
}

}  // namespace merbit::key
