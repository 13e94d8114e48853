#pragma once

// Which file a path names, as the file system sees it: the same file reached
// by another spelling, a hard link or a symbolic link has the same identity.

#include <sqlite3.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace merbit::sqlite {

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path (links followed), or none when there is
// no such file.
std::optional<FileIdentity> IdentifyFile(const std::string& path);

// True when file is one of the files a connection keeps its data in: the
// database file of any of its schemas, or that file's rollback journal, WAL
// or shared-memory index.
bool IsFileOfConnection(sqlite3* connection, const FileIdentity& file);

}  // namespace merbit::sqlite
