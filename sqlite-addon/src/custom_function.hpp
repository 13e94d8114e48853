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

// A JavaScript function to call from SQLite. Its handle and the receiver
// are kept per batch scope: read once per scope rather than once per call.
class CallTarget {
 public:
  CallTarget() = default;
  CallTarget(napi_env env, napi_value function)
      : function_(Napi::Persistent(Napi::Function(env, function))) {}

  bool IsEmpty() const { return function_.IsEmpty(); }
  // Fills function and receiver for a call in a scope of the given
  // generation (0: a scope of the call's own, where nothing is kept).
  void Get(napi_env env, uint64_t generation, napi_value& function, napi_value& receiver);

 private:
  Napi::FunctionReference function_;
  uint64_t generation_ = 0;
  napi_value cachedFunction_ = nullptr;
  napi_value cachedReceiver_ = nullptr;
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
  CallTarget function_;
  bool safeIntegers_;
};

// Safe integers of a registration: 0 off, 1 (or negative) on, above 1 the
// database's default.
bool ResolveSafeIntegers(int32_t setting, const Database* db);

}  // namespace merbit::sqlite
