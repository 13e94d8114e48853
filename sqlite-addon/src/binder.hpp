#pragma once

#include <napi.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

namespace merbit::sqlite {

// The named parameters of one statement (":a", "@a", "$a"), without prefix.
class BindMap {
 public:
  struct Pair {
    std::string name;
    int index;
  };

  void Add(const char* name, int index);
  const std::vector<Pair>& Pairs() const { return pairs_; }
  size_t Length() const { return pairs_.size(); }

 private:
  std::vector<Pair> pairs_;
};

class Statement;

// One bind operation: call arguments to statement parameters.
class Binder {
 public:
  Binder(napi_env env, sqlite3_stmt* handle);

  // Binds all call arguments; false after throwing.
  static bool Bind(const Napi::CallbackInfo& info, size_t argumentCount, Statement* statement);
  bool BindValue(napi_value value, int index);
  // The same for a value whose type the caller already knows.
  bool BindValue(napi_value value, napi_valuetype type, int index);

 private:
  napi_env env_;
  sqlite3_stmt* handle_;
  int paramCount_;
  int anonIndex_ = 0;
  bool success_ = true;

  int NextAnonIndex();
  // True for SQLITE_OK; otherwise throws the binding error and is false.
  bool CheckStatus(int status);
  int BindArray(napi_value array);
  int BindObject(napi_value object, Statement* statement);
  void Fail(napi_value (*thrower)(napi_env, const char*), const char* message);
};

}  // namespace merbit::sqlite
