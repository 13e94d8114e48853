/*
 * Wraps one SQLite prepared statement as a JavaScript Statement object and runs it for run(),
 * get(), all() and iterate(). JS_new prepares the source while the connection is busy, rejects
 * empty or multi-statement input, and sets frozen reader, readonly, source and database properties
 * on the wrapped object. Each execution passes CheckCall and then a StatementCall, which keeps the
 * connection busy while parameters bind and the statement steps, and clears that call's bindings
 * when it ends. bind() makes bindings permanent, and pluck(), expand(), raw() and safeIntegers()
 * change how later rows are built. The iterator reuses the lock, live and bind checks.
 */
#include "statement.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "args.hpp"
#include "data.hpp"
#include "database.hpp"
#include "frame.hpp"
#include "statement_iterator.hpp"

namespace merbit::sqlite {

namespace {

// Most rows handed to makeArray or appendToArray in one call when all() builds its array; e.g.
// 2500 rows give makeArray 1024 rows, then two appends of 1024 and 452.
constexpr size_t kArrayChunk = 1024;

// The six ASCII whitespace characters, compared directly, so no locale applies.
bool IsSqlSpace(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// True when [p, end) holds only whitespace, semicolons and comments.
bool OnlyTrivia(const char* p, const char* end) {
  while (p < end) {
    // An embedded NUL is skipped like whitespace, and scanning goes on past it.
    if (IsSqlSpace(*p) || *p == ';' || *p == '\0') {
      ++p;
    } else if (*p == '-' && p + 1 < end && p[1] == '-') {
      // A line comment runs up to its newline, which is consumed too; an unterminated one runs to
      // the end.
      p += 2;
      while (p < end && *p != '\n') ++p;
      if (p < end) ++p;
    } else if (*p == '/' && p + 1 < end && p[1] == '*') {
      p += 2;
      while (p + 1 < end && !(p[0] == '*' && p[1] == '/')) ++p;
      p = p + 1 < end ? p + 2 : end;
    } else {
      return false;
    }
  }
  return true;
}

napi_value Boolean(napi_env env, bool value) {
  napi_value result = nullptr;
  napi_get_boolean(env, value, &result);
  return result;
}

// SQLite's metadata calls return NULL where nothing applies, e.g. an expression column has no
// table, so those become JavaScript null.
napi_value StringOrNull(napi_env env, const char* text) {
  napi_value value = nullptr;
  if (text == nullptr) {
    napi_get_null(env, &value);
  } else {
    napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &value);
  }
  return value;
}

}  // namespace

// The bind map starts empty and is filled on first use by GetBindMap.
Statement::Statement(Database* database, StatementHandle handle, RowBuilder rowBuilder, uint64_t id)
    : database_(database),
      handle_(std::move(handle)),
      extras_{BindMap(), std::move(rowBuilder), id} {}

// Only a live handle is removed from the database and finalised here; after Finalize both steps
// are skipped.
Statement::~Statement() {
  if (handle_ != nullptr) {
    database_->RemoveStatement(this);
    // May call an unfinished aggregate's result function.
    BusyScope busy(database_);
    handle_.reset();
  }
}

// The deleter finalises the statement; afterwards IsLive is false and each checked call throws
// "The database connection is not open".
void Statement::Finalize() {
  handle_.reset();
}

// One call of run(), get() or all(): the connection is busy from before the
// parameters are bound (their getters and Proxy traps run then) until the
// call ends, and the call's bindings are cleared when it ends.
class StatementCall {
 public:
  // busy_ is built here, so the connection is busy from construction, before any parameter getter
  // runs.
  explicit StatementCall(Statement* statement)
      : statement_(statement), busy_(statement->database_) {}
  ~StatementCall() { End(); }
  StatementCall(const StatementCall&) = delete;
  StatementCall& operator=(const StatementCall&) = delete;

  // Binds this call's parameters and logs; false after throwing.
  bool Begin(const Napi::CallbackInfo& info) {
    // Starts the call with no JavaScript error recorded on the database.
    statement_->database_->ClearJsError();
    if (!statement_->BindForCall(info)) {
      End();
      return false;
    }
    // A true result from Log means logging failed, and the call then throws the connection's
    // error.
    if (statement_->database_->Log(info.Env(), statement_->Handle())) {
      Fail(info.Env());
      return false;
    }
    return true;
  }

  // The connection idle again and this call's bindings cleared; once.
  void End() {
    // End can be reached from Begin, Fail, all() and the destructor; the flag makes each later
    // call a no-op.
    if (ended_) return;
    ended_ = true;
    busy_.End();
    statement_->ClearUnlessBound();
  }

  // Ends the call by throwing the connection's error; always nullptr.
  napi_value Fail(napi_env env) {
    End();
    statement_->database_->ThrowDatabaseError(env);
    return nullptr;
  }

 private:
  Statement* statement_;
  BusyScope busy_;
  bool ended_ = false;
};

napi_value Statement::DefineClass(napi_env env, Addon* addon) {
  // The busy getter is not here; JS_new defines it on each instance.
  napi_property_descriptor members[] = {
      MethodDescriptor<Statement, &Statement::JS_run>("run", addon),
      MethodDescriptor<Statement, &Statement::JS_runCounted>("runCounted", addon),
      MethodDescriptor<Statement, &Statement::JS_get>("get", addon),
      MethodDescriptor<Statement, &Statement::JS_all>("all", addon),
      MethodDescriptor<Statement, &Statement::JS_iterate>("iterate", addon),
      MethodDescriptor<Statement, &Statement::JS_bind>("bind", addon),
      MethodDescriptor<Statement, &Statement::JS_pluck>("pluck", addon),
      MethodDescriptor<Statement, &Statement::JS_expand>("expand", addon),
      MethodDescriptor<Statement, &Statement::JS_raw>("raw", addon),
      MethodDescriptor<Statement, &Statement::JS_safeIntegers>("safeIntegers", addon),
      MethodDescriptor<Statement, &Statement::JS_columns>("columns", addon),
      MethodDescriptor<Statement, &Statement::JS_toString>("toString", addon),
  };
  napi_value cls = nullptr;
  napi_define_class(env, "Statement", NAPI_AUTO_LENGTH, StaticCallback<JS_new>, addon,
                    std::size(members), members, &cls);
  return cls;
}

// Reached only through prepare(source, database, pragmaMode, bound).
napi_value Statement::JS_new(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  // The addon arrives as the class data given to napi_define_class.
  auto* addon = static_cast<Addon*>(info.Data());
  const Napi::CallbackInfo* call = nullptr;
  // ConstructingOwner yields the Database and points call at the prepare() call, so the arguments
  // below come from call, not info.
  auto* db = ConstructingOwner<Statement, Database>(
      info, "Statements can only be constructed by the db.prepare() method", call);
  if (db == nullptr || !db->CheckOpen(env) || !db->CheckNotBusy(env)) return nullptr;

  napi_value sourceValue = (*call)[0];
  napi_value databaseObject = (*call)[1];
  bool pragmaMode = false;
  bool bound = false;
  napi_get_value_bool(env, (*call)[2], &pragmaMode);
  napi_get_value_bool(env, (*call)[3], &bound);
  if (pragmaMode && !db->Unsafe() && !db->CheckNoIterators(env)) return nullptr;

  std::string source = Utf8(env, sourceValue);
  unsigned flags = (pragmaMode || bound) ? 0 : SQLITE_PREPARE_PERSISTENT;
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int status = SQLITE_OK;
  {
    // Preparing connects virtual tables, whose factories are JavaScript.
    BusyScope busy(db);
    db->ClearJsError();
    // The length includes the terminating NUL, which saves SQLite a copy.
    status = sqlite3_prepare_v3(db->Connection(), source.c_str(),
                                static_cast<int>(source.size() + 1), flags, &raw, &tail);
  }
  if (status != SQLITE_OK) {
    db->ThrowDatabaseError(env);
    return nullptr;
  }
  // The handle owns raw before the checks, so the statement is finalised on the range-error
  // returns below.
  StatementHandle handle(raw);
  // SQLITE_OK with no statement means the source held only whitespace or comments, e.g. "-- x".
  if (raw == nullptr) {
    return ThrowRangeError(env, "The supplied SQL string contains no statements");
  }
  // tail points after the first statement: "SELECT 1; SELECT 2" fails here, "SELECT 1; -- end"
  // passes.
  if (!OnlyTrivia(tail, source.c_str() + source.size())) {
    return ThrowRangeError(env, "The supplied SQL string contains more than one statement");
  }

  bool returnsData = pragmaMode || sqlite3_column_count(raw) >= 1;
  auto made = std::make_unique<Statement>(db, std::move(handle),
                                          RowBuilder(env, addon->makeRowFunction, addon->makeArray),
                                          addon->nextId++);
  made->returnsData_ = returnsData;
  made->isBound_ = bound;
  made->safeInts_ = db->SafeIntsDefault();
  // owner_ holds the prepare() call's this, the Database object.
  made->owner_ = Napi::Persistent(Napi::Object(env, call->This()));
  db->AddStatement(made.get());
  napi_value self = info.This();
  Statement* statement = WrapTagged(env, self, std::move(made));
  if (statement == nullptr) return nullptr;

  SetFrozen(env, self, addon->cs.Get(env, CS::reader), Boolean(env, returnsData));
  SetFrozen(env, self, addon->cs.Get(env, CS::readonly),
            Boolean(env, sqlite3_stmt_readonly(statement->Handle()) != 0));
  SetFrozen(env, self, addon->cs.Get(env, CS::source), sourceValue);
  SetFrozen(env, self, addon->cs.Get(env, CS::database), databaseObject);
  napi_property_descriptor busy = GetterDescriptor<Statement, &Statement::JS_busy>("busy", addon);
  napi_define_properties(env, self, 1, &busy);
  // Any failure in the property setup leaves an exception pending; the wrapped native statement is
  // then destroyed and construction fails.
  if (IsExceptionPending(env)) {
    DestroyWrapped<Statement>(env, self);
    return nullptr;
  }
  return self;
}

BindMap& Statement::GetBindMap() {
  // Built once; later calls return the cached map.
  if (hasBindMap_) return extras_.bindMap;
  int count = sqlite3_bind_parameter_count(handle_.get());
  // SQLite numbers parameters from 1.
  for (int index = 1; index <= count; ++index) {
    const char* name = sqlite3_bind_parameter_name(handle_.get(), index);
    // "?NNN" parameters are positional even though SQLite names them.
    if (name != nullptr && name[0] != '?') extras_.bindMap.Add(name + 1, index);
  }
  hasBindMap_ = true;
  return extras_.bindMap;
}

bool Statement::CheckReturnsData(napi_env env, const char* message) const {
  if (returnsData_) return true;
  ThrowTypeError(env, message);
  return false;
}

bool Statement::CheckLive(napi_env env) const {
  // A live statement's database is open: closing finalises all of them.
  if (IsLive()) return true;
  ThrowTypeError(env, "The database connection is not open");
  return false;
}

bool Statement::CheckNotLocked(napi_env env) const {
  if (!isLocked_) return true;
  ThrowTypeError(env, "This statement is busy executing a query");
  return false;
}

bool Statement::BindForCall(const Napi::CallbackInfo& info) {
  // A bound statement takes no call arguments, e.g. stmt.bind(1).get(2) throws.
  if (isBound_) {
    if (info.Length() == 0) return true;
    ThrowTypeError(info.Env(), "This statement already has bound parameters");
    return false;
  }
  if (Binder::Bind(info, info.Length(), this)) return true;
  // Values bound before the failing argument are cleared so they do not reach the next call.
  sqlite3_clear_bindings(handle_.get());
  return false;
}

void Statement::ClearUnlessBound() {
  // Bindings made by bind() survive; the handle is null once finalised.
  if (!isBound_ && handle_ != nullptr) sqlite3_clear_bindings(handle_.get());
}

// The data check comes first, then live, busy and locked; run() is also refused while any iterator
// is open unless in unsafe mode.
bool Statement::CheckCall(napi_env env, bool readsRows) const {
  if (readsRows &&
      !CheckReturnsData(env, "This statement does not return data. Use run() instead")) {
    return false;
  }
  if (!CheckLive(env) || !database_->CheckNotBusy(env) || !CheckNotLocked(env)) return false;
  // Reading calls short-circuit here and never check iterators.
  return readsRows || database_->Unsafe() || database_->CheckNoIterators(env);
}

bool Statement::Execute(const Napi::CallbackInfo& info, RunCounts& counts) {
  napi_env env = info.Env();
  if (!CheckCall(env, false)) return false;
  StatementCall call(this);
  if (!call.Begin(info)) return false;
  sqlite3* connection = database_->Connection();
  sqlite3_stmt* handle = handle_.get();
  // Compared after the step to tell whether this statement changed anything.
  sqlite3_int64 totalBefore = sqlite3_total_changes64(connection);
  {
    ScopeBatch batch(env, database_->GetAddon());
    // The step's own result is ignored; sqlite3_reset returns the error of a failed step.
    sqlite3_step(handle);
  }
  if (sqlite3_reset(handle) != SQLITE_OK) {
    call.Fail(env);
    return false;
  }
  // sqlite3_changes64 reports the last INSERT, UPDATE or DELETE even when this statement changed
  // nothing, e.g. 3 after an earlier update of 3 rows; unchanged totals give 0 instead.
  counts.changes =
      sqlite3_total_changes64(connection) == totalBefore ? 0 : sqlite3_changes64(connection);
  // The connection's last inserted rowid, which may come from an earlier statement.
  counts.rowid = sqlite3_last_insert_rowid(connection);
  return true;
}

napi_value Statement::RowidJS(napi_env env, sqlite3_int64 rowid) const {
  napi_value value = nullptr;
  // BigInt keeps the rowid exact; a double rounds above 2^53, e.g. 9007199254740993 becomes
  // 9007199254740992.
  if (safeInts_) {
    napi_create_bigint_int64(env, rowid, &value);
  } else {
    napi_create_double(env, static_cast<double>(rowid), &value);
  }
  return value;
}

napi_value Statement::JS_run(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  RunCounts counts;
  if (!Execute(info, counts)) return nullptr;
  // RunResultMaker receives (changes, lastInsertRowid) in that order.
  napi_value values[2] = {nullptr, RowidJS(env, counts.rowid)};
  napi_create_double(env, static_cast<double>(counts.changes), &values[0]);
  napi_value maker = database_->GetAddon()->RunResultMaker(env);
  napi_value result = nullptr;
  // A missing maker or a failed call leaves its exception pending.
  if (maker == nullptr ||
      napi_call_function(env, Undefined(env), maker, 2, values, &result) != napi_ok) {
    return nullptr;
  }
  return result;
}

// run() for the JavaScript layer, which builds the result object itself: an
// object literal made in JavaScript costs a fraction of a call back into it.
// The counts go to the module's run counts buffer, checked after the
// statement ran because user code running inside it may have detached it;
// the BigInt row id, which has no place there, is the return value
// (undefined otherwise).
napi_value Statement::JS_runCounted(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  RunCounts counts;
  if (!Execute(info, counts)) return nullptr;
  // The target is fetched only after Execute, as the comment above requires.
  double* shared = database_->GetAddon()->RunCountsTarget(env);
  if (shared == nullptr) return nullptr;
  shared[0] = static_cast<double>(counts.changes);
  // This slot can lose precision above 2^53; with safe integers the exact BigInt is also returned.
  shared[1] = static_cast<double>(counts.rowid);
  return safeInts_ ? RowidJS(env, counts.rowid) : nullptr;
}

napi_value Statement::JS_get(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  if (!CheckCall(env, true)) return nullptr;
  StatementCall call(this);
  if (!call.Begin(info)) return nullptr;
  sqlite3_stmt* handle = handle_.get();
  napi_value result = nullptr;
  int status = SQLITE_OK;
  {
    ScopeBatch batch(env, database_->GetAddon());
    status = sqlite3_step(handle);
  }
  // Only the first row is read; reset comes after the row is built, because the row is read from
  // the current step.
  if (status == SQLITE_ROW) {
    result = Data::GetRowJS(env, this, handle, safeInts_, mode_);
    sqlite3_reset(handle);
  } else if (status == SQLITE_DONE) {
    sqlite3_reset(handle);
    result = Undefined(env);
  } else {
    // Reset before throwing so the statement can be run again.
    sqlite3_reset(handle);
    return call.Fail(env);
  }
  return result;
}

napi_value Statement::JS_all(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  if (!CheckCall(env, true)) return nullptr;
  StatementCall call(this);
  if (!call.Begin(info)) return nullptr;
  sqlite3_stmt* handle = handle_.get();
  std::vector<napi_value> rows;
  rows.reserve(8);
  bool rowFailed = false;
  Addon* addon = database_->GetAddon();
  while (true) {
    int status = SQLITE_OK;
    {
      // Closed before the row is built: rows outlive the step.
      ScopeBatch batch(env, addon);
      status = sqlite3_step(handle);
    }
    // SQLITE_DONE or an error ends the loop; an error comes back from sqlite3_reset below.
    if (status != SQLITE_ROW) break;
    napi_value row = Data::GetRowJS(env, this, handle, safeInts_, mode_);
    // Building the row threw; its exception stays pending, and the reset error below is not thrown
    // over it.
    if (row == nullptr) {
      rowFailed = true;
      break;
    }
    rows.push_back(row);
  }
  if (sqlite3_reset(handle) != SQLITE_OK && !rowFailed) return call.Fail(env);
  // The call ends before the array is built, so the connection is idle and call bindings are
  // cleared when makeArray runs.
  call.End();
  if (rowFailed) return nullptr;
  // A JavaScript array holds at most 2^32 - 1 elements.
  if (rows.size() > std::numeric_limits<uint32_t>::max()) {
    return ThrowRangeError(env, "Array overflow (too many rows returned)");
  }

  napi_value undefined = Undefined(env);
  // Chunks keep each call's argument count at 1024 or fewer; with no rows makeArray gets no
  // arguments.
  size_t first = std::min(rows.size(), kArrayChunk);
  napi_value array = nullptr;
  if (napi_call_function(env, undefined, addon->makeArray.Value(), first, rows.data(), &array) !=
      napi_ok) {
    return nullptr;
  }
  std::vector<napi_value> args;
  for (size_t at = first; at < rows.size(); at += kArrayChunk) {
    size_t count = std::min(rows.size() - at, kArrayChunk);
    // Each appendToArray call gets the array followed by that chunk's rows.
    args.assign(1, array);
    args.insert(args.end(), rows.begin() + static_cast<std::ptrdiff_t>(at),
                rows.begin() + static_cast<std::ptrdiff_t>(at + count));
    napi_value ignored = nullptr;
    if (napi_call_function(env, undefined, addon->appendToArray.Value(), args.size(), args.data(),
                           &ignored) != napi_ok) {
      return nullptr;
    }
  }
  return array;
}

napi_value Statement::JS_iterate(const Napi::CallbackInfo& info) {
  // The statement is passed as the iterator's owner; the call's arguments become the iteration's
  // parameters.
  return ConstructFor<StatementIterator>(info, this, database_->GetAddon()->iteratorClass.Value());
}

napi_value Statement::JS_bind(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  Database* db = database_;
  if (isBound_) {
    return ThrowTypeError(env, "The bind() method can only be invoked once per statement object");
  }
  if (!CheckLive(env) || !db->CheckNotBusy(env) || !CheckNotLocked(env)) return nullptr;
  bool bound = false;
  {
    // Busy because parameter getters and Proxy traps run while binding.
    BusyScope busy(db);
    bound = Binder::Bind(info, info.Length(), this);
  }
  if (!bound) {
    // Partial bindings are cleared on failure, and the statement stays unbound.
    sqlite3_clear_bindings(handle_.get());
    return nullptr;
  }
  isBound_ = true;
  return info.This();
}

napi_value Statement::SetMode(const Napi::CallbackInfo& info, uint8_t which, const char* message) {
  napi_env env = info.Env();
  if (!CheckReturnsData(env, message) || !database_->CheckNotBusy(env) || !CheckNotLocked(env)) {
    return nullptr;
  }
  bool on = true;
  if (!OptionalBoolean(info, on)) return nullptr;
  // Enabling one mode replaces any other; disabling clears only the current mode, e.g. raw(false)
  // after pluck() keeps pluck.
  if (on) {
    mode_ = which;
  } else if (mode_ == which) {
    mode_ = Data::kOrdinary;
  }
  return info.This();
}

napi_value Statement::JS_pluck(const Napi::CallbackInfo& info) {
  return SetMode(info, Data::kPluck, "The pluck() method is only for statements that return data");
}

napi_value Statement::JS_expand(const Napi::CallbackInfo& info) {
  return SetMode(info, Data::kExpand,
                 "The expand() method is only for statements that return data");
}

napi_value Statement::JS_raw(const Napi::CallbackInfo& info) {
  return SetMode(info, Data::kRaw, "The raw() method is only for statements that return data");
}

napi_value Statement::JS_safeIntegers(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  // Unlike the row modes, this is allowed on any statement; it also decides run()'s rowid type.
  if (!database_->CheckNotBusy(env) || !CheckNotLocked(env)) return nullptr;
  bool on = true;
  if (!OptionalBoolean(info, on)) return nullptr;
  safeInts_ = on;
  return info.This();
}

napi_value Statement::JS_columns(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  Database* db = database_;
  if (!CheckReturnsData(env, "The columns() method is only for statements that return data") ||
      !CheckLive(env) || !db->CheckNotBusy(env)) {
    return nullptr;
  }
  Addon* addon = db->GetAddon();
  // The column count comes from the prepared statement; nothing is stepped.
  int count = sqlite3_column_count(handle_.get());
  napi_value columns = nullptr;
  napi_create_array(env, &columns);
  for (int i = 0; i < count; ++i) {
    // Defined, not assigned: setters on Object.prototype never run.
    napi_value column = MakeRecord(
        env,
        {{addon->cs.Get(env, CS::name), StringOrNull(env, sqlite3_column_name(handle_.get(), i))},
         {addon->cs.Get(env, CS::column),
          StringOrNull(env, sqlite3_column_origin_name(handle_.get(), i))},
         {addon->cs.Get(env, CS::table),
          StringOrNull(env, sqlite3_column_table_name(handle_.get(), i))},
         {addon->cs.Get(env, CS::database),
          StringOrNull(env, sqlite3_column_database_name(handle_.get(), i))},
         {addon->cs.Get(env, CS::type),
          StringOrNull(env, sqlite3_column_decltype(handle_.get(), i))}});
    DefineElement(env, columns, static_cast<uint32_t>(i), column);
  }
  return columns;
}

napi_value Statement::JS_toString(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  // Only a bound statement shows its values substituted in; otherwise, or if expansion fails, the
  // frozen source is returned.
  if (IsLive() && isBound_) {
    char* expanded = sqlite3_expanded_sql(handle_.get());
    if (expanded != nullptr) {
      napi_value text = nullptr;
      napi_create_string_utf8(env, expanded, NAPI_AUTO_LENGTH, &text);
      sqlite3_free(expanded);
      return text;
    }
  }
  napi_value source = nullptr;
  napi_get_property(env, info.This(), database_->GetAddon()->cs.Get(env, CS::source), &source);
  return source;
}

napi_value Statement::JS_busy(const Napi::CallbackInfo& info) {
  // True only while an iterator holds the lock on a live statement.
  return Boolean(info.Env(), IsLive() && isLocked_);
}

}  // namespace merbit::sqlite
