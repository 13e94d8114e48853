#include "event_stream.hpp"

#include "messages.hpp"

namespace merbit::key {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t';
}

bool isPrefixOf(std::string_view head, std::string_view word) {
  return head.size() <= word.size() && word.substr(0, head.size()) == head;
}

}  // namespace

void EventStreamReader::feed(std::string_view bytes) {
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
    buffer_.clear();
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
  const std::size_t held = buffer_.size() + content_.size() + trailingBlanks_.size();
  if (blank(c)) {
    // Blanks count only once something follows them; a run too long to ever fit is not kept.
    if (held >= limit_) {
      blanksOverflow_ = true;
    } else {
      trailingBlanks_ += c;
    }
    return;
  }
  if (blanksOverflow_ || held + 1 > limit_) {
    tooLong_ = true;
    content_.clear();
    trailingBlanks_.clear();
    return;
  }
  content_ += trailingBlanks_;
  trailingBlanks_.clear();
  content_ += c;
}

void EventStreamReader::endLine() {
  if (kind_ == Kind::undecided) decide(true);
  if (kind_ == Kind::data) {
    if (tooLong_) {
      buffer_.clear();
    } else {
      buffer_ += content_;
      if (auto message = parseMessage(buffer_)) {
        buffer_.clear();
        onMessage_(std::move(*message));
      }
    }
  }
  kind_ = Kind::undecided;
  head_.clear();
  leading_ = true;
  content_.clear();
  trailingBlanks_.clear();
  tooLong_ = false;
  blanksOverflow_ = false;
}

}  // namespace merbit::key
