/*
 * Finds the GNU build-id of an ELF file as lower-case hex, or an empty string for any file it
 * cannot open, read or parse. buildIdOfFile checks the magic and the byte order, then passes the
 * descriptor to buildIdOf with the matching 32- or 64-bit layout. buildIdOf walks the program
 * headers and reads each PT_NOTE segment whole, and buildIdInNotes scans that segment's entries.
 * appBuildId runs this once on the running executable and keeps the result.
 */
#include "app/util/build_id.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "app/util/unique_fd.hpp"

namespace merbit {
namespace {

// Fills exactly size bytes from offset on, looping over short reads; an error or end of file
// before size bytes gives false.
bool readAt(int fd, void* into, size_t size, uint64_t offset) {
  auto* out = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

std::string hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Looks through one block of notes for the GNU build-id.
std::optional<std::string> buildIdInNotes(const std::vector<unsigned char>& notes) {
  // Each note is a 12-byte header, then the name padded to 4 bytes, then the descriptor padded to
  // 4 bytes. For a note at 0 with n_namesz 4 and n_descsz 20, descAt is 16 and next is 36, and the
  // id comes out as 40 hex digits.
  size_t at = 0;
  const auto align4 = [](size_t n) { return (n + 3) & ~size_t{3}; };
  while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
    Elf64_Nhdr header;  // same layout as Elf32_Nhdr
    std::memcpy(&header, notes.data() + at, sizeof header);
    const size_t nameAt = at + sizeof header;
    const size_t descAt = nameAt + align4(header.n_namesz);
    const size_t next = descAt + align4(header.n_descsz);
    if (descAt > notes.size() || descAt + header.n_descsz > notes.size()) break;
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(notes.data() + nameAt, "GNU", 4) == 0 && header.n_descsz > 0) {
      return hex(notes.data() + descAt, header.n_descsz);
    }
    // A next that does not move past at ends the scan instead of looping on the same entry.
    if (next <= at) break;
    at = next;
  }
  return std::nullopt;
}

template <typename Ehdr, typename Phdr>
std::string buildIdOf(int fd, uint64_t fileSize) {
  Ehdr header;
  // Program headers are read as fixed Phdr records, so a file whose entry size differs is refused.
  if (!readAt(fd, &header, sizeof header, 0) || header.e_phentsize != sizeof(Phdr)) return "";
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Phdr segment;
    if (!readAt(fd, &segment, sizeof segment, header.e_phoff + uint64_t{i} * sizeof(Phdr))) {
      return "";
    }
    // Notes over 1 MiB, or notes reaching past the file's end, are skipped, which bounds the
    // buffer below.
    if (segment.p_type != PT_NOTE || segment.p_filesz > (1u << 20) ||
        segment.p_offset + segment.p_filesz > fileSize) {
      continue;
    }
    std::vector<unsigned char> notes(segment.p_filesz);
    if (!readAt(fd, notes.data(), notes.size(), segment.p_offset)) return "";
    if (auto id = buildIdInNotes(notes)) return *id;
  }
  return "";
}

}  // namespace

std::string buildIdOfFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  unsigned char ident[EI_NIDENT];
  if (!fd || ::fstat(fd.get(), &st) != 0 || !readAt(fd.get(), ident, sizeof ident, 0) ||
      std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return "";
  }
  // Only files of this machine's byte order are ours.
  const bool nativeOrder =
      ident[EI_DATA] == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB);
  // Header fields are read raw with no byte swapping, so a file in the other byte order yields an
  // empty string.
  if (!nativeOrder) return "";
  const auto size = static_cast<uint64_t>(st.st_size);
  if (ident[EI_CLASS] == ELFCLASS64) return buildIdOf<Elf64_Ehdr, Elf64_Phdr>(fd.get(), size);
  if (ident[EI_CLASS] == ELFCLASS32) return buildIdOf<Elf32_Ehdr, Elf32_Phdr>(fd.get(), size);
  return "";
}

std::string appBuildId() {
  // A function-local static, so the executable is read only once, on the first call.
  static const std::string id = buildIdOfFile("/proc/self/exe");
  return id;
}

bool appIsAdHoc() {
  return true;
}

}  // namespace merbit
