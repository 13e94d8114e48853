#pragma once

#include <napi.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "binder.hpp"
#include "row_builder.hpp"

namespace merbit::sqlite {

class Database;
struct Addon;

// One prepared statement of a Database.
class Statement {
 public:
  static napi_type_tag TYPE_TAG;
  static constexpr unsigned CLASS_INDEX = 1;
  static napi_value DefineClass(napi_env env, Addon* addon);

  Statement(Database* database, sqlite3_stmt* handle, RowBuilder rowBuilder, uint64_t id);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  uint64_t Id() const { return extras.id; }
  // Finalises the handle because its database closes.
  void Finalize();
  BindMap& GetBindMap();
  // The checks shared with the iterator; each throws and returns false.
  bool CheckReturnsData(napi_env env, const char* message) const;
  bool CheckNotLocked(napi_env env) const;
  // "The database connection is not open" once the statement is finalised.
  bool CheckLive(napi_env env) const;
  // Binds the call arguments for one call, or refuses arguments to a bound
  // statement; false after throwing (bindings already cleared).
  bool BindForCall(const Napi::CallbackInfo& info);

  struct Extras {
    BindMap bindMap;
    RowBuilder rowBuilder;
    uint64_t id;
  };

  Database* database;
  // Keeps the Database object (and so the native Database) alive as long as
  // this statement can still be called.
  Napi::ObjectReference owner;
  sqlite3_stmt* handle;
  Extras extras;
  bool isLive = true;
  bool isLocked = false;
  bool isBound = false;
  bool hasBindMap = false;
  bool safeInts = false;
  uint8_t mode = 0;
  bool returnsData = false;

 private:
  static napi_value JS_new(const Napi::CallbackInfo& info);
  napi_value JS_run(const Napi::CallbackInfo& info);
  napi_value JS_get(const Napi::CallbackInfo& info);
  napi_value JS_all(const Napi::CallbackInfo& info);
  napi_value JS_iterate(const Napi::CallbackInfo& info);
  napi_value JS_bind(const Napi::CallbackInfo& info);
  napi_value JS_pluck(const Napi::CallbackInfo& info);
  napi_value JS_expand(const Napi::CallbackInfo& info);
  napi_value JS_raw(const Napi::CallbackInfo& info);
  napi_value JS_safeIntegers(const Napi::CallbackInfo& info);
  napi_value JS_columns(const Napi::CallbackInfo& info);
  napi_value JS_toString(const Napi::CallbackInfo& info);
  napi_value JS_busy(const Napi::CallbackInfo& info);

  napi_value SetMode(const Napi::CallbackInfo& info, uint8_t which, const char* message);
  void ClearUnlessBound();
  // One call of run(), get() or all(): the checks, this call's bindings, the
  // connection busy and the statement logged; false after throwing.
  bool BeginCall(const Napi::CallbackInfo& info, bool readsRows);
  // Ends the call: the connection idle, this call's bindings cleared.
  void EndCall();
  // Ends the call by throwing the connection's error; always nullptr.
  napi_value FailCall(napi_env env);
};

}  // namespace merbit::sqlite
