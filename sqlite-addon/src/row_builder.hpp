#pragma once

#include <napi.h>
#include <sqlite3.h>

#include <cstdint>

namespace merbit::sqlite {

// Builds ordinary rows through a function made once per result shape, so that
// a steady stream of rows costs one call into JavaScript each.
class RowBuilder {
 public:
  RowBuilder(napi_env env, const Napi::FunctionReference& makeRowFunction,
             const Napi::FunctionReference& makeArray);

  napi_value GetRowJS(napi_env env, sqlite3_stmt* handle, bool safeInts);
  napi_value GetRawRowJS(napi_env env, sqlite3_stmt* handle, bool safeInts);

 private:
  Napi::FunctionReference rowFunctionMaker_;
  Napi::FunctionReference rowFunction_;
  Napi::FunctionReference arrayMaker_;
  int32_t columnCount_ = 0;
  int32_t shapeStamp_ = -1;

  bool Rebuild(napi_env env, sqlite3_stmt* handle, int32_t stamp);
};

}  // namespace merbit::sqlite
