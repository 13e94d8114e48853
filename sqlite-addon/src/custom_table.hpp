/*
 * Declares the SQLite virtual-table callbacks as static functions so they can fill the two
 * sqlite3_module tables, MODULE and EPONYMOUS_MODULE, which SQLite calls with only its own vtab or
 * cursor pointers and the registration's void* self. A CustomTable holds what those callbacks need
 * to reach JavaScript: the environment, the addon, the owning database, the table name and a
 * persistent reference to the factory.
 */
#pragma once

#include <napi.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace merbit::sqlite {

class Database;
struct Addon;

// A read-only virtual table module whose rows come from a JavaScript
// generator. Owned by SQLite's module registration.
class CustomTable {
 public:
  CustomTable(napi_env env, Addon* addon, Database* db, const char* name, napi_value factory);

  // Takes void* so it matches the destroy callback SQLite is given with the module's client data.
  static void Destructor(void* self);
  static const sqlite3_module MODULE;
  static const sqlite3_module EPONYMOUS_MODULE;

 private:
  struct VTab;
  struct Cursor;

  static int xCreate(sqlite3* connection, void* self, int argc, const char* const* argv,
                     sqlite3_vtab** out, char** error);
  static int xConnect(sqlite3* connection, void* self, int argc, const char* const* argv,
                      sqlite3_vtab** out, char** error);
  static int xBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info);
  static int xDisconnect(sqlite3_vtab* vtab);
  static int xOpen(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out);
  static int xClose(sqlite3_vtab_cursor* cursor);
  static int xFilter(sqlite3_vtab_cursor* cursor, int idxNum, const char* idxStr, int argc,
                     sqlite3_value** argv);
  static int xNext(sqlite3_vtab_cursor* cursor);
  static int xEof(sqlite3_vtab_cursor* cursor);
  static int xColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column);
  static int xRowid(sqlite3_vtab_cursor* cursor, sqlite_int64* rowid);

  int RaisedInJS();

  Addon* addon_;
  napi_env env_;
  Database* db_;
  std::string name_;
  // A persistent reference, so the factory outlives the call that registered it.
  Napi::FunctionReference factory_;
};

}  // namespace merbit::sqlite
