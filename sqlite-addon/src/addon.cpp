/*
 * Builds and owns the per-environment module state. InitAll makes one Addon, fills its
 * interned-string table, registers a cleanup hook that destroys it with the environment, and
 * defines the four classes, takeRunCounts and initialize on exports. initialize stores five
 * JavaScript functions as persistent references; RunResultMaker later derives run()'s result
 * builder from one of them and caches it. CS keeps every interned string in one referenced array,
 * with fixed slots at indices 0 to slotCount - 1 and result codes appended after them. The
 * run-count buffer is handed out once as a Float64Array, and RunCountsTarget checks that it is
 * still attached before the counts are written.
 */
#include "addon.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "args.hpp"
#include "backup.hpp"
#include "database.hpp"
#include "frame.hpp"
#include "statement.hpp"
#include "statement_iterator.hpp"

namespace merbit::sqlite {

namespace {

// initialize(errorClass, makeArray, appendToArray, makeRowFunction, makeNextRecord)
napi_value Initialize(const Napi::CallbackInfo& info) {
  auto* addon = static_cast<Addon*>(info.Data());
  // All five arguments are checked before any reference is replaced, so a bad call leaves the
  // earlier functions in place.
  for (size_t i = 0; i < 5; ++i) {
    napi_valuetype type = napi_undefined;
    // A missing argument keeps napi_undefined and fails the check.
    if (i < info.Length()) napi_typeof(info.Env(), info[i], &type);
    if (type != napi_function) {
      return ThrowTypeError(info.Env(),
                            std::string("Expected ") + Ordinal(i) + " argument to be a function");
    }
  }
  addon->errorClass = Napi::Persistent(info[0].As<Napi::Function>());
  addon->makeArray = Napi::Persistent(info[1].As<Napi::Function>());
  addon->appendToArray = Napi::Persistent(info[2].As<Napi::Function>());
  addon->makeRowFunction = Napi::Persistent(info[3].As<Napi::Function>());
  addon->makeNextRecord = Napi::Persistent(info[4].As<Napi::Function>());
  // Made again from the new row-function maker when run() first needs it.
  addon->makeRunResult.Reset();
  return Undefined(info.Env());
}

// takeRunCounts(): the Float64Array of runCounted()'s counts, to the first
// caller only (the JavaScript layer, which keeps it to itself); undefined to
// anyone after. A script that took it first only makes the layer fall back
// to the native run().
napi_value TakeRunCounts(const Napi::CallbackInfo& info) {
  auto* addon = static_cast<Addon*>(info.Data());
  napi_env env = info.Env();
  // Only the first successful call gets the array; every later call gets undefined.
  if (addon->runCountsTaken) return Undefined(env);
  napi_value buffer = nullptr;
  napi_value counts = nullptr;
  // The view covers two doubles at offset 0 of the buffer. On failure runCountsTaken stays false,
  // so a later call may still succeed.
  if (napi_get_reference_value(env, addon->runCountsBuffer, &buffer) != napi_ok ||
      napi_create_typedarray(env, napi_float64_array, 2, buffer, 0, &counts) != napi_ok) {
    return nullptr;
  }
  addon->runCountsTaken = true;
  return counts;
}

}  // namespace

double* Addon::RunCountsTarget(napi_env env) {
  napi_value buffer = nullptr;
  // Starting as true means a failed lookup also counts as detached and throws.
  bool detached = true;
  if (runCountsBuffer == nullptr ||
      napi_get_reference_value(env, runCountsBuffer, &buffer) != napi_ok ||
      napi_is_detached_arraybuffer(env, buffer, &detached) != napi_ok || detached) {
    ThrowTypeError(env, "The run counts buffer was detached");
    return nullptr;
  }
  return runCounts;
}

// The array is made lazily and held by a strong reference (count 1), so every stored string stays
// alive until Release.
napi_value CS::Holder(napi_env env) {
  napi_value holder = nullptr;
  if (holder_ == nullptr) {
    napi_create_array(env, &holder);
    napi_create_reference(env, holder, 1, &holder_);
  } else {
    napi_get_reference_value(env, holder_, &holder);
  }
  return holder;
}

void CS::Store(napi_env env, uint32_t index, std::string_view text) {
  napi_value string = nullptr;
  napi_create_string_utf8(env, text.data(), text.size(), &string);
  DefineElement(env, Holder(env), index, string);
}

void CS::SetString(napi_env env, Slot slot, std::string_view text) {
  Store(env, slot, text);
}

void CS::SetCode(napi_env env, int code, std::string_view text) {
  // A code that is set twice keeps its first index and only replaces the string. New codes take
  // indices from slotCount upward: with 18 slots, the first code goes to index 18 and the next to
  // 19.
  auto [it, inserted] = codes_.try_emplace(code, nextIndex_);
  if (inserted) ++nextIndex_;
  Store(env, it->second, text);
}

napi_value CS::Get(napi_env env, Slot slot) const {
  napi_value holder = nullptr;
  napi_value string = nullptr;
  // Reads holder_ directly, so it relies on SetString having already created the array.
  napi_get_reference_value(env, holder_, &holder);
  napi_get_element(env, holder, slot, &string);
  return string;
}

napi_value CS::Code(napi_env env, int code) const {
  napi_value string = nullptr;
  auto it = codes_.find(code);
  if (it != codes_.end()) {
    napi_value holder = nullptr;
    napi_get_reference_value(env, holder_, &holder);
    napi_get_element(env, holder, it->second, &string);
    return string;
  }
  // An unlisted code, such as 9999, gives "UNKNOWN_SQLITE_ERROR_9999" as a new string on each
  // call.
  std::string unknown = "UNKNOWN_SQLITE_ERROR_" + std::to_string(code);
  napi_create_string_utf8(env, unknown.data(), unknown.size(), &string);
  return string;
}

void CS::Release(napi_env env) {
  if (holder_ != nullptr) napi_delete_reference(env, holder_);
  holder_ = nullptr;
  // Clearing the map makes Code fall back to the unknown-code name from here on.
  codes_.clear();
}

// Passes the interned changes and lastInsertRowid names to makeRowFunction and caches what it
// returns. If the call throws or returns a non-function, nothing is cached, so the next call tries
// again.
napi_value Addon::RunResultMaker(napi_env env) {
  if (!makeRunResult.IsEmpty()) return makeRunResult.Value();
  napi_value names[2] = {cs.Get(env, CS::changes), cs.Get(env, CS::lastInsertRowid)};
  napi_value maker = nullptr;
  if (napi_call_function(env, Undefined(env), makeRowFunction.Value(), 2, names, &maker) !=
      napi_ok) {
    return nullptr;
  }
  napi_valuetype type = napi_undefined;
  napi_typeof(env, maker, &type);
  if (type != napi_function) {
    ThrowTypeError(env, "The row function maker did not return a function");
    return nullptr;
  }
  makeRunResult = Napi::Persistent(Napi::Function(env, maker));
  return maker;
}

void Addon::ConfigureURI() {
  // The setting is process-wide, so it is applied once, even when several environments load the
  // module. Only the exact values "1" and "0" change it.
  static std::once_flag once;
  std::call_once(once, [] {
    const char* setting = std::getenv("SQLITE_USE_URI");
    if (setting == nullptr) return;
    if (std::strcmp(setting, "1") == 0) sqlite3_config(SQLITE_CONFIG_URI, 1);
    if (std::strcmp(setting, "0") == 0) sqlite3_config(SQLITE_CONFIG_URI, 0);
  });
}

void Addon::Cleanup(void* data) {
  auto* addon = static_cast<Addon*>(data);
  // Closing removes nothing from dbs itself, so walk a stable set.
  for (Database* db : addon->dbs) db->ForceClose();
  // The databases are closed before any reference is deleted, and the Addon itself is freed last.
  addon->dbs.clear();
  napi_env env = addon->statementClass.Env();
  for (LastThis& last : addon->lastThis) {
    for (LastThis::Entry& entry : last.entries) {
      if (entry.object != nullptr) napi_delete_reference(env, entry.object);
    }
  }
  addon->cs.Release(env);
  if (addon->runCountsBuffer != nullptr) napi_delete_reference(env, addon->runCountsBuffer);
  // The unique_ptr deletes the Addon when this function returns.
  std::unique_ptr<Addon> owned(addon);
}

napi_value InitAll(napi_env env, napi_value exports) {
  napi_handle_scope scope = nullptr;
  napi_open_handle_scope(env, &scope);
  Addon::ConfigureURI();

  // Node owns it from here: the cleanup hook destroys it with the environment.
  auto* addon = std::make_unique<Addon>().release();
  // The order must match the CS::Slot enum, because each string is stored at the index of its
  // slot.
  static constexpr const char* kStrings[CS::slotCount] = {
      "database",  "reader", "source", "memory", "readonly",   "name",
      "next",      "length", "done",   "value",  "changes",    "lastInsertRowid",
      "statement", "column", "table",  "type",   "totalPages", "remainingPages"};
  for (unsigned slot = 0; slot < CS::slotCount; ++slot) {
    addon->cs.SetString(env, static_cast<CS::Slot>(slot), kStrings[slot]);
  }
  // Codes are filled after the fixed slots, so their indices start at slotCount.
  FillResultCodes(env, addon->cs);
  napi_add_env_cleanup_hook(env, Addon::Cleanup, addon);

  // Defined, not assigned: a setter a script put on Object.prototype
  // before loading the module never sees what the module exports.
  auto set = [&](const char* name, napi_value value) {
    const napi_property_descriptor property{
        name,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        value,
        static_cast<napi_property_attributes>(napi_writable | napi_configurable | napi_enumerable),
        nullptr};
    napi_define_properties(env, exports, 1, &property);
  };
  set("Database", Database::DefineClass(env, addon));
  set("Statement", Statement::DefineClass(env, addon));
  set("StatementIterator", StatementIterator::DefineClass(env, addon));
  set("Backup", Backup::DefineClass(env, addon));
  void* countsData = nullptr;
  napi_value countsBuffer = nullptr;
  // 2 * sizeof(double) bytes hold changes and lastInsertRowid. runCounts is set only when both the
  // buffer and its reference were made.
  if (napi_create_arraybuffer(env, 2 * sizeof(double), &countsData, &countsBuffer) == napi_ok &&
      napi_create_reference(env, countsBuffer, 1, &addon->runCountsBuffer) == napi_ok) {
    addon->runCounts = static_cast<double*>(countsData);
    napi_value take = nullptr;
    napi_create_function(env, "takeRunCounts", NAPI_AUTO_LENGTH, StaticCallback<TakeRunCounts>,
                         addon, &take);
    set("takeRunCounts", take);
  } else {
    // No buffer: the JavaScript layer keeps the native run().
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    napi_value ignored = nullptr;
    // The exception is cleared so that loading continues without takeRunCounts.
    if (pending) napi_get_and_clear_last_exception(env, &ignored);
  }
  napi_value initialize = nullptr;
  napi_create_function(env, "initialize", NAPI_AUTO_LENGTH, StaticCallback<Initialize>, addon,
                       &initialize);
  set("initialize", initialize);

  // Strong references to the exported classes, read back from exports after they were defined.
  auto keep = [&](const char* name, Napi::FunctionReference& slot) {
    napi_value cls = nullptr;
    napi_get_named_property(env, exports, name, &cls);
    slot = Napi::Persistent(Napi::Function(env, cls));
  };
  keep("Statement", addon->statementClass);
  keep("StatementIterator", addon->iteratorClass);
  keep("Backup", addon->backupClass);

  napi_close_handle_scope(env, scope);
  return exports;
}

}  // namespace merbit::sqlite
