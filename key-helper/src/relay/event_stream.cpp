#include "event_stream.hpp"

#include <algorithm>

#include "common/json_nesting.hpp"
#include "messages.hpp"

namespace merbit::key {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t';
}

bool isPrefixOf(std::string_view head, std::string_view word) {
  return head.size() <= word.size() && word.substr(0, head.size()) == head;
}

bool opens(char c) {
  return c == '{' || c == '[';
}

}  // namespace

bool EventStreamReader::feed(std::string_view bytes) {
  // Each byte adds at most one to the buffer, which never passes the limit; within this room
  // no append below needs the budget, so none can fail half-way through the piece.
  if (!buffer_.reserve(roomFor(bytes.size()))) return false;
  for (const char c : bytes) {
    if (c == '\n' && afterCarriageReturn_) {
      afterCarriageReturn_ = false;
      continue;
    }
    afterCarriageReturn_ = c == '\r';
    if (c == '\r' || c == '\n') {
      endLine();
    } else {
      take(c);
    }
  }
  if (buffer_.empty()) buffer_.clear();
  return true;
}

std::size_t EventStreamReader::roomWanted(std::size_t bytes) const {
  return buffer_.roomWanted(roomFor(bytes));
}

std::size_t EventStreamReader::roomFor(std::size_t bytes) const {
  return std::min(buffer_.size() + bytes, limit_);
}

void EventStreamReader::take(char c) {
  if (kind_ == Kind::undecided) {
    head_ += c;
    decide(false);
    return;
  }
  if (kind_ == Kind::data) contentByte(c);
}

void EventStreamReader::decide(bool atLineEnd) {
  if (head_.starts_with("data:")) {
    kind_ = Kind::data;
    const std::string rest = head_.substr(5);
    head_.clear();
    for (const char c : rest) contentByte(c);
  } else if (head_.starts_with("event:") || head_.starts_with("id:")) {
    kind_ = Kind::reset;
    empty();
    head_.clear();
  } else if (atLineEnd || (!isPrefixOf(head_, "data:") && !isPrefixOf(head_, "event:") &&
                           !isPrefixOf(head_, "id:"))) {
    kind_ = Kind::other;
    head_.clear();
  }
}

void EventStreamReader::contentByte(char c) {
  if (blank(c) && leading_) return;
  leading_ = false;
  if (tooLong_) return;
  if (blank(c)) {
    // Blanks count only once something follows them; a run too long to ever fit is not kept.
    if (held_ >= limit_) {
      blanksOverflow_ = true;
      return;
    }
    if (shape_ != Shape::dead) append(c);
    ++held_;
    ++pending_;
    return;
  }
  if (blanksOverflow_ || held_ + 1 > limit_) {
    // The buffer would pass the limit: it is emptied when the line ends, and nothing of the
    // line counts.
    tooLong_ = true;
    empty();
    return;
  }
  commit(c);
}

void EventStreamReader::commit(char c) {
  if (shape_ != Shape::dead) {
    const std::string_view blanks = buffer_.view().substr(buffer_.size() - pending_);
    for (const char b : blanks) scan(b);
  }
  pending_ = 0;
  ++held_;
  if (shape_ == Shape::dead) return;
  scan(c);
  if (shape_ == Shape::dead) {
    buffer_.truncate(0);
  } else {
    append(c);
  }
}

void EventStreamReader::append(char c) {
  // The room was taken for the whole piece (see feed), so this never fails; were it to, the
  // buffer is emptied like one that passes the limit rather than left cut.
  if (!buffer_.append(std::string_view(&c, 1))) {
    tooLong_ = true;
    empty();
  }
}

void EventStreamReader::scan(char c) {
  const auto byte = static_cast<unsigned char>(c);
  switch (shape_) {
    case Shape::start:
      // The JSON reader skips a UTF-8 byte order mark at the very start.
      shape_ = opens(c) ? Shape::inside : byte == 0xEF ? Shape::bom1 : Shape::dead;
      depth_ = 1;
      return;
    case Shape::bom1:
      shape_ = byte == 0xBB ? Shape::bom2 : Shape::dead;
      return;
    case Shape::bom2:
      shape_ = byte == 0xBF ? Shape::afterBom : Shape::dead;
      return;
    case Shape::afterBom:
      if (blank(c)) return;
      shape_ = opens(c) ? Shape::inside : Shape::dead;
      depth_ = 1;
      return;
    case Shape::inside:
      if (inString_) {
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          inString_ = false;
        }
      } else if (c == '"') {
        inString_ = true;
      } else if (opens(c)) {
        // Deeper than the nesting limit never parses.
        if (++depth_ > kMaxJsonNesting) shape_ = Shape::dead;
      } else if (c == '}' || c == ']') {
        if (--depth_ == 0) shape_ = Shape::closed;
      }
      return;
    case Shape::closed:
      if (!blank(c)) shape_ = Shape::dead;
      return;
    case Shape::dead:
      return;
  }
}

void EventStreamReader::endLine() {
  if (kind_ == Kind::undecided) decide(true);
  if (kind_ == Kind::data) {
    if (tooLong_) {
      empty();
    } else {
      if (shape_ != Shape::dead) buffer_.truncate(buffer_.size() - pending_);
      held_ -= pending_;
      pending_ = 0;
      if (shape_ == Shape::closed) {
        // The one parse of this buffer: what fails now can never parse, whatever follows.
        if (auto message = parseMessage(buffer_.view())) {
          empty();
          onMessage_(std::move(*message));
        } else {
          shape_ = Shape::dead;
          buffer_.truncate(0);
        }
      }
    }
  }
  kind_ = Kind::undecided;
  head_.clear();
  leading_ = true;
  pending_ = 0;
  tooLong_ = false;
  blanksOverflow_ = false;
}

void EventStreamReader::empty() {
  // The room stays until the piece being read ends (see feed).
  buffer_.truncate(0);
  held_ = 0;
  pending_ = 0;
  shape_ = Shape::start;
  depth_ = 0;
  inString_ = false;
  escaped_ = false;
}

}  // namespace merbit::key
