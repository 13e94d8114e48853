/*
 * Steps one Statement row by row for a JavaScript iterator. JS_new applies the reading calls'
 * checks plus the database's iterator limit, binds the call's parameters, then locks the statement
 * and counts itself among the database's iterators. next() and nextRow() step through StepRow,
 * which keeps the connection busy, logs before the first step and builds rows with the
 * safe-integer and row-mode settings copied at creation. Reaching the end or an error runs
 * Cleanup, which unlocks, unregisters and resets, and then ClearBindings. Once isLive_ is false,
 * calls only report completion without touching the statement.
 */
#include "statement_iterator.hpp"

#include <memory>

#include "binder.hpp"
#include "data.hpp"
#include "database.hpp"
#include "frame.hpp"
#include "statement.hpp"

namespace merbit::sqlite {

namespace {

// Symbol.iterator is looked up on the global object each time the class is defined.
napi_value IteratorSymbol(napi_env env) {
  napi_value global = nullptr;
  napi_value symbol = nullptr;
  napi_value iterator = nullptr;
  napi_get_global(env, &global);
  napi_get_named_property(env, global, "Symbol", &symbol);
  napi_get_named_property(env, symbol, "iterator", &iterator);
  return iterator;
}

}  // namespace

// logged_ starts true when there is no logger, so StepRow never logs.
StatementIterator::StatementIterator(Statement* statement, bool wasBound)
    : statement_(statement),
      db_(statement->GetDatabase()),
      wasBound_(wasBound),
      safeInts_(statement->SafeInts()),
      mode_(statement->Mode()),
      logged_(!statement->GetDatabase()->HasLogger()) {}

napi_value StatementIterator::DefineClass(napi_env env, Addon* addon) {
  auto method = [&](napi_value key, napi_callback callback) {
    return napi_property_descriptor{
        nullptr,
        key,
        callback,
        nullptr,
        nullptr,
        nullptr,
        static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable),
        addon};
  };
  napi_value nextKey = nullptr;
  napi_value nextRowKey = nullptr;
  napi_value returnKey = nullptr;
  napi_create_string_utf8(env, "next", NAPI_AUTO_LENGTH, &nextKey);
  napi_create_string_utf8(env, "nextRow", NAPI_AUTO_LENGTH, &nextRowKey);
  // A for...of loop that exits early calls return(), which ends the iterator.
  napi_create_string_utf8(env, "return", NAPI_AUTO_LENGTH, &returnKey);
  napi_property_descriptor members[] = {
      method(nextKey, TypeSafeCallback<StatementIterator, &StatementIterator::JS_next>),
      method(nextRowKey, TypeSafeCallback<StatementIterator, &StatementIterator::JS_nextRow>),
      method(returnKey, TypeSafeCallback<StatementIterator, &StatementIterator::JS_return>),
      method(IteratorSymbol(env),
             TypeSafeCallback<StatementIterator, &StatementIterator::JS_symbolIterator>),
  };
  napi_value cls = nullptr;
  napi_define_class(env, "StatementIterator", NAPI_AUTO_LENGTH, StaticCallback<JS_new>, addon,
                    std::size(members), members, &cls);
  return cls;
}

// Reached only through Statement.iterate(...parameters).
napi_value StatementIterator::JS_new(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  auto* addon = static_cast<Addon*>(info.Data());
  const Napi::CallbackInfo* call = nullptr;
  auto* statement =
      ConstructingOwner<StatementIterator, Statement>(info, "Disabled constructor", call);
  if (statement == nullptr) return nullptr;
  Database* db = statement->GetDatabase();
  // The same checks as get() and all().
  if (!statement->CheckReturnsData(env, "This statement does not return data. Use run() instead") ||
      !statement->CheckLive(env) || !db->CheckNotBusy(env) || !statement->CheckNotLocked(env)) {
    return nullptr;
  }
  // The limit is checked before any parameter is bound.
  if (db->AtIteratorLimit()) {
    return ThrowRangeError(env, "Too many active database iterators");
  }
  // Remembered so ClearBindings never clears bindings made by bind().
  bool wasBound = statement->IsBound();
  bool bound = false;
  {
    // Parameter getters and Proxy traps run while binding.
    BusyScope busy(db);
    bound = statement->BindForCall(*call);
  }
  if (!bound) return nullptr;

  napi_value self = info.This();
  StatementIterator* iterator =
      WrapTagged(env, self, std::make_unique<StatementIterator>(statement, wasBound));
  if (iterator == nullptr) {
    // No iterator exists to clear this call's bindings, so they are cleared here.
    if (!wasBound) sqlite3_clear_bindings(statement->Handle());
    return nullptr;
  }
  // Lock and count come only after wrapping succeeds; Cleanup undoes both.
  statement->Lock();
  db->AddIterator();
  SetFrozen(env, self, addon->cs.Get(env, CS::statement), call->This());
  if (IsExceptionPending(env)) {
    // Cleanup undoes the lock, count and step state before the native iterator is destroyed.
    iterator->Cleanup();
    DestroyWrapped<StatementIterator>(env, self);
    return nullptr;
  }
  return self;
}

napi_value StatementIterator::JS_next(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  if (!db_->CheckNotBusy(env)) return nullptr;
  // After the end, done records are returned without touching the statement.
  if (!isLive_) return DoneRecord(env, db_->GetAddon());
  return Next(env);
}

// next() for the JavaScript layer, which makes the iterator record itself
// (an object literal there costs a fraction of a call back into it): the
// row, or undefined once the iterator is done (no row is ever undefined).
napi_value StatementIterator::JS_nextRow(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  if (!db_->CheckNotBusy(env)) return nullptr;
  // undefined marks the end; no row is ever undefined.
  if (!isLive_) return Undefined(env);
  int status = SQLITE_OK;
  napi_value row = StepRow(env, status);
  if (row != nullptr) return row;
  if (status == SQLITE_DONE) {
    Cleanup();
    ClearBindings();
    return Undefined(env);
  }
  // Any status but SQLITE_OK is a step or log error; SQLITE_OK with no row means an exception is
  // already pending.
  if (status != SQLITE_OK) return Throw(env);
  return nullptr;
}

napi_value StatementIterator::JS_return(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  if (!db_->CheckNotBusy(env)) return nullptr;
  if (!isLive_) return DoneRecord(env, db_->GetAddon());
  return Return(env);
}

napi_value StatementIterator::JS_symbolIterator(const Napi::CallbackInfo& info) {
  return info.This();
}

napi_value StatementIterator::StepRow(napi_env env, int& status) {
  if (!statement_->IsLive()) {
    // The connection went away under a live iterator (only the environment's
    // teardown can do that); never step a finalised handle.
    Cleanup();
    ThrowTypeError(env, "The database connection is not open");
    status = SQLITE_OK;
    return nullptr;
  }
  sqlite3_stmt* handle = statement_->Handle();
  // Busy until the row is built: the row helpers are JavaScript, and the row
  // is read from the statement's current step.
  BusyScope busy(db_);
  db_->ClearJsError();
  status = SQLITE_OK;
  // Logged once, before the first step.
  if (!logged_) {
    logged_ = true;
    // A failed log becomes SQLITE_ERROR, so the caller throws the connection's error.
    if (db_->Log(env, handle)) status = SQLITE_ERROR;
  }
  if (status == SQLITE_OK) {
    ScopeBatch batch(env, db_->GetAddon());
    status = sqlite3_step(handle);
  }
  if (status != SQLITE_ROW) return nullptr;
  napi_value row = Data::GetRowJS(env, statement_, handle, safeInts_, mode_);
  // Building the row threw; SQLITE_OK makes callers neither end the iterator nor throw over the
  // pending exception.
  if (row == nullptr) status = SQLITE_OK;
  return row;
}

napi_value StatementIterator::Next(napi_env env) {
  int status = SQLITE_OK;
  napi_value row = StepRow(env, status);
  if (row != nullptr) {
    napi_value record = nullptr;
    // makeNextRecord turns the row into the iterator record.
    if (napi_call_function(env, Undefined(env), db_->GetAddon()->makeNextRecord.Value(), 1, &row,
                           &record) != napi_ok) {
      return nullptr;
    }
    return record;
  }
  // Reaching the end finishes the iterator as return() does.
  if (status == SQLITE_DONE) return Return(env);
  if (status != SQLITE_OK) return Throw(env);
  return nullptr;
}

void StatementIterator::Cleanup() {
  // Also reached from StepRow on a finalised statement, so the reset runs only when the handle is
  // live.
  isLive_ = false;
  statement_->Unlock();
  db_->RemoveIterator();
  if (statement_->IsLive()) {
    // Resetting in the middle of an aggregate calls its result function.
    BusyScope busy(db_);
    sqlite3_reset(statement_->Handle());
  }
}

void StatementIterator::ClearBindings() {
  if (!wasBound_ && statement_->IsLive()) sqlite3_clear_bindings(statement_->Handle());
}

// The done record is built before this call's bindings are cleared.
napi_value StatementIterator::Return(napi_env env) {
  Cleanup();
  napi_value record = DoneRecord(env, db_->GetAddon());
  ClearBindings();
  return record;
}

// The database error is thrown after Cleanup, so the undefined returned goes with a pending
// exception.
napi_value StatementIterator::Throw(napi_env env) {
  Cleanup();
  db_->ThrowDatabaseError(env);
  ClearBindings();
  return Undefined(env);
}

napi_value StatementIterator::DoneRecord(napi_env env, Addon* addon) {
  napi_value done = nullptr;
  napi_get_boolean(env, true, &done);
  return MakeRecord(
      env, {{addon->cs.Get(env, CS::value), Undefined(env)}, {addon->cs.Get(env, CS::done), done}});
}

}  // namespace merbit::sqlite
