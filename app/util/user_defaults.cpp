/*
 * Locates and maintains a JSON object file for each defaults domain. read loads the file under a
 * size cap and turns any failure, or any value that is not an object, into an empty object. value
 * and update both go through read. update applies the caller's change, writes compact JSON,
 * creates missing folders with mode 0700, and replaces the file with mode 0600.
 */
#include "app/util/user_defaults.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "app/util/files.hpp"
#include "app/util/json_text.hpp"

namespace merbit {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

// Makes the folder and its missing parents, private to the user.
void makeFolders(const std::string& folder) {
  // Ends the recursion at the root or at an empty parent.
  if (folder.empty() || folder == "/") return;
  struct stat st {};
  // An existing path of any kind ends the walk; if it is a plain file, the mkdir of the child
  // below fails instead.
  if (::stat(folder.c_str(), &st) == 0) return;
  makeFolders(parentFolder(folder));
  // EEXIST is accepted, so a folder created by someone else between stat and mkdir is not an
  // error.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create", folder, errno);
}

}  // namespace

std::string UserDefaults::domainFile(const Environment& env, const std::string& userHome,
                                     std::string_view domain) {
  const auto it = env.find("XDG_CONFIG_HOME");
  // Relative values are invalid by the XDG rules and are ignored.
  const std::string config = it != env.end() && !it->second.empty() && it->second.front() == '/'
                                 ? it->second
                                 : userHome + "/.config";
  return config + "/merbit/" + std::string(domain) + ".json";
}

UserDefaults UserDefaults::standard(const ProcessValues& values) {
  return UserDefaults(domainFile(values.processEnv, values.userHome, kAppDefaultsDomain));
}

nlohmann::json UserDefaults::read() const {
  const auto text = readFile(path_, readCap::userDefaults);
  auto parsed = text ? parseJson(*text) : std::nullopt;
  // Parse failures and arrays, strings or numbers all read as an empty object, which the next
  // update then overwrites.
  if (!parsed || !parsed->is_object()) return nlohmann::json::object();
  return std::move(*parsed);
}

nlohmann::json UserDefaults::value(std::string_view key) const {
  const auto object = read();
  const auto it = object.find(key);
  return it == object.end() ? nlohmann::json() : *it;
}

void UserDefaults::update(const std::function<void(nlohmann::json& object)>& change) const {
  auto object = read();
  change(object);
  // The replace handler writes invalid UTF-8 in strings as replacement characters instead of
  // throwing.
  const std::string text =
      object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

  const std::string folder = parentFolder(path_);
  makeFolders(folder);
  // replaceFile reports a failure as text, which becomes the exception; a folder that cannot be
  // created has already thrown from makeFolders.
  if (auto error = replaceFile(path_, text, 0600)) throw std::runtime_error(*error);
}

}  // namespace merbit
