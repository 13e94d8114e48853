#pragma once

#include <napi.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "data.hpp"

namespace merbit::sqlite {

class Database;
struct Addon;

// Calls function on receiver with `first` (unless nullptr) and then the SQL
// arguments converted into JavaScript; up to kInlineArguments of them
// without a heap allocation.
napi_status CallWithArguments(napi_env env, napi_value receiver, napi_value function,
                              napi_value first, int argc, sqlite3_value** argv, bool safeInts,
                              napi_value* result);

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
  void Get(napi_env env, uint64_t generation, napi_value& function, napi_value& receiver) {
    if (generation != 0 && generation == generation_) {
      function = cachedFunction_;
      receiver = cachedReceiver_;
      return;
    }
    Fetch(env, generation, function, receiver);
  }

 private:
  void Fetch(napi_env env, uint64_t generation, napi_value& function, napi_value& receiver);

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
  Addon* addon_;
  napi_env env_;
  CallTarget function_;
  bool safeIntegers_;
};

// Safe integers of a registration: 0 off, 1 (or negative) on, above 1 the
// database's default.
bool ResolveSafeIntegers(int32_t setting, const Database* db);

}  // namespace merbit::sqlite
