/*
 * Carries out the tool's four verbs once parseCommandLine has picked one. store checks a spec from
 * standard input and writes it to the keyring, has and remove look up or delete the item, and run
 * reads the stored spec back, checks it again and starts the connector. Each success prints one
 * word to standard output; failures leave as Refusal exceptions that carry a code and a message.
 */
#include "verbs.hpp"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "command_line.hpp"
#include "common/build_id.hpp"
#include "input_bytes.hpp"
#include "key_store.hpp"
#include "local_launch.hpp"
#include "refusal.hpp"
#include "relay/web_relay.hpp"
#include "spec.hpp"

namespace merbit::key {
namespace {

constexpr std::size_t kMaxSpec = 65536;

void say(std::string_view word) {
  std::string line(word);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string withCode(std::string_view text, const StoreFailure& failure) {
  return std::string(text) + " (" + std::to_string(failure.code) + ")";
}

void store(const Command& command) {
  // Reading one byte past kMaxSpec tells a spec of exactly 65536 bytes from a longer one without
  // reading all of an unbounded input.
  const std::string bytes = readAtMost(STDIN_FILENO, kMaxSpec + 1);
  if (bytes.size() > kMaxSpec) throw Refusal{kBadSpec, "the spec is too long"};
  const auto spec = decodeSpec(bytes);
  if (!spec) throw Refusal{kBadSpec, "not a spec"};
  if (auto message = checked(*spec)) throw Refusal{kBadSpec, std::move(*message)};

  // The item is tied to this program's build id; an empty id leaves nothing to put on the access
  // list, so nothing is stored.
  const std::string& buildId = ownBuildId();
  if (buildId.empty()) {
    throw Refusal{kStoreRefused, "could not name this program for the access list"};
  }

  // The collection is checked before anything is deleted, so a locked or missing keyring
  // leaves the connector's current item in place.
  std::optional<KeyStore> keys;
  GObjectPtr<SecretCollection> collection;
  try {
    keys.emplace(true);
    collection = keys->openDefaultCollection();
  } catch (const StoreFailure& failure) {
    throw Refusal{kStoreRefused, withCode("the keychain refused", failure)};
  }
  try {
    keys->clearUnlocked(command.service, command.account);
  } catch (const StoreFailure& failure) {
    throw Refusal{kStoreRefused, withCode("could not replace", failure)};
  }
  try {
    // The bytes are stored as they were read, not as a re-encoding of the decoded Spec.
    keys->add(collection.get(), command.service, command.account, buildId, bytes);
  } catch (const StoreFailure& failure) {
    throw Refusal{kStoreRefused, withCode("the keychain refused", failure)};
  }
  say("stored");
}

void has(const Command& command) {
  bool found = false;
  try {
    found = KeyStore(false).has(command.service, command.account);
  } catch (const StoreFailure&) {
    // Any store failure answers "no" rather than a refusal.
    found = false;
  }
  say(found ? "yes" : "no");
}

void remove(const Command& command) {
  try {
    KeyStore(false).remove(command.service, command.account);
  } catch (const StoreFailure& failure) {
    throw Refusal{kStoreRefused, withCode("could not delete", failure)};
  }
  say("deleted");
}

// Opens the store, finds the item for the service and account, and returns its secret, which holds
// the spec bytes.
std::string readSpec(const Command& command) {
  const std::string& id = command.account;
  try {
    KeyStore keys(true);
    auto found = keys.find(command.service, command.account);
    if (!found) throw Refusal{kNoItem, "no key for " + id};
    const std::string& own = ownBuildId();
    // An item whose recorded build id differs from this program's is refused before its secret is
    // read.
    if (own.empty() || found->buildId != own) {
      throw Refusal{kStoreRefused,
                    "the key for " + id +
                        " does not trust this Merbit. Add the key again. Merbit never asks for "
                        "your Keychain password. Press Deny."};
    }
    return keys.secretOf(found->item.get());
  } catch (const StoreFailure& failure) {
    throw Refusal{kStoreRefused, withCode("the keychain refused", failure)};
  }
}

int run(const Command& command) {
  const std::string bytes = readSpec(command);
  auto spec = decodeSpec(bytes);
  // The stored spec is decoded and checked again on every run, so an item that breaks the rules is
  // refused here even though it was accepted when stored.
  if (!spec || checked(*spec)) {
    throw Refusal{kBadSpec,
                  "the stored item for " + command.account + " is not an Merbit connector"};
  }
  if (spec->kind == "stdio") execStdio(*spec, command.account, command.sandbox);
  return runHttp(*spec);
}

}  // namespace

int runTool(std::span<const std::string> argv) {
  const Command command = parseCommandLine(argv);
  switch (command.verb) {
    case Verb::store:
      store(command);
      return kOk;
    case Verb::has:
      has(command);
      return kOk;
    case Verb::remove:
      remove(command);
      return kOk;
    case Verb::run:
      return run(command);
  }
  return kOk;
}

}  // namespace merbit::key
