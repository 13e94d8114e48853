/*
 * Finds the running executable's GNU build-id. ownBuildId walks the loaded objects with
 * dl_iterate_phdr, visitMainProgram scans the first object's PT_NOTE segments, and buildIdInNotes
 * steps through each note and renders the first GNU build-id descriptor as lower-case hex.
 */
#include "build_id.hpp"

#include <elf.h>
#include <link.h>

#include <cstring>

namespace merbit::key {
namespace {

constexpr std::size_t align4(std::size_t n) {
  // Rounds up to a multiple of 4, the padding after each note field: 5 becomes 8, and 4 stays 4.
  return (n + 3) & ~std::size_t{3};
}

std::optional<std::string> buildIdInNotes(const unsigned char* notes, std::size_t size) {
  std::size_t pos = 0;
  while (pos + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + pos, sizeof header);
    const std::size_t name = pos + sizeof header;
    const std::size_t desc = name + align4(header.n_namesz);
    // With the 12-byte header at pos 0, a 4-byte "GNU" name and a 20-byte descriptor, name is 12,
    // desc is 16 and next is 36; that descriptor gives 40 hex characters.
    const std::size_t next = desc + align4(header.n_descsz);
    // A note whose padded end runs past the segment ends the scan without being read.
    if (next > size) break;
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(notes + name, "GNU", 4) == 0 && header.n_descsz > 0) {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex;
      for (std::size_t i = 0; i < header.n_descsz; ++i) {
        const unsigned char byte = notes[desc + i];
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0F];
      }
      return hex;
    }
    pos = next;
  }
  return std::nullopt;
}

int visitMainProgram(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  auto* result = static_cast<std::optional<std::string>*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    const auto* notes = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
    *result = buildIdInNotes(notes, segment.p_memsz);
    if (*result) break;
  }
  return 1;  // the first object visited is the executable itself
}

}  // namespace

std::optional<std::string> ownBuildId() {
  std::optional<std::string> result;
  dl_iterate_phdr(visitMainProgram, &result);
  return result;
}

}  // namespace merbit::key
