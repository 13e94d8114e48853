/*
 * Extracts the GNU build-id note as lower-case hex, either from an ELF file on disk or from the
 * running executable's loaded program headers. Both paths end in buildIdInNotes, which walks one
 * block of notes. buildIdOfFile checks the magic and the byte order, then instantiates buildIdOf
 * with 32- or 64-bit header types, and buildIdOf reads each PT_NOTE segment into a buffer.
 * ownBuildId calls dl_iterate_phdr once and caches the result in a function-local static.
 */
#include "common/build_id.hpp"

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace merbit {
namespace {

// Writes two digits per byte, high nibble first, so byte 0x3a gives "3a".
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
std::optional<std::string> buildIdInNotes(const unsigned char* notes, size_t size) {
  size_t at = 0;
  // The name and the descriptor are each padded to a multiple of 4: a size of 4 stays 4, and 5
  // becomes 8.
  const auto align4 = [](size_t n) { return (n + 3) & ~size_t{3}; };
  while (at + sizeof(Elf64_Nhdr) <= size) {
    Elf64_Nhdr header;  // same layout as Elf32_Nhdr
    std::memcpy(&header, notes + at, sizeof header);
    const size_t nameAt = at + sizeof header;
    const size_t descAt = nameAt + align4(header.n_namesz);
    const size_t next = descAt + align4(header.n_descsz);
    // Both tests are needed, because descAt alone can fit while the descriptor runs past the end
    // of the block.
    if (descAt > size || descAt + header.n_descsz > size) break;
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(notes + nameAt, "GNU", 4) == 0 && header.n_descsz > 0) {
      return hex(notes + descAt, header.n_descsz);
    }
    // next can wrap around on a huge namesz or descsz; stopping when it does not move forward
    // prevents an endless loop.
    if (next <= at) break;
    at = next;
  }
  return std::nullopt;
}

bool readAt(std::ifstream& file, void* into, size_t size, uint64_t offset) {
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
  return file.good();
}

template <typename Ehdr, typename Phdr>
std::string buildIdOf(std::ifstream& file, uint64_t fileSize) {
  Ehdr header;
  // If the entry size differs from the chosen Phdr, the table cannot be read with that struct, so
  // the file is given up.
  if (!readAt(file, &header, sizeof header, 0) || header.e_phentsize != sizeof(Phdr)) return "";
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Phdr segment;
    if (!readAt(file, &segment, sizeof segment, header.e_phoff + uint64_t{i} * sizeof(Phdr))) {
      return "";
    }
    // Note segments over 1 MiB, or ones reaching past the end of the file, are skipped rather than
    // read.
    if (segment.p_type != PT_NOTE || segment.p_filesz > (1u << 20) ||
        segment.p_offset + segment.p_filesz > fileSize) {
      continue;
    }
    std::vector<unsigned char> notes(segment.p_filesz);
    if (!readAt(file, notes.data(), notes.size(), segment.p_offset)) return "";
    if (auto id = buildIdInNotes(notes.data(), notes.size())) return *id;
  }
  return "";
}

int visitMainProgram(dl_phdr_info* info, size_t /*size*/, void* data) {
  auto* result = static_cast<std::string*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    // The notes are read in place in memory, at the load bias plus the segment's virtual address.
    const auto* notes = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
    if (auto id = buildIdInNotes(notes, segment.p_memsz)) {
      *result = *id;
      break;
    }
  }
  // The nonzero return stops dl_iterate_phdr after this one object, whether or not a note was
  // found.
  return 1;  // the first object visited is the executable itself
}

}  // namespace

std::string buildIdOfFile(const std::string& path) {
  // Opening at the end lets tellg give the file size, which bounds the segment reads in buildIdOf.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return "";
  const auto end = file.tellg();
  unsigned char ident[EI_NIDENT];
  if (end < 0 || !readAt(file, ident, sizeof ident, 0) ||
      std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return "";
  }
  // Only files of this machine's byte order are ours.
  const bool nativeOrder =
      ident[EI_DATA] == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB);
  if (!nativeOrder) return "";
  const auto size = static_cast<uint64_t>(end);
  if (ident[EI_CLASS] == ELFCLASS64) return buildIdOf<Elf64_Ehdr, Elf64_Phdr>(file, size);
  if (ident[EI_CLASS] == ELFCLASS32) return buildIdOf<Elf32_Ehdr, Elf32_Phdr>(file, size);
  return "";
}

const std::string& ownBuildId() {
  // C++ runs this static initialiser once, even when the first calls come from several threads at
  // the same time.
  static const std::string id = [] {
    std::string found;
    dl_iterate_phdr(visitMainProgram, &found);
    return found;
  }();
  return id;
}

}  // namespace merbit
