#pragma once

// Value conversions between SQLite and JavaScript, and the row shapes.

#include <napi.h>
#include <sqlite3.h>

#include <climits>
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
// GetValueJS for the arguments of user code, with the common case (an
// integer within 32 bits, safe integers off) inline: it runs once per
// argument and row.
inline napi_value GetArgumentJS(napi_env env, sqlite3_value* value, bool safeInts) {
  if (!safeInts && sqlite3_value_type(value) == SQLITE_INTEGER) {
    sqlite3_int64 integer = sqlite3_value_int64(value);
    if (integer >= INT32_MIN && integer <= INT32_MAX) {
      napi_value result = nullptr;
      napi_create_int32(env, static_cast<int32_t>(integer), &result);
      return result;
    }
  }
  return GetValueJS(env, value, safeInts);
}
napi_value GetRowJS(napi_env env, Statement* statement, sqlite3_stmt* handle, bool safeInts,
                    uint8_t mode);
napi_value GetExpandedRowJS(napi_env env, sqlite3_stmt* handle, bool safeInts);
// Sets value as the result of a user function; false after a failure that
// was reported through the converter.
bool ResultOtherValueFromJS(napi_env env, sqlite3_context* context, napi_value value,
                            DataConverter* converter);
inline bool ResultValueFromJS(napi_env env, sqlite3_context* context, napi_value value,
                              DataConverter* converter) {
  // Numbers first, inline: reading one fails cleanly for any other value,
  // and they are what user code returns most.
  double number = 0;
  if (napi_get_value_double(env, value, &number) == napi_ok) {
    sqlite3_result_double(context, number);
    return true;
  }
  return ResultOtherValueFromJS(env, context, value, converter);
}

}  // namespace Data

}  // namespace merbit::sqlite
