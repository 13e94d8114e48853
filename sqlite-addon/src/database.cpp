/*
 * Implements the JavaScript Database class: JS_new opens and configures a connection, wraps a heap
 * Database on the new object and records it in addon->dbs, and each JS_ method checks state before
 * touching the connection. Three states gate use: isOpen_, isBusy_ (set through BusyScope while
 * SQL runs) and iteratorCount_, which CheckIdle combines. Statements and backups register through
 * AddStatement and AddBackup so CloseHandles can finalize them before closing, and ForceClose
 * falls back to a deferred close when that fails. SQLite failures become instances of the addon's
 * error class, but jsErrorRaised_ lets a JavaScript exception from a callback win.
 */
#include "database.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "args.hpp"
#include "backup.hpp"
#include "frame.hpp"
#include "statement.hpp"
#include "statement_handle.hpp"

namespace merbit::sqlite {

namespace {

// Applied through sqlite3_limit in JS_new, so no value and no SQL text handled by the connection
// exceeds this many bytes.
constexpr int kMaxJsStringLength = 536870888;

// Lets JS_new close the connection on each early return until ownership passes to the Database.
struct ConnectionCloser {
  void operator()(sqlite3* connection) const { CloseConnection(connection); }
};
using ConnectionPtr = std::unique_ptr<sqlite3, ConnectionCloser>;

// JS_exec uses this to skip whitespace and empty statements between semicolons.
bool IsSqlSpace(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

napi_value Boolean(napi_env env, bool value) {
  napi_value result = nullptr;
  napi_get_boolean(env, value, &result);
  return result;
}

}  // namespace

// hasLogger_ is cached so Log can return early without touching the reference.
Database::Database(sqlite3* connection, Addon* addon, Napi::FunctionReference logger)
    : connection_(connection),
      hasLogger_(!logger.IsEmpty()),
      addon_(addon),
      logger_(std::move(logger)) {}

Database::~Database() {
  // Collected while open: the addon is still alive then, because the
  // environment's cleanup closes every open database before it frees it.
  if (isOpen_) {
    // Removed first, so the environment's cleanup never reaches this object after it is gone.
    addon_->dbs.erase(this);
    ForceClose();
  }
}

// A plain close fails while statements or backups still hold the connection; sqlite3_close_v2 then
// defers the close until those finish, and false reports that it was deferred.
bool CloseConnection(sqlite3* connection) {
  if (sqlite3_close(connection) == SQLITE_OK) return true;
  sqlite3_close_v2(connection);
  return false;
}

napi_value Database::DefineClass(napi_env env, Addon* addon) {
  napi_property_descriptor members[] = {
      MethodDescriptor<Database, &Database::JS_prepare>("prepare", addon),
      MethodDescriptor<Database, &Database::JS_exec>("exec", addon),
      MethodDescriptor<Database, &Database::JS_backup>("backup", addon),
      MethodDescriptor<Database, &Database::JS_serialize>("serialize", addon),
      MethodDescriptor<Database, &Database::JS_function>("function", addon),
      MethodDescriptor<Database, &Database::JS_aggregate>("aggregate", addon),
      MethodDescriptor<Database, &Database::JS_table>("table", addon),
      MethodDescriptor<Database, &Database::JS_loadExtension>("loadExtension", addon),
      MethodDescriptor<Database, &Database::JS_close>("close", addon),
      MethodDescriptor<Database, &Database::JS_defaultSafeIntegers>("defaultSafeIntegers", addon),
      MethodDescriptor<Database, &Database::JS_unsafeMode>("unsafeMode", addon),
  };
  napi_value cls = nullptr;
  // The addon is passed as the callback data that JS_new reads back through info.Data().
  napi_define_class(env, "Database", NAPI_AUTO_LENGTH, StaticCallback<JS_new>, addon,
                    std::size(members), members, &cls);
  return cls;
}

// new Database(filename, name, memory, readonly, mustExist, timeout, logger, image)
napi_value Database::JS_new(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  if (RefuseCallWithoutNew(info)) return nullptr;
  auto* addon = static_cast<Addon*>(info.Data());
  std::string filename;
  std::string name;
  bool memory = false;
  bool readonly = false;
  bool mustExist = false;
  int32_t timeout = 0;
  // Arguments 6 and 7 only have to be present: a logger that is not a function and an image that
  // is not a Buffer are ignored below.
  if (!ExpectString(info, 0, filename) || !ExpectString(info, 1, name) ||
      !ExpectBoolean(info, 2, memory) || !ExpectBoolean(info, 3, readonly) ||
      !ExpectBoolean(info, 4, mustExist) || !ExpectInt32(info, 5, timeout) ||
      !ExpectPresent(info, 6) || !ExpectPresent(info, 7)) {
    return nullptr;
  }
  napi_value logger = info[6];
  napi_value image = info[7];
  // Errors, rows and records are all made by the helpers of initialize().
  if (addon->errorClass.IsEmpty()) {
    return ThrowTypeError(env, "The module must be initialized before opening a database");
  }

  // readonly true gives READONLY alone and mustExist is ignored; readonly false with mustExist
  // false gives READWRITE | CREATE.
  int flags = readonly ? SQLITE_OPEN_READONLY
                       : (SQLITE_OPEN_READWRITE | (mustExist ? 0 : SQLITE_OPEN_CREATE));
  sqlite3* raw = nullptr;
  int status = sqlite3_open_v2(filename.c_str(), &raw, flags, nullptr);
  // sqlite3_open_v2 can return a handle even on failure, and the handle still has to be closed,
  // which ConnectionPtr does.
  ConnectionPtr connection(raw);
  if (status != SQLITE_OK) {
    // With a handle, its own message and extended code are the more precise report; without one
    // only the status code is left.
    if (connection) {
      ThrowSqliteError(env, addon, sqlite3_errmsg(raw), sqlite3_extended_errcode(raw));
    } else {
      ThrowSqliteError(env, addon, sqlite3_errstr(status), status);
    }
    return nullptr;
  }
  // Makes every error code carry its extended detail for the error objects.
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, timeout);
  sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, kMaxJsStringLength);
  sqlite3_limit(raw, SQLITE_LIMIT_SQL_LENGTH, kMaxJsStringLength);
  // This setting enables only the C API that JS_loadExtension calls, not the SQL load_extension()
  // function.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
  // Defensive mode is on by default; JS_unsafeMode is the only thing that turns it off.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);

  bool isBuffer = false;
  napi_is_buffer(env, image, &isBuffer);
  // A failed deserialize returns while ConnectionPtr still owns the handle, so the connection is
  // closed.
  if (isBuffer && !Deserialize(env, image, addon, raw, readonly)) return nullptr;

  napi_valuetype loggerType = napi_undefined;
  napi_typeof(env, logger, &loggerType);
  Napi::FunctionReference loggerRef;
  if (loggerType == napi_function) loggerRef = Napi::Persistent(Napi::Function(env, logger));
  // From here on, the Database owns the connection, and the destructor or close releases it.
  auto made = std::make_unique<Database>(connection.release(), addon, std::move(loggerRef));
  addon->dbs.insert(made.get());
  napi_value self = info.This();
  if (WrapTagged(env, self, std::move(made)) == nullptr) return nullptr;

  SetFrozen(env, self, addon->cs.Get(env, CS::memory), Boolean(env, memory));
  SetFrozen(env, self, addon->cs.Get(env, CS::readonly), Boolean(env, readonly));
  SetFrozen(env, self, addon->cs.Get(env, CS::name), info[1]);
  napi_property_descriptor getters[] = {
      GetterDescriptor<Database, &Database::JS_open>("open", addon),
      GetterDescriptor<Database, &Database::JS_inTransaction>("inTransaction", addon),
  };
  napi_define_properties(env, self, std::size(getters), getters);
  if (IsExceptionPending(env)) {
    DestroyWrapped<Database>(env, self);
    return nullptr;
  }
  return self;
}

bool Database::CheckOpen(napi_env env) const {
  if (isOpen_) return true;
  ThrowTypeError(env, "The database connection is not open");
  return false;
}

bool Database::CheckNotBusy(napi_env env) const {
  if (!isBusy_) return true;
  ThrowTypeError(env, "This database connection is busy executing a query");
  return false;
}

bool Database::CheckNoIterators(napi_env env) const {
  if (iteratorCount_ == 0) return true;
  ThrowTypeError(env, "This database connection is busy executing a query");
  return false;
}

bool Database::AtIteratorLimit() const {
  return iteratorCount_ == std::numeric_limits<uint16_t>::max();
}

bool Database::CheckIdle(napi_env env) const {
  return CheckOpen(env) && CheckNotBusy(env) && CheckNoIterators(env);
}

void Database::AddStatement(Statement* statement) {
  statements_.insert(statement);
}
void Database::RemoveStatement(Statement* statement) {
  statements_.erase(statement);
}
void Database::AddBackup(Backup* backup) {
  backups_.insert(backup);
}
void Database::RemoveBackup(Backup* backup) {
  backups_.erase(backup);
}

// Returns true at once when the connection is already closed. isOpen_ turns false before any
// finalize, so JavaScript run by a finalize sees the connection closed. If sqlite3_close still
// fails, isOpen_ is restored even though the statements are finalized and the sets already
// cleared.
bool Database::CloseHandles() {
  if (!isOpen_) return true;
  // Finalising a statement in the middle of an aggregate calls the
  // aggregate's result function: that JavaScript finds the connection closed
  // and busy.
  BusyScope busy(this);
  isOpen_ = false;
  for (Statement* statement : statements_) statement->Finalize();
  for (Backup* backup : backups_) backup->CloseHandles();
  statements_.clear();
  backups_.clear();
  if (sqlite3_close(connection_) != SQLITE_OK) {
    isOpen_ = true;
    return false;
  }
  connection_ = nullptr;
  return true;
}

// On failure, CloseHandles has left connection_ set, so it can be handed to sqlite3_close_v2 here.
void Database::ForceClose() {
  if (CloseHandles()) return;
  // Nothing can use the connection any more (its environment ends or its
  // object was collected): SQLite closes it once its last piece finishes.
  sqlite3_close_v2(connection_);
  isOpen_ = false;
  connection_ = nullptr;
}

// Returns true only when the logger threw. The expanded text shows bound values; when SQLite
// cannot expand it (out of memory, or too long), the unbound SQL is logged.
bool Database::Log(napi_env env, sqlite3_stmt* handle) {
  if (!hasLogger_) return false;
  char* expanded = sqlite3_expanded_sql(handle);
  napi_value text = nullptr;
  napi_create_string_utf8(env, expanded != nullptr ? expanded : sqlite3_sql(handle),
                          NAPI_AUTO_LENGTH, &text);
  sqlite3_free(expanded);
  napi_value ignored = nullptr;
  napi_call_function(env, Undefined(env), logger_.Value(), 1, &text, &ignored);
  // Stored so ThrowDatabaseError rethrows the logger's exception instead of a SQLite error.
  jsErrorRaised_ = IsExceptionPending(env);
  return jsErrorRaised_;
}

void Database::ThrowDatabaseError(napi_env env) {
  bool raised = jsErrorRaised_;
  jsErrorRaised_ = false;
  // A callback that failed without leaving an exception (its environment is
  // ending) must still not make the failure look like success.
  if (raised && IsExceptionPending(env)) return;
  ThrowSqliteError(env, addon_, connection_);
}

void Database::ThrowSqliteError(napi_env env, Addon* addon, sqlite3* connection) {
  ThrowSqliteError(env, addon, sqlite3_errmsg(connection), sqlite3_extended_errcode(connection));
}

void Database::ThrowSqliteError(napi_env env, Addon* addon, const char* message, int code) {
  // The message is the error constructor's first argument and the code value from cs.Code is its
  // second.
  napi_value args[2] = {nullptr, addon->cs.Code(env, code)};
  napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &args[0]);
  napi_value error = nullptr;
  if (addon->errorClass.IsEmpty()) {
    // initialize() was never called: still report the failure, plainly.
    ThrowError(env, message);
    return;
  }
  // When the constructor fails, any exception it raised is the one left pending.
  if (napi_new_instance(env, addon->errorClass.Value(), 2, args, &error) != napi_ok) return;
  // Never throws over an exception the constructor already raised.
  if (!IsExceptionPending(env)) napi_throw(env, error);
}

bool Database::Deserialize(napi_env env, napi_value buffer, Addon* addon, sqlite3* connection,
                           bool readonly) {
  void* data = nullptr;
  size_t length = 0;
  napi_get_buffer_info(env, buffer, &data, &length);
  unsigned char* copy = nullptr;
  // SQLite must own memory from its own allocator to free and resize it, hence the copy; an empty
  // Buffer passes a null pointer of size 0.
  if (length > 0) {
    copy = static_cast<unsigned char*>(sqlite3_malloc64(length));
    if (copy == nullptr) {
      ThrowError(env, "Out of memory");
      return false;
    }
    std::memcpy(copy, data, length);
  }
  unsigned flags = SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE;
  if (readonly) flags |= SQLITE_DESERIALIZE_READONLY;
  auto size = static_cast<sqlite3_int64>(length);
  // SQLite owns the copy from here on, and frees it itself on failure.
  int status = sqlite3_deserialize(connection, "main", copy, size, size, flags);
  if (status == SQLITE_OK) return true;
  // The plain SQLITE_ERROR message says too little, so a fixed description is used for that code.
  if (status == SQLITE_ERROR) {
    ThrowSqliteError(env, addon, "unable to deserialize database", SQLITE_ERROR);
  } else {
    ThrowSqliteError(env, addon, sqlite3_errstr(status), status);
  }
  return false;
}

// prepare(source, database, pragmaMode, bound)
napi_value Database::JS_prepare(const Napi::CallbackInfo& info) {
  // The arguments are read here only to check their types; the Statement class is constructed
  // through ConstructFor.
  std::string source;
  bool pragmaMode = false;
  bool bound = false;
  if (!ExpectString(info, 0, source) || !ExpectObject(info, 1) ||
      !ExpectBoolean(info, 2, pragmaMode) || !ExpectBoolean(info, 3, bound)) {
    return nullptr;
  }
  return ConstructFor<Statement>(info, this, addon_->statementClass.Value());
}

// exec(source): runs every statement of a script in turn.
napi_value Database::JS_exec(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  std::string source;
  if (!ExpectString(info, 0, source)) return nullptr;
  // SQLite reads the text only up to a NUL: whatever follows one would be
  // silently skipped, so such a text runs nothing at all.
  if (source.find('\0') != std::string::npos) {
    return ThrowTypeError(env, "The supplied SQL string contains a NUL character");
  }
  // In unsafe mode, exec may run while iterators are still open.
  if (!CheckOpen(env) || !CheckNotBusy(env) || (!unsafe_ && !CheckNoIterators(env))) return nullptr;

  BusyScope busy(this);
  // Cleared so a flag left over from earlier work cannot hide a SQLite error.
  jsErrorRaised_ = false;
  const char* tail = source.c_str();
  bool failed = false;
  while (true) {
    while (IsSqlSpace(*tail) || *tail == ';') ++tail;
    if (*tail == '\0') break;
    sqlite3_stmt* raw = nullptr;
    // tail moves past the statement just prepared. For " ;; SELECT 1; ", the loop skips to SELECT,
    // runs it, then skips "; " and stops at the terminating NUL.
    if (sqlite3_prepare_v2(connection_, tail, -1, &raw, &tail) != SQLITE_OK) {
      failed = true;
      break;
    }
    if (raw == nullptr) break;  // only comments were left
    StatementHandle handle(raw);
    // A logger that throws stops the script before the statement runs.
    if (Log(env, raw)) {
      failed = true;
      break;
    }
    // Rows are discarded; a step error stops the loop, and sqlite3_finalize then returns that
    // error.
    while (sqlite3_step(raw) == SQLITE_ROW) {
    }
    if (sqlite3_finalize(handle.release()) != SQLITE_OK) {
      failed = true;
      break;
    }
  }
  busy.End();
  if (failed) {
    ThrowDatabaseError(env);
    return nullptr;
  }
  return Undefined(env);
}

// backup(database, attachedName, destinationFile, unlink)
napi_value Database::JS_backup(const Napi::CallbackInfo& info) {
  std::string attached;
  std::string destination;
  bool unlink = false;
  if (!ExpectObject(info, 0) || !ExpectString(info, 1, attached) ||
      !ExpectString(info, 2, destination) || !ExpectBoolean(info, 3, unlink)) {
    return nullptr;
  }
  return ConstructFor<Backup>(info, this, addon_->backupClass.Value());
}

// serialize(attachedName)
napi_value Database::JS_serialize(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  std::string attached;
  if (!ExpectString(info, 0, attached)) return nullptr;
  if (!CheckIdle(env)) return nullptr;
  sqlite3_int64 size = -1;
  // Flag 0 makes SQLite return a fresh sqlite3_malloc copy, which the caller must free.
  unsigned char* data = sqlite3_serialize(connection_, attached.c_str(), &size, 0);
  // Without a size SQLite could not even read it: no such schema, or it is
  // locked by another connection. Only a known size that found no memory is
  // out of memory.
  if (data == nullptr && size < 0) {
    // No filename for the name means there is no schema with that name.
    if (sqlite3_db_filename(connection_, attached.c_str()) == nullptr) {
      ThrowSqliteError(env, addon_, ("unknown database " + attached).c_str(), SQLITE_ERROR);
    } else {
      ThrowSqliteError(env, addon_, connection_);
    }
    return nullptr;
  }
  // A known, non-zero size with no data means SQLite could not get memory for the copy.
  if (data == nullptr && size != 0) return ThrowError(env, "Out of memory");
  napi_value buffer = nullptr;
  // An empty database gives no data and size 0, so it becomes an empty Buffer.
  if (data == nullptr) {
    void* unused = nullptr;
    napi_create_buffer(env, 0, &unused, &buffer);
    return buffer;
  }
  // Frees SQLite's copy when the Buffer is collected, so nothing is copied twice.
  auto free = [](napi_env, void* bytes, void*) { sqlite3_free(bytes); };
  if (napi_create_external_buffer(env, static_cast<size_t>(size), data, free, nullptr, &buffer) ==
      napi_ok) {
    return buffer;
  }
  // The host may refuse memory it does not own: copy it then.
  napi_status copied =
      napi_create_buffer_copy(env, static_cast<size_t>(size), data, nullptr, &buffer);
  sqlite3_free(data);
  return copied == napi_ok ? buffer : nullptr;
}

// loadExtension(file, entryPoint?)
napi_value Database::JS_loadExtension(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  std::string file;
  std::string entry;
  // Any second argument counts, so loadExtension(file, undefined) fails the string check.
  bool hasEntry = info.Length() > 1;
  if (!ExpectString(info, 0, file) || (hasEntry && !ExpectString(info, 1, entry))) return nullptr;
  if (!CheckIdle(env)) return nullptr;
  char* message = nullptr;
  // A null entry point lets SQLite choose its default one.
  int status = sqlite3_load_extension(connection_, file.c_str(), hasEntry ? entry.c_str() : nullptr,
                                      &message);
  if (status != SQLITE_OK) {
    ThrowSqliteError(env, addon_, message != nullptr ? message : sqlite3_errstr(status), status);
  }
  sqlite3_free(message);
  return status == SQLITE_OK ? Undefined(env) : nullptr;
}

napi_value Database::JS_close(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  // Closing a database that is already closed is no error and returns this.
  if (isOpen_) {
    if (!CheckNotBusy(env) || !CheckNoIterators(env)) return nullptr;
    // After a failed close the Database stays open and stays in addon->dbs.
    if (!CloseHandles()) {
      ThrowSqliteError(env, addon_, connection_);
      return nullptr;
    }
    // Removed so the environment's cleanup does not close it again.
    addon_->dbs.erase(this);
  }
  return info.This();
}

napi_value Database::JS_defaultSafeIntegers(const Napi::CallbackInfo& info) {
  // true is the value used when OptionalBoolean does not overwrite it.
  bool on = true;
  if (!OptionalBoolean(info, on)) return nullptr;
  safeIntsDefault_ = on;
  return info.This();
}

napi_value Database::JS_unsafeMode(const Napi::CallbackInfo& info) {
  bool on = true;
  if (!OptionalBoolean(info, on)) return nullptr;
  unsafe_ = on;
  // Unsafe mode turns defensive mode off and safe mode turns it back on; a closed connection has
  // nothing to configure.
  if (isOpen_) sqlite3_db_config(connection_, SQLITE_DBCONFIG_DEFENSIVE, on ? 0 : 1, nullptr);
  return info.This();
}

napi_value Database::JS_open(const Napi::CallbackInfo& info) {
  return Boolean(info.Env(), isOpen_);
}

napi_value Database::JS_inTransaction(const Napi::CallbackInfo& info) {
  // isOpen_ is checked first because connection_ is null after a close; an autocommit value of 0
  // means a transaction is open.
  return Boolean(info.Env(), isOpen_ && sqlite3_get_autocommit(connection_) == 0);
}

}  // namespace merbit::sqlite
