#pragma once

#include <napi.h>

#include <string>

namespace merbit::sqlite {

// The UTF-8 bytes of a JavaScript string, for handing to SQLite (which
// copies them). Most values fit the inline buffer and cost one conversion;
// a longer one is measured first and converted into the heap.
class Utf8Text {
 public:
  Utf8Text(napi_env env, napi_value string) {
    napi_get_value_string_utf8(env, string, inline_, sizeof inline_, &size_);
    // Conversion stops before a character that does not fit whole, which
    // can leave up to three bytes of the buffer unused: only a result with
    // room for one more character of four bytes is surely complete.
    if (size_ + kLongestCharacter < sizeof inline_ - 1) {
      data_ = inline_;
      return;
    }
    napi_get_value_string_utf8(env, string, nullptr, 0, &size_);
    heap_.resize(size_);
    napi_get_value_string_utf8(env, string, heap_.data(), size_ + 1, &size_);
    data_ = heap_.data();
  }
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;

  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kLongestCharacter = 4;
  char inline_[256];
  std::string heap_;
  const char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace merbit::sqlite
