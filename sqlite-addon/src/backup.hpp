#pragma once

#include <napi.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "file_identity.hpp"

namespace merbit::sqlite {

class Database;
struct Addon;

// An online backup of one schema of a Database into a file.
class Backup {
 public:
  static napi_type_tag TYPE_TAG;
  static constexpr unsigned CLASS_INDEX = 3;
  static napi_value DefineClass(napi_env env, Addon* addon);

  Backup(Database* source, std::string sourceSchema, sqlite3* destination, sqlite3_backup* handle,
         uint64_t id, bool unlinkOnClose);
  ~Backup();
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  uint64_t Id() const { return id_; }
  // Finishes the backup, closes the destination and deletes an unfinished
  // destination file when asked; runs once.
  void CloseHandles();

 private:
  static napi_value JS_new(const Napi::CallbackInfo& info);
  napi_value JS_transfer(const Napi::CallbackInfo& info);
  napi_value JS_close(const Napi::CallbackInfo& info);
  napi_value JS_lastStepBusy(const Napi::CallbackInfo& info);

  Database* source_;
  std::string sourceSchema_;
  // Keeps the source Database object alive while this backup can be called.
  Napi::ObjectReference owner_;
  sqlite3* destination_;
  sqlite3_backup* backupHandle_;
  uint64_t id_;
  bool isLive_ = true;
  // The last step met a lock of another connection and copied nothing.
  bool lastStepBusy_ = false;
  // Set only when asked and the file was made by this backup.
  bool unlinkOnClose_;
  // The destination as SQLite resolved it, and its identity when this
  // backup made the file.
  std::string file_;
  std::optional<FileIdentity> created_;
};

// Deletes path if it still names that file.
void RemoveIfSame(const std::string& path, const FileIdentity& file);

}  // namespace merbit::sqlite
