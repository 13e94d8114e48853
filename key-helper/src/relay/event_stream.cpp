#include "event_stream.hpp"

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
  for (const char c : bytes) {
    if (refused_) return false;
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
  return !refused_;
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
  if (tooLong_ || refused_) return;
  if (blank(c)) {
    // Blanks count only once something follows them; a run too long to ever fit is not kept.
    if (held_ >= limit_) {
      blanksOverflow_ = true;
      return;
    }
    if (shape_ != Shape::dead && !buffer_.append(std::string_view(&c, 1))) {
      refused_ = true;
      return;
    }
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
    buffer_.clear();
  } else if (!buffer_.append(std::string_view(&c, 1))) {
    refused_ = true;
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
  if (kind_ == Kind::data && !refused_) {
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
          buffer_.clear();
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
  buffer_.clear();
  held_ = 0;
  pending_ = 0;
  shape_ = Shape::start;
  depth_ = 0;
  inString_ = false;
  escaped_ = false;
}

}  // namespace merbit::key
