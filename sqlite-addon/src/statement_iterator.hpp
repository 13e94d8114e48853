#pragma once

#include <napi.h>
#include <sqlite3.h>

#include <cstdint>

namespace merbit::sqlite {

class Database;
class Statement;
struct Addon;

// Steps a statement row by row for a JavaScript iterator; holds the
// statement's lock and counts in the database's iterators while live.
class StatementIterator {
 public:
  static napi_type_tag TYPE_TAG;
  static constexpr unsigned CLASS_INDEX = 2;
  static napi_value DefineClass(napi_env env, Addon* addon);

  StatementIterator(Statement* statement, bool wasBound);

 private:
  static napi_value JS_new(const Napi::CallbackInfo& info);
  napi_value JS_next(const Napi::CallbackInfo& info);
  napi_value JS_nextRow(const Napi::CallbackInfo& info);
  napi_value JS_return(const Napi::CallbackInfo& info);
  napi_value JS_symbolIterator(const Napi::CallbackInfo& info);

  napi_value Next(napi_env env);
  // The next row, or nullptr with status set to why there is none (or
  // after throwing, status SQLITE_OK).
  napi_value StepRow(napi_env env, int& status);
  napi_value Return(napi_env env);
  napi_value Throw(napi_env env);
  void Cleanup();
  void ClearBindings();
  static napi_value DoneRecord(napi_env env, Addon* addon);

  Statement* statement_;
  Database* db_;
  bool wasBound_;
  bool safeInts_;
  uint8_t mode_;
  bool isLive_ = true;
  bool logged_;
};

}  // namespace merbit::sqlite
