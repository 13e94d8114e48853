/*
 * Converts SQLite values into JavaScript values, and JavaScript values into user-function results.
 * Both GetValueJS overloads switch on SQLite's storage class and share the same helpers, so a
 * statement column and a function argument become the same JavaScript shapes: integers become
 * bigints when safeInts is on and numbers otherwise, text becomes a string, blobs become copied
 * Buffers, and anything else becomes null. GetRowJS picks the row shape from the mode and hands
 * ordinary and raw rows to the statement's row builder. ResultOtherValueFromJS reports failed
 * results through the DataConverter.
 */
#include "data.hpp"

#include <cstdint>
#include <string>

#include "frame.hpp"
#include "statement.hpp"
#include "utf8_text.hpp"

namespace merbit::sqlite::Data {

namespace {

// With safeInts off, 3000000000 is above INT32_MAX (2147483647), so it takes the double branch;
// beyond 2^53, doubles lose precision, e.g. 9007199254740993 reads back as 9007199254740992.
napi_value FromInteger(napi_env env, sqlite3_int64 integer, bool safeInts) {
  napi_value value = nullptr;
  if (safeInts) {
    // A bigint holds the whole int64 range exactly.
    napi_create_bigint_int64(env, integer, &value);
  } else if (integer >= INT32_MIN && integer <= INT32_MAX) {
    // The same number as the double below, without V8's test for a small
    // integer.
    napi_create_int32(env, static_cast<int32_t>(integer), &value);
  } else {
    napi_create_double(env, static_cast<double>(integer), &value);
  }
  return value;
}

napi_value FromText(napi_env env, const unsigned char* text, int bytes) {
  napi_value value = nullptr;
  // The explicit byte count keeps any NUL bytes inside the text instead of stopping at the first
  // one.
  napi_create_string_utf8(env, reinterpret_cast<const char*>(text), static_cast<size_t>(bytes),
                          &value);
  return value;
}

napi_value FromBlob(napi_env env, const void* blob, int bytes) {
  napi_value value = nullptr;
  // Copies, because SQLite's blob pointer stays valid only until the row or value changes.
  napi_create_buffer_copy(env, static_cast<size_t>(bytes), blob, nullptr, &value);
  return value;
}

napi_value Null(napi_env env) {
  napi_value value = nullptr;
  napi_get_null(env, &value);
  return value;
}

}  // namespace

napi_value GetValueJS(napi_env env, sqlite3_stmt* handle, int column, bool safeInts) {
  switch (sqlite3_column_type(handle, column)) {
    case SQLITE_INTEGER:
      return FromInteger(env, sqlite3_column_int64(handle, column), safeInts);
    case SQLITE_FLOAT: {
      napi_value value = nullptr;
      napi_create_double(env, sqlite3_column_double(handle, column), &value);
      return value;
    }
    case SQLITE_TEXT: {
      // Text is fetched before its byte count, the order SQLite requires for the count to match
      // the UTF-8 form just returned.
      const unsigned char* text = sqlite3_column_text(handle, column);
      return FromText(env, text, sqlite3_column_bytes(handle, column));
    }
    case SQLITE_BLOB: {
      // Blob first and then its size, for the same reason as text.
      const void* blob = sqlite3_column_blob(handle, column);
      return FromBlob(env, blob, sqlite3_column_bytes(handle, column));
    }
    default:
      // SQLITE_NULL lands here.
      return Null(env);
  }
}

napi_value GetValueJS(napi_env env, sqlite3_value* value, bool safeInts) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      return FromInteger(env, sqlite3_value_int64(value), safeInts);
    case SQLITE_FLOAT: {
      napi_value result = nullptr;
      napi_create_double(env, sqlite3_value_double(value), &result);
      return result;
    }
    case SQLITE_TEXT: {
      // Same text-then-bytes order as the column overload.
      const unsigned char* text = sqlite3_value_text(value);
      return FromText(env, text, sqlite3_value_bytes(value));
    }
    case SQLITE_BLOB: {
      const void* blob = sqlite3_value_blob(value);
      return FromBlob(env, blob, sqlite3_value_bytes(value));
    }
    default:
      return Null(env);
  }
}

// Pluck reads only column 0; a mode outside Data::Mode falls through to the ordinary row shape.
napi_value GetRowJS(napi_env env, Statement* statement, sqlite3_stmt* handle, bool safeInts,
                    uint8_t mode) {
  switch (mode) {
    case kPluck:
      return GetValueJS(env, handle, 0, safeInts);
    case kExpand:
      return GetExpandedRowJS(env, handle, safeInts);
    case kRaw:
      return statement->Rows().GetRawRowJS(env, handle, safeInts);
    default:
      return statement->Rows().GetRowJS(env, handle, safeInts);
  }
}

// Groups columns by source table: column id of table t ends up at row.t.id, and an expression
// column with no table, such as SELECT 1 AS x, goes to row.$.x.
napi_value GetExpandedRowJS(napi_env env, sqlite3_stmt* handle, bool safeInts) {
  napi_value row = nullptr;
  napi_create_object(env, &row);
  int count = sqlite3_column_count(handle);
  for (int i = 0; i < count; ++i) {
    const char* table = sqlite3_column_table_name(handle, i);
    napi_value tableKey = nullptr;
    napi_create_string_utf8(env, table != nullptr ? table : "$", NAPI_AUTO_LENGTH, &tableKey);
    bool has = false;
    // Own properties only, so an inherited member with the table's name is never reused as the
    // nested object.
    napi_has_own_property(env, row, tableKey, &has);
    napi_value nested = nullptr;
    // Defined, not assigned: no setter on Object.prototype runs, and a table
    // or column named "__proto__" becomes a member like any other.
    if (has) {
      napi_get_property(env, row, tableKey, &nested);
    } else {
      napi_create_object(env, &nested);
      DefineValue(env, row, tableKey, nested);
    }
    napi_value columnKey = nullptr;
    napi_create_string_utf8(env, sqlite3_column_name(handle, i), NAPI_AUTO_LENGTH, &columnKey);
    DefineValue(env, nested, columnKey, GetValueJS(env, handle, i, safeInts));
  }
  return row;
}

// Every value but a number (ResultValueFromJS reads those).
bool ResultOtherValueFromJS(napi_env env, sqlite3_context* context, napi_value value,
                            DataConverter* converter) {
  napi_valuetype type = napi_undefined;
  napi_typeof(env, value, &type);
  switch (type) {
    case napi_bigint: {
      int64_t integer = 0;
      bool lossless = false;
      // lossless turns false for a bigint outside int64, e.g. 2n ** 63n, which is then refused
      // instead of being truncated.
      napi_get_value_bigint_int64(env, value, &integer, &lossless);
      if (lossless) {
        sqlite3_result_int64(context, integer);
        return true;
      }
      // The exception is thrown first, so it is already pending when the converter reports the
      // failure to SQLite.
      ThrowRangeError(env, converter->GetDataErrorPrefix() + " a bigint that was too big");
      converter->PropagateJSError(context);
      return false;
    }
    case napi_string: {
      Utf8Text text(env, value);
      // SQLITE_TRANSIENT makes SQLite copy the text before Utf8Text goes out of scope.
      sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      return true;
    }
    case napi_object: {
      bool isBuffer = false;
      napi_is_buffer(env, value, &isBuffer);
      // Any object that is not a Buffer leaves the switch and is reported as an invalid value.
      if (!isBuffer) break;
      void* data = nullptr;
      size_t length = 0;
      napi_get_buffer_info(env, value, &data, &length);
      // An empty Buffer becomes an empty blob without passing on its data pointer, which may be
      // null when the length is 0.
      if (length == 0) {
        sqlite3_result_zeroblob(context, 0);
      } else {
        sqlite3_result_blob64(context, data, length, SQLITE_TRANSIENT);
      }
      return true;
    }
    case napi_null:
    case napi_undefined:
      sqlite3_result_null(context);
      return true;
    // Booleans, symbols, functions and numbers (read first by ResultValueFromJS) all end up as
    // invalid values.
    default:
      break;
  }
  ThrowTypeError(env, converter->GetDataErrorPrefix() + " an invalid value");
  converter->PropagateJSError(context);
  return false;
}

}  // namespace merbit::sqlite::Data
