#pragma once

#include <napi.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "binder.hpp"
#include "row_builder.hpp"
#include "statement_handle.hpp"

namespace merbit::sqlite {

class Database;
struct Addon;

// One prepared statement of a Database.
class Statement {
 public:
  static napi_type_tag TYPE_TAG;
  static constexpr unsigned CLASS_INDEX = 1;
  static napi_value DefineClass(napi_env env, Addon* addon);

  Statement(Database* database, StatementHandle handle, RowBuilder rowBuilder, uint64_t id);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  uint64_t Id() const { return extras_.id; }
  Database* GetDatabase() const { return database_; }
  // The prepared statement; nullptr once finalised.
  sqlite3_stmt* Handle() const { return handle_.get(); }
  // False after the database closed or the statement was finalised.
  bool IsLive() const { return handle_ != nullptr; }
  bool IsBound() const { return isBound_; }
  bool SafeInts() const { return safeInts_; }
  uint8_t Mode() const { return mode_; }
  RowBuilder& Rows() { return extras_.rowBuilder; }
  // An iterator runs over the statement while it is locked.
  void Lock() { isLocked_ = true; }
  void Unlock() { isLocked_ = false; }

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

 private:
  struct Extras {
    BindMap bindMap;
    RowBuilder rowBuilder;
    uint64_t id;
  };

  Database* database_;
  // Keeps the Database object (and so the native Database) alive as long as
  // this statement can still be called.
  Napi::ObjectReference owner_;
  StatementHandle handle_;
  Extras extras_;
  bool isLocked_ = false;
  bool isBound_ = false;
  bool hasBindMap_ = false;
  bool safeInts_ = false;
  uint8_t mode_ = 0;
  bool returnsData_ = false;

  static napi_value JS_new(const Napi::CallbackInfo& info);
  napi_value JS_run(const Napi::CallbackInfo& info);
  napi_value JS_runCounted(const Napi::CallbackInfo& info);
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

  struct RunCounts {
    sqlite3_int64 changes = 0;
    sqlite3_int64 rowid = 0;
  };
  // One execution for run(); false after throwing.
  bool Execute(const Napi::CallbackInfo& info, RunCounts& counts);
  // lastInsertRowid as this statement's integer setting wants it.
  napi_value RowidJS(napi_env env, sqlite3_int64 rowid) const;
  napi_value SetMode(const Napi::CallbackInfo& info, uint8_t which, const char* message);
  void ClearUnlessBound();
  // The checks of run() (readsRows false), get() and all(); false after
  // throwing.
  bool CheckCall(napi_env env, bool readsRows) const;

  friend class StatementCall;
};

}  // namespace merbit::sqlite
