#pragma once

#include <sqlite3.h>

#include <memory>

namespace merbit::sqlite {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* handle) const { sqlite3_finalize(handle); }
};

// Owns a prepared statement: finalised when the owner lets go of it.
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

}  // namespace merbit::sqlite
