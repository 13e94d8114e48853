// libFuzzer target: spec decoding and the spec check on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "local_launch.hpp"
#include "spec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto spec = merbit::key::decodeSpec(bytes);
  if (!spec) return 0;
  const auto message = merbit::key::checked(*spec);
  if (!message && spec->kind == "stdio") {
    // Whatever passes the check must make a launch plan with the key variable in it.
    const auto plan = merbit::key::launchPlan(*spec, std::nullopt);
    if (plan.argv.empty() || plan.env.empty()) __builtin_trap();
  }
  return 0;
}
