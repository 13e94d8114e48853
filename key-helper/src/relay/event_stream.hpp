#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace merbit::key {

// Reads a server-sent event stream as it arrives and hands over every JSON message that its
// "data:" lines complete. Lines end at CR, LF or CR LF. Each "data:" line's text, trimmed of
// spaces and tabs, is appended to a buffer that is tried as JSON after every append; "event:"
// and "id:" lines empty the buffer; other lines are ignored. Memory stays within about twice
// the buffer limit whatever the stream holds.
class EventStreamReader {
 public:
  using Handler = std::function<void(nlohmann::json&&)>;

  EventStreamReader(std::size_t limit, Handler onMessage)
      : limit_(limit), onMessage_(std::move(onMessage)) {}

  void feed(std::string_view bytes);

 private:
  enum class Kind { undecided, data, reset, other };

  void take(char c);
  void decide(bool atLineEnd);
  void contentByte(char c);
  void endLine();

  std::size_t limit_;
  Handler onMessage_;
  std::string buffer_;

  // The line being read.
  Kind kind_ = Kind::undecided;
  std::string head_;  // its first bytes, until its kind is known
  bool leading_ = true;
  std::string content_;
  std::string trailingBlanks_;
  bool tooLong_ = false;
  bool blanksOverflow_ = false;
  bool afterCarriageReturn_ = false;
};

}  // namespace merbit::key
