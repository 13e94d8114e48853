#include "backup.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "args.hpp"
#include "database.hpp"
#include "frame.hpp"

namespace merbit::sqlite {

namespace {

constexpr int kMaxBlobLength = 2147483647;

}  // namespace

Backup::Backup(Database* source, sqlite3* destination, sqlite3_backup* handle, uint64_t id,
               bool unlinkOnClose)
    : source_(source),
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
  auto* source = ConstructingOwner<Database>(info, "Disabled constructor", call);
  if (source == nullptr || !source->CheckOpen(env) || !source->CheckNotBusy(env)) return nullptr;

  std::string attached = Utf8(env, (*call)[1]);
  std::string file = Utf8(env, (*call)[2]);
  bool unlink = false;
  napi_get_value_bool(env, (*call)[3], &unlink);

  sqlite3* destination = nullptr;
  if (sqlite3_open_v2(file.c_str(), &destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    if (destination != nullptr) {
      Database::ThrowSqliteError(env, addon, destination);
    } else {
      Database::ThrowSqliteError(env, addon, sqlite3_errstr(SQLITE_NOMEM), SQLITE_NOMEM);
    }
    sqlite3_close(destination);
    return nullptr;
  }
  sqlite3_extended_result_codes(destination, 1);
  sqlite3_limit(destination, SQLITE_LIMIT_LENGTH, kMaxBlobLength);
  sqlite3_backup* handle =
      sqlite3_backup_init(destination, "main", source->connection, attached.c_str());
  if (handle == nullptr) {
    Database::ThrowSqliteError(env, addon, destination);
    sqlite3_close(destination);
    return nullptr;
  }

  auto made = std::make_unique<Backup>(source, destination, handle, addon->nextId++, unlink);
  made->owner_ = Napi::Persistent(Napi::Object(env, call->This()));
  source->AddBackup(made.get());
  napi_value self = info.This();
  if (WrapTagged(env, self, std::move(made)) == nullptr) return nullptr;
  SetFrozen(env, self, addon->cs.Get(env, CS::database), (*call)[0]);
  if (IsExceptionPending(env)) {
    DestroyWrapped<Backup>(env, self);
    return nullptr;
  }
  return self;
}

// transfer(pages): copies up to pages pages (all that remain when negative).
napi_value Backup::JS_transfer(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  int32_t pages = 0;
  if (!ExpectInt32(info, 0, pages)) return nullptr;
  if (!source_->CheckOpen(env)) return nullptr;
  // A finished backup handle must never be stepped again.
  if (!isLive_) return ThrowTypeError(env, "The backup is closed");
  int status = sqlite3_backup_step(backupHandle_, pages);
  int primary = status & 0xff;
  if (primary != SQLITE_OK && primary != SQLITE_BUSY && primary != SQLITE_DONE) {
    Database::ThrowSqliteError(env, source_->addon, sqlite3_errstr(primary), primary);
    return nullptr;
  }
  if (primary == SQLITE_DONE) unlinkOnClose_ = false;
  Addon* addon = source_->addon;
  napi_value result = nullptr;
  napi_value total = nullptr;
  napi_value remaining = nullptr;
  napi_create_object(env, &result);
  napi_create_int32(env, sqlite3_backup_pagecount(backupHandle_), &total);
  napi_create_int32(env, sqlite3_backup_remaining(backupHandle_), &remaining);
  napi_set_property(env, result, addon->cs.Get(env, CS::totalPages), total);
  napi_set_property(env, result, addon->cs.Get(env, CS::remainingPages), remaining);
  return result;
}

napi_value Backup::JS_close(const Napi::CallbackInfo& info) {
  if (isLive_) {
    source_->RemoveBackup(this);
    CloseHandles();
  }
  return info.This();
}

void Backup::CloseHandles() {
  if (!isLive_) return;
  isLive_ = false;
  const char* name = sqlite3_db_filename(destination_, "main");
  std::string file = name != nullptr ? name : "";
  sqlite3_backup_finish(backupHandle_);
  sqlite3_close(destination_);
  backupHandle_ = nullptr;
  destination_ = nullptr;
  if (unlinkOnClose_ && !file.empty()) std::remove(file.c_str());
}

}  // namespace merbit::sqlite
