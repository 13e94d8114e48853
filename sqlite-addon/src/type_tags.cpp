/*
 * Gives each wrapped class a random 128-bit napi type tag at static initialisation, read from
 * getrandom; the class checks compare wrapped objects against these tags.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "backup.hpp"
#include "database.hpp"
#include "statement.hpp"
#include "statement_iterator.hpp"

namespace merbit::sqlite {

namespace {

uint32_t RandomWord() {
  uint32_t word = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&word);
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop continues until all four are
  // filled; EINTR retries.
  while (got < sizeof word) {
    ssize_t n = getrandom(bytes + got, sizeof word - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Without the random source a forged tag could pass the class checks.
    if (n <= 0) std::abort();
    got += static_cast<size_t>(n);
  }
  return word;
}

napi_type_tag DrawTag() {
  uint64_t lower = RandomWord();
  // Each 64-bit half joins two 32-bit random words.
  lower = (lower << 32) | RandomWord();
  uint64_t upper = RandomWord();
  upper = (upper << 32) | RandomWord();
  return {lower, upper};
}

}  // namespace

napi_type_tag Database::TYPE_TAG = DrawTag();
napi_type_tag Statement::TYPE_TAG = DrawTag();
napi_type_tag StatementIterator::TYPE_TAG = DrawTag();
napi_type_tag Backup::TYPE_TAG = DrawTag();

}  // namespace merbit::sqlite
