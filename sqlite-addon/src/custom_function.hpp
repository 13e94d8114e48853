#pragma once

#include <napi.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "data.hpp"

namespace merbit::sqlite {

class Database;

// Converts SQL arguments for a call into JavaScript; up to four values live
// on the stack.
class JsArguments {
 public:
  JsArguments(napi_env env, napi_value first, int argc, sqlite3_value** argv, bool safeInts);
  const napi_value* data() const { return heap_.empty() ? inline_ : heap_.data(); }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kInline = 5;
  napi_value inline_[kInline];
  std::vector<napi_value> heap_;
  size_t size_;
};

// A scalar SQL function that calls a JavaScript function. Owned by SQLite.
class CustomFunction : public DataConverter {
 public:
  CustomFunction(napi_env env, Database* db, const char* name, napi_value function,
                 bool safeIntegers);
  ~CustomFunction() override = default;

  static void xDestroy(void* self);
  static void xFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

  void PropagateJSError(sqlite3_context* context) override;
  std::string GetDataErrorPrefix() const override;

 protected:
  std::string name_;
  Database* db_;
  napi_env env_;
  Napi::FunctionReference function_;
  bool safeIntegers_;
};

// Safe integers of a registration: 0 off, 1 (or negative) on, above 1 the
// database's default.
bool ResolveSafeIntegers(int32_t setting, const Database* db);

}  // namespace merbit::sqlite
