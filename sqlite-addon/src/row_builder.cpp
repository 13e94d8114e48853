/*
 * Turns the current row of a stepped statement into JavaScript. Object rows go through a row
 * function that a JavaScript maker builds from the column names. Raw rows go through an array
 * maker. The row function is keyed on the statement's reprepare counter, so it is rebuilt the
 * first time and after each reprepare. Up to 16 column values are gathered in an inline buffer.
 */
#include "row_builder.hpp"

#include <vector>

#include "data.hpp"
#include "frame.hpp"

namespace merbit::sqlite {

namespace {

// Up to this many column values are gathered without a heap allocation.
constexpr int kInlineColumns = 16;

class ColumnValues {
 public:
  ColumnValues(napi_env env, sqlite3_stmt* handle, int count, bool safeInts) : count_(count) {
    napi_value* out = inline_;
    // A row with more than kInlineColumns columns uses the vector, and data() picks the buffer by
    // the same test: 20 columns read from heap_, 16 from inline_.
    if (count > kInlineColumns) {
      heap_.resize(static_cast<size_t>(count));
      out = heap_.data();
    }
    for (int i = 0; i < count; ++i) out[i] = Data::GetValueJS(env, handle, i, safeInts);
  }
  const napi_value* data() const { return count_ > kInlineColumns ? heap_.data() : inline_; }
  size_t size() const { return static_cast<size_t>(count_); }

 private:
  int count_;
  napi_value inline_[kInlineColumns];
  std::vector<napi_value> heap_;
};

}  // namespace

RowBuilder::RowBuilder(napi_env env, const Napi::FunctionReference& makeRowFunction,
                       const Napi::FunctionReference& makeArray) {
  if (!makeRowFunction.IsEmpty()) {
    rowFunctionMaker_ = Napi::Persistent(makeRowFunction.Value());
  }
  if (!makeArray.IsEmpty()) arrayMaker_ = Napi::Persistent(makeArray.Value());
  (void)env;
}

bool RowBuilder::Rebuild(napi_env env, sqlite3_stmt* handle, int32_t stamp) {
  if (rowFunctionMaker_.IsEmpty()) {
    ThrowError(env, "The module was not initialized");
    return false;
  }
  int count = sqlite3_column_count(handle);
  std::vector<napi_value> names(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    napi_create_string_utf8(env, sqlite3_column_name(handle, i), NAPI_AUTO_LENGTH,
                            &names[static_cast<size_t>(i)]);
  }
  napi_value function = nullptr;
  // The maker gets each column name as a separate argument and returns the function that then
  // takes one value per column. If the maker throws, the old function and stamp remain, so the
  // next row tries again.
  if (napi_call_function(env, Undefined(env), rowFunctionMaker_.Value(), names.size(), names.data(),
                         &function) != napi_ok) {
    return false;
  }
  rowFunction_ = Napi::Persistent(Napi::Function(env, function));
  columnCount_ = count;
  shapeStamp_ = stamp;
  return true;
}

napi_value RowBuilder::GetRowJS(napi_env env, sqlite3_stmt* handle, bool safeInts) {
  // The counter starts at 0 while shapeStamp_ starts at -1, so the first row always rebuilds. A
  // reprepare raises the counter and forces a rebuild for the new columns.
  int32_t stamp = sqlite3_stmt_status(handle, SQLITE_STMTSTATUS_REPREPARE, 0);
  if (stamp != shapeStamp_ && !Rebuild(env, handle, stamp)) return nullptr;
  ColumnValues values(env, handle, columnCount_, safeInts);
  napi_value row = nullptr;
  if (napi_call_function(env, Undefined(env), rowFunction_.Value(), values.size(), values.data(),
                         &row) != napi_ok) {
    return nullptr;
  }
  return row;
}

napi_value RowBuilder::GetRawRowJS(napi_env env, sqlite3_stmt* handle, bool safeInts) {
  if (arrayMaker_.IsEmpty()) {
    ThrowError(env, "The module was not initialized");
    return nullptr;
  }
  ColumnValues values(env, handle, sqlite3_column_count(handle), safeInts);
  napi_value row = nullptr;
  if (napi_call_function(env, Undefined(env), arrayMaker_.Value(), values.size(), values.data(),
                         &row) != napi_ok) {
    return nullptr;
  }
  return row;
}

}  // namespace merbit::sqlite
