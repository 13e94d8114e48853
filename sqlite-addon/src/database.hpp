#pragma once

#include <napi.h>
#include <sqlite3.h>

#include <cstdint>
#include <set>

#include "addon.hpp"

namespace merbit::sqlite {

class Statement;
class Backup;
class BusyScope;

// Orders statements and backups by their id, so that closing finalises them
// in the order they were made.
struct ById {
  template <class T>
  bool operator()(const T* a, const T* b) const {
    return a->Id() < b->Id();
  }
};

// One SQLite connection of the JavaScript layer.
class Database {
 public:
  static napi_type_tag TYPE_TAG;
  static constexpr unsigned CLASS_INDEX = 0;
  static napi_value DefineClass(napi_env env, Addon* addon);

  Database(sqlite3* connection, Addon* addon, Napi::FunctionReference logger);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The open connection; nullptr once closed.
  sqlite3* Connection() const { return connection_; }
  Addon* GetAddon() const { return addon_; }
  bool IsOpen() const { return isOpen_; }
  bool SafeIntsDefault() const { return safeIntsDefault_; }
  bool Unsafe() const { return unsafe_; }
  bool HasLogger() const { return hasLogger_; }
  // Records that JavaScript raised during the current operation, so that
  // its exception is what the operation throws.
  void RaiseJsError() { jsErrorRaised_ = true; }
  void ClearJsError() { jsErrorRaised_ = false; }
  bool AtIteratorLimit() const;
  void AddIterator() { ++iteratorCount_; }
  void RemoveIterator() { --iteratorCount_; }

  void AddStatement(Statement* statement);
  void RemoveStatement(Statement* statement);
  void AddBackup(Backup* backup);
  void RemoveBackup(Backup* backup);

  // Finalises statements, finishes backups and closes the connection; once.
  // False when SQLite refused to close the connection: it then stays open
  // (and listed in the addon's dbs), so that it is never reported closed
  // while its file is still open.
  bool CloseHandles();
  // Closes for good, even when SQLite refuses to close at once.
  void ForceClose();
  // Calls the verbose logger; true when it raised.
  bool Log(napi_env env, sqlite3_stmt* handle);
  // Throws the connection's error unless a JavaScript exception already stands.
  void ThrowDatabaseError(napi_env env);
  static void ThrowSqliteError(napi_env env, Addon* addon, const char* message, int code);
  static void ThrowSqliteError(napi_env env, Addon* addon, sqlite3* connection);
  static bool Deserialize(napi_env env, napi_value buffer, Addon* addon, sqlite3* connection,
                          bool readonly);

  // Each throws its TypeError and returns false.
  bool CheckOpen(napi_env env) const;
  bool CheckNotBusy(napi_env env) const;
  bool CheckNoIterators(napi_env env) const;

 private:
  // The busy flag changes only through BusyScope.
  friend class BusyScope;

  sqlite3* connection_;
  bool isOpen_ = true;
  bool isBusy_ = false;
  bool safeIntsDefault_ = false;
  bool unsafe_ = false;
  bool jsErrorRaised_ = false;
  bool hasLogger_;
  uint16_t iteratorCount_ = 0;
  Addon* addon_;
  Napi::FunctionReference logger_;
  std::set<Statement*, ById> statements_;
  std::set<Backup*, ById> backups_;

  static napi_value JS_new(const Napi::CallbackInfo& info);
  napi_value JS_prepare(const Napi::CallbackInfo& info);
  napi_value JS_exec(const Napi::CallbackInfo& info);
  napi_value JS_backup(const Napi::CallbackInfo& info);
  napi_value JS_serialize(const Napi::CallbackInfo& info);
  napi_value JS_function(const Napi::CallbackInfo& info);
  napi_value JS_aggregate(const Napi::CallbackInfo& info);
  napi_value JS_table(const Napi::CallbackInfo& info);
  napi_value JS_loadExtension(const Napi::CallbackInfo& info);
  napi_value JS_close(const Napi::CallbackInfo& info);
  napi_value JS_defaultSafeIntegers(const Napi::CallbackInfo& info);
  napi_value JS_unsafeMode(const Napi::CallbackInfo& info);
  napi_value JS_open(const Napi::CallbackInfo& info);
  napi_value JS_inTransaction(const Napi::CallbackInfo& info);

  bool CheckIdle(napi_env env) const;
};

// Marks a connection busy for a scope and restores the earlier state; the
// only way the busy flag changes. Native work holds it while anything it
// calls can run JavaScript (parameter getters, Proxy traps, user functions,
// table factories, the logger, row helpers): such JavaScript then finds the
// connection busy and can neither close it nor re-enter it, so the native
// work never resumes on freed or changed state. The flag is plain: the
// environment is single-threaded.
class BusyScope {
 public:
  explicit BusyScope(Database* db) : db_(db), was_(db->isBusy_) { db->isBusy_ = true; }
  ~BusyScope() { End(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

  // Restores the earlier state before the scope ends (once).
  void End() {
    if (db_ == nullptr) return;
    db_->isBusy_ = was_;
    db_ = nullptr;
  }

 private:
  Database* db_;
  bool was_;
};

// Closes a connection that nothing else uses any more; when SQLite refuses
// (something of it is still unfinished) the handle is handed to SQLite to
// close as soon as that finishes, and false is returned.
bool CloseConnection(sqlite3* connection);

}  // namespace merbit::sqlite
