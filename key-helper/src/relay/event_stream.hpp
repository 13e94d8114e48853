#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "memory_budget.hpp"

namespace merbit::key {

// Reads a server-sent event stream as it arrives and hands over every JSON message that its
// "data:" lines complete. Lines end at CR, LF or CR LF. Each "data:" line's text, trimmed of
// spaces and tabs, is appended to a buffer; after each such line the buffer is handed over when
// it is a JSON object or array. "event:" and "id:" lines empty the buffer; other lines are
// ignored; a buffer that would pass the limit is emptied.
//
// The buffer is not re-parsed after every line: a scan of each byte as it arrives tracks where
// the one top-level object or array would end, and the buffer is parsed only once it has
// closed. Text after the close, or a start that is no object or array, can never parse, so such
// a buffer is only counted (for the limit) until something empties it. Each byte is thus
// scanned once and parsed at most once.
//
// Its room comes from the relay's memory budget, taken for a whole piece of the stream before
// any of it is read: when the budget cannot give it, nothing is read, and the same piece can be
// handed over again once room has freed. Between pieces an empty buffer holds no room.
class EventStreamReader {
 public:
  using Handler = std::function<void(nlohmann::json&&)>;

  EventStreamReader(std::size_t limit, MemoryBudget& budget, Handler onMessage)
      : limit_(limit), buffer_(budget, limit), onMessage_(std::move(onMessage)) {}

  // False, having read nothing, when the budget cannot give the room these bytes may need.
  bool feed(std::string_view bytes);
  // What the budget must have free before feed(bytes) of this many bytes can read them.
  std::size_t roomWanted(std::size_t bytes) const;
  std::size_t charged() const { return buffer_.charged(); }

 private:
  enum class Kind { undecided, data, reset, other };
  // How far the buffer is on its way to one JSON object or array.
  enum class Shape { start, bom1, bom2, afterBom, inside, closed, dead };

  void take(char c);
  void decide(bool atLineEnd);
  void contentByte(char c);
  void commit(char c);
  void append(char c);
  void scan(char c);
  void endLine();
  void empty();
  std::size_t roomFor(std::size_t bytes) const;

  std::size_t limit_;
  BudgetedBytes buffer_;  // empty once the shape is dead: only held_ counts then
  Handler onMessage_;

  // The buffer as the model sees it.
  std::size_t held_ = 0;  // its length, pending blanks of the current line included
  Shape shape_ = Shape::start;
  int depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;

  // The line being read.
  Kind kind_ = Kind::undecided;
  std::string head_;  // its first bytes, until its kind is known
  bool leading_ = true;
  std::size_t pending_ = 0;  // blanks at the end of the buffer that count only if more follows
  bool tooLong_ = false;
  bool blanksOverflow_ = false;
  bool afterCarriageReturn_ = false;
};

}  // namespace merbit::key
