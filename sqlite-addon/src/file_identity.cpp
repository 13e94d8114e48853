/*
 * Maps a path to its device and inode, and checks whether a file is one a connection uses by
 * identifying each schema's database path and its journal, WAL and "-shm" paths.
 */
#include "file_identity.hpp"

#include <sys/stat.h>

namespace merbit::sqlite {

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

bool IsFileOfConnection(sqlite3* connection, const FileIdentity& file) {
  for (int i = 0;; ++i) {
    const char* schema = sqlite3_db_name(connection, i);
    if (schema == nullptr) return false;
    sqlite3_filename name = sqlite3_db_filename(connection, schema);
    // In-memory and temporary schemas have no file.
    if (name == nullptr || name[0] == '\0') continue;
    const char* journal = sqlite3_filename_journal(name);
    const char* wal = sqlite3_filename_wal(name);
    // A missing journal or WAL name becomes an empty string, which IdentifyFile turns into no
    // identity, and no identity never equals a real one, so that path never matches.
    const std::string paths[] = {name, journal != nullptr ? journal : "", wal != nullptr ? wal : "",
                                 std::string(name) + "-shm"};
    for (const std::string& path : paths) {
      if (IdentifyFile(path) == file) return true;
    }
  }
}

}  // namespace merbit::sqlite
