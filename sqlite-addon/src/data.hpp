#pragma once

// Value conversions between SQLite and JavaScript, and the row shapes.

#include <napi.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace merbit::sqlite {

class Statement;

// Reports conversion failures of user code to SQLite.
class DataConverter {
 public:
  virtual ~DataConverter() = default;
  virtual void PropagateJSError(sqlite3_context* context) = 0;
  virtual std::string GetDataErrorPrefix() const = 0;
};

namespace Data {

enum Mode : uint8_t { kOrdinary = 0, kPluck = 1, kExpand = 2, kRaw = 3 };

napi_value GetValueJS(napi_env env, sqlite3_stmt* handle, int column, bool safeInts);
napi_value GetValueJS(napi_env env, sqlite3_value* value, bool safeInts);
napi_value GetRowJS(napi_env env, Statement* statement, sqlite3_stmt* handle, bool safeInts,
                    uint8_t mode);
napi_value GetExpandedRowJS(napi_env env, sqlite3_stmt* handle, bool safeInts);
// Sets value as the result of a user function; false after a failure that
// was reported through the converter.
bool ResultValueFromJS(napi_env env, sqlite3_context* context, napi_value value,
                       DataConverter* converter);

}  // namespace Data

}  // namespace merbit::sqlite
