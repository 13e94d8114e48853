/*
 * Keeps the process values in one function-local slot: initProcessValues fills it once and
 * values() reads it afterwards, with debug asserts against a second fill or an early read.
 */
#include "app/entry/process_wide_values.hpp"

#include <cassert>
#include <memory>

namespace merbit {
namespace {

std::unique_ptr<const ProcessValues>& slot() {
  static std::unique_ptr<const ProcessValues> instance;
  return instance;
}

}  // namespace

void initProcessValues(ProcessValues v) {
  assert(!slot() && "process values are computed once");
  slot() = std::make_unique<const ProcessValues>(std::move(v));
}

const ProcessValues& values() {
  assert(slot() && "process values are computed first thing in main");
  return *slot();
}

}  // namespace merbit
