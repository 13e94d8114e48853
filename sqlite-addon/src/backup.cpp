#include "backup.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "args.hpp"
#include "database.hpp"
#include "frame.hpp"

namespace merbit::sqlite {

namespace {

constexpr int kMaxBlobLength = 2147483647;

bool IsEmptyFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && status.st_size == 0;
}

// Opens the destination, creating the file only when it does not exist, so
// that it is known whether this backup made it. `created` holds the made
// file's identity then. The SQLite status of the open.
int OpenDestination(const std::string& file, sqlite3** destination,
                    std::optional<FileIdentity>& created) {
  int status = sqlite3_open_v2(file.c_str(), destination, SQLITE_OPEN_READWRITE, nullptr);
  if (status == SQLITE_OK || *destination == nullptr ||
      (sqlite3_extended_errcode(*destination) & 0xff) != SQLITE_CANTOPEN) {
    return status;
  }
  CloseConnection(*destination);
  *destination = nullptr;
  status = sqlite3_open_v2(file.c_str(), destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  if (status != SQLITE_OK) return status;
  const char* name = sqlite3_db_filename(*destination, "main");
  std::string path = name != nullptr ? name : "";
  // A file that someone else made in between is not empty, or soon will be
  // theirs: only an empty new file counts as this backup's.
  if (IsEmptyFile(path)) created = IdentifyFile(path);
  return status;
}

}  // namespace

Backup::Backup(Database* source, std::string sourceSchema, sqlite3* destination,
               sqlite3_backup* handle, uint64_t id, bool unlinkOnClose)
    : source_(source),
      sourceSchema_(std::move(sourceSchema)),
      destination_(destination),
      backupHandle_(handle),
      id_(id),
      unlinkOnClose_(unlinkOnClose) {}

Backup::~Backup() {
  if (isLive_) {
    source_->RemoveBackup(this);
    CloseHandles();
  }
}

napi_value Backup::DefineClass(napi_env env, Addon* addon) {
  napi_property_descriptor members[] = {
      MethodDescriptor<Backup, &Backup::JS_transfer>("transfer", addon),
      MethodDescriptor<Backup, &Backup::JS_close>("close", addon),
  };
  napi_value cls = nullptr;
  napi_define_class(env, "Backup", NAPI_AUTO_LENGTH, StaticCallback<JS_new>, addon,
                    std::size(members), members, &cls);
  return cls;
}

// Reached only through Database.backup(database, attachedName, destination, unlink).
napi_value Backup::JS_new(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  auto* addon = static_cast<Addon*>(info.Data());
  const Napi::CallbackInfo* call = nullptr;
  auto* source = ConstructingOwner<Backup, Database>(info, "Disabled constructor", call);
  if (source == nullptr || !source->CheckOpen(env) || !source->CheckNotBusy(env)) return nullptr;

  std::string attached = Utf8(env, (*call)[1]);
  std::string file = Utf8(env, (*call)[2]);
  bool unlink = false;
  napi_get_value_bool(env, (*call)[3], &unlink);

  sqlite3* destination = nullptr;
  std::optional<FileIdentity> created;
  if (OpenDestination(file, &destination, created) != SQLITE_OK) {
    if (destination != nullptr) {
      Database::ThrowSqliteError(env, addon, destination);
    } else {
      Database::ThrowSqliteError(env, addon, sqlite3_errstr(SQLITE_NOMEM), SQLITE_NOMEM);
    }
    CloseConnection(destination);
    return nullptr;
  }
  const char* resolved = sqlite3_db_filename(destination, "main");
  std::string path = resolved != nullptr ? resolved : "";
  // Closing the destination, and deleting it when this backup made it.
  auto giveUp = [&] {
    if (CloseConnection(destination) && created) RemoveIfSame(path, *created);
  };
  // Copying a database onto one of its own files would destroy it. A file
  // this backup just made cannot be one of them.
  std::optional<FileIdentity> existing = created ? std::nullopt : IdentifyFile(path);
  if (existing && IsFileOfConnection(source->Connection(), *existing)) {
    giveUp();
    return ThrowTypeError(env, "The backup destination is a file of the source database");
  }
  sqlite3_extended_result_codes(destination, 1);
  sqlite3_limit(destination, SQLITE_LIMIT_LENGTH, kMaxBlobLength);
  sqlite3_backup* handle =
      sqlite3_backup_init(destination, "main", source->Connection(), attached.c_str());
  if (handle == nullptr) {
    Database::ThrowSqliteError(env, addon, destination);
    giveUp();
    return nullptr;
  }

  // Giving up deletes only a file this backup made: SQLite rolls an
  // unfinished copy back, so an earlier file keeps its content.
  auto made = std::make_unique<Backup>(source, std::move(attached), destination, handle,
                                       addon->nextId++, unlink && created.has_value());
  made->file_ = path;
  made->created_ = created;
  made->owner_ = Napi::Persistent(Napi::Object(env, call->This()));
  source->AddBackup(made.get());
  napi_value self = info.This();
  if (WrapTagged(env, self, std::move(made)) == nullptr) return nullptr;
  SetFrozen(env, self, addon->cs.Get(env, CS::database), (*call)[0]);
  napi_property_descriptor busy =
      GetterDescriptor<Backup, &Backup::JS_lastStepBusy>("lastStepBusy", addon);
  napi_define_properties(env, self, 1, &busy);
  if (IsExceptionPending(env)) {
    DestroyWrapped<Backup>(env, self);
    return nullptr;
  }
  return self;
}

// transfer(pages): copies up to pages pages (all that remain when negative).
// A step that met another connection's lock copies nothing and sets
// lastStepBusy.
napi_value Backup::JS_transfer(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  int32_t pages = 0;
  if (!ExpectInt32(info, 0, pages)) return nullptr;
  // Busy: called from a callback of the source's own running statement.
  if (!source_->CheckOpen(env) || !source_->CheckNotBusy(env)) return nullptr;
  // A finished backup handle must never be stepped again.
  if (!isLive_) return ThrowTypeError(env, "The backup is closed");
  lastStepBusy_ = false;
  int status = sqlite3_backup_step(backupHandle_, pages);
  int primary = status & 0xff;
  // SQLite refuses a step while the source's own connection is writing to
  // it with SQLITE_BUSY, although it documents SQLITE_LOCKED. Only the
  // program itself can end that transaction, so retrying would just delay
  // the error: it is reported as the SQLITE_LOCKED that callers do not retry.
  if (primary == SQLITE_BUSY &&
      sqlite3_txn_state(source_->Connection(), sourceSchema_.c_str()) == SQLITE_TXN_WRITE) {
    primary = SQLITE_LOCKED;
  }
  // A lock of another connection (on the source or the destination) is
  // what an online backup meets whenever others write: such a step copied
  // nothing and is to be retried, so it is not thrown. `done` stays false,
  // so its page counts (0 and 0 before the first page) never read as a
  // finished copy. After any failure the backup stays live, to be tried
  // again or closed.
  if (primary == SQLITE_BUSY) {
    lastStepBusy_ = true;
  } else if (primary != SQLITE_OK && primary != SQLITE_DONE) {
    Database::ThrowSqliteError(env, source_->GetAddon(), sqlite3_errstr(primary), primary);
    return nullptr;
  }
  if (primary == SQLITE_DONE) unlinkOnClose_ = false;
  Addon* addon = source_->GetAddon();
  napi_value total = nullptr;
  napi_value remaining = nullptr;
  napi_value done = nullptr;
  napi_create_int32(env, sqlite3_backup_pagecount(backupHandle_), &total);
  napi_create_int32(env, sqlite3_backup_remaining(backupHandle_), &remaining);
  napi_get_boolean(env, primary == SQLITE_DONE, &done);
  return MakeRecord(env, {{addon->cs.Get(env, CS::totalPages), total},
                          {addon->cs.Get(env, CS::remainingPages), remaining},
                          {addon->cs.Get(env, CS::done), done}});
}

napi_value Backup::JS_close(const Napi::CallbackInfo& info) {
  if (isLive_) {
    source_->RemoveBackup(this);
    CloseHandles();
  }
  return info.This();
}

napi_value Backup::JS_lastStepBusy(const Napi::CallbackInfo& info) {
  napi_value busy = nullptr;
  napi_get_boolean(info.Env(), isLive_ && lastStepBusy_, &busy);
  return busy;
}

void Backup::CloseHandles() {
  if (!isLive_) return;
  isLive_ = false;
  sqlite3_backup_finish(backupHandle_);
  bool closed = CloseConnection(destination_);
  backupHandle_ = nullptr;
  destination_ = nullptr;
  if (unlinkOnClose_ && closed && created_) RemoveIfSame(file_, *created_);
}

void RemoveIfSame(const std::string& path, const FileIdentity& file) {
  // The name may have been given to another file since; that one stays.
  if (IdentifyFile(path) == file) std::remove(path.c_str());
}

}  // namespace merbit::sqlite
