#pragma once

#include <napi.h>
#include <sqlite3.h>

#include <cstdint>
#include <set>
#include <string_view>
#include <unordered_map>

namespace merbit::sqlite {

class Database;
class ScopeBatch;

// Interned JavaScript strings used as property names on every row, record and
// result object, and the names of SQLite's result codes. Node-API 10 keeps
// references to objects only, so the strings live in one array that this
// table references; a slot is an index into it.
class CS {
 public:
  enum Slot : unsigned {
    database,
    reader,
    source,
    memory,
    readonly,
    name,
    next,
    length,
    done,
    value,
    changes,
    lastInsertRowid,
    statement,
    column,
    table,
    type,
    totalPages,
    remainingPages,
    slotCount
  };

  void SetString(napi_env env, Slot slot, std::string_view text);
  void SetCode(napi_env env, int code, std::string_view text);
  napi_value Get(napi_env env, Slot slot) const;
  // The code's name, or "UNKNOWN_SQLITE_ERROR_<code>" when the table lacks it.
  napi_value Code(napi_env env, int code) const;
  void Release(napi_env env);

 private:
  napi_value Holder(napi_env env);
  void Store(napi_env env, uint32_t index, std::string_view text);

  napi_ref holder_ = nullptr;
  uint32_t nextIndex_ = slotCount;
  std::unordered_map<int, uint32_t> codes_;
};

// Fills the result-code table with every primary code and the extended codes.
void FillResultCodes(napi_env env, CS& cs);

// The two objects a class's methods were last called on, with their native
// objects. Proving what `this` is (type tag, then unwrap) costs two slow
// property lookups in V8 per call; a call on one of the last two objects,
// which is what loops over a statement or two do, only needs an identity
// comparison. The references are weak: a collected object never matches.
struct LastThis {
  struct Entry {
    napi_ref object = nullptr;
    void* native = nullptr;
  };
  Entry entries[2];
  // The entry that matched or was filled last, which is looked at first;
  // the other one is replaced next.
  unsigned recent = 0;
  unsigned replace = 0;
};

// What a method that builds an object of another class (prepare, iterate,
// backup) hands to that class's constructor: its own call, whose arguments
// the constructor reads, the class it means to construct and the native
// object it runs on. The constructor takes it on entry, so JavaScript that
// runs during one construction (a parameter getter, a table factory) finds
// nothing to construct with, and no constructor can mistake the owner for an
// object of another class.
struct ConstructingCall {
  const Napi::CallbackInfo* call = nullptr;
  unsigned classIndex = 0;
  unsigned ownerClassIndex = 0;
  void* owner = nullptr;
};

// The per-environment state of the module: one for the main thread and one
// for each worker that loads it.
struct Addon {
  Napi::FunctionReference statementClass;
  Napi::FunctionReference iteratorClass;
  Napi::FunctionReference backupClass;
  Napi::FunctionReference errorClass;
  Napi::FunctionReference makeArray;
  Napi::FunctionReference appendToArray;
  Napi::FunctionReference makeRowFunction;
  Napi::FunctionReference makeNextRecord;
  // Made by makeRowFunction on first need: builds run()'s result object in
  // one call, which is far cheaper than setting its two members one by one.
  Napi::FunctionReference makeRunResult;
  // The run() result maker, made on first use; nullptr after throwing.
  napi_value RunResultMaker(napi_env env);
  // Set only from the start of prepare()'s, iterate()'s or backup()'s
  // construction until the constructor takes it.
  ConstructingCall constructingCall;
  uint64_t nextId = 0;
  CS cs;
  std::set<Database*> dbs;
  LastThis lastThis[4];
  // The handle scope batch of the statement step running right now in the
  // innermost native call, or nullptr (see ScopeBatch).
  ScopeBatch* scopeBatch = nullptr;
  // How many scopes batches have opened; numbers them (see ScopeBatch).
  uint64_t scopeGenerations = 0;
  // changes and lastInsertRowid of the last runCounted(), read by the
  // JavaScript layer through a Float64Array that takeRunCounts() hands out
  // once. The buffer owns its memory (the module holds it by a reference), so
  // no script can make it outlive the memory; a script that detaches it only
  // makes runCounted() throw.
  napi_ref runCountsBuffer = nullptr;
  double* runCounts = nullptr;
  bool runCountsTaken = false;
  // Where the last runCounted() puts its counts; nullptr (with a TypeError
  // thrown) once the buffer was detached.
  double* RunCountsTarget(napi_env env);

  static void Cleanup(void* addon);
  static void ConfigureURI();
};

// Builds the exports object of one environment.
napi_value InitAll(napi_env env, napi_value exports);

}  // namespace merbit::sqlite
