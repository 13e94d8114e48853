#include "app/util/process_values.hpp"

#include <pwd.h>
#include <unistd.h>

#include <climits>

#include "app/util/files.hpp"
#include "app/util/json_text.hpp"

namespace merbit {
namespace {

// An empty value counts as unset, so "FOO=" in the environment behaves like no FOO at all.
std::optional<std::string> nonEmpty(const Environment& env, const std::string& name) {
  const auto it = env.find(name);
  if (it == env.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// The bundle is the folder above Contents/MacOS when the executable sits
// there; a bare executable (a build tree) stands for a bundle of its folder.
std::string bundleOf(const std::string& executable) {
  // For example, /x/Merbit.app/Contents/MacOS/merbit gives /x/Merbit.app, while /build/merbit
  // gives /build.
  const std::string macos = parentFolder(executable);
  const std::string contents = parentFolder(macos);
  if (lastComponent(macos) == "MacOS" && lastComponent(contents) == "Contents") {
    return parentFolder(contents);
  }
  return macos;
}

// An info value that is not an object, or a key that is missing or not a string, yields the
// fallback, so an unreadable Info.json gives defaults such as "dev".
std::string infoText(const nlohmann::json& info, const char* key, const char* fallback) {
  if (info.is_object()) {
    const auto it = info.find(key);
    if (it != info.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

std::string fileUrl(const std::string& path) {
  // Paths here are absolute; only characters that would break the URL are escaped.
  std::string out = "file://";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    // Letters, digits and "/-_.~" stay as they are. Every other byte, including each byte of a
    // multi-byte character, becomes %XX in uppercase hex, so a space becomes %20.
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> ProcessValues::envValue(const std::string& name) const {
  return nonEmpty(processEnv, name);
}

ProcessValues computeValues(const ValuesInput& input) {
  ProcessValues v;
  v.processEnv = input.env;
  v.userHome = input.userHome;
  v.bundle = bundleOf(input.executablePath);
  v.contents = v.bundle + "/Contents";
  v.sourceRoot = v.envValue("MERBIT_SOURCE");
  // Overrides other than MERBIT_SOURCE are read only in source mode, so a stray MERBIT_NODE has no
  // effect on an installed bundle.
  const auto sourceEnv = [&](const char* name) {
    return v.sourceRoot ? v.envValue(name) : std::nullopt;
  };
  v.nodePath = sourceEnv("MERBIT_NODE").value_or(v.contents + "/MacOS/node");
  if (v.sourceRoot) {
    // Trailing slashes are trimmed, but a lone "/" is kept, so "/src//" becomes "/src".
    v.appRoot = *v.sourceRoot;
    while (v.appRoot.size() > 1 && v.appRoot.back() == '/') v.appRoot.pop_back();
  } else {
    v.appRoot = v.contents + "/Resources/app";
  }
  v.serverDir = v.appRoot + "/apps/server";
  v.uiDir = sourceEnv("MERBIT_UI_DIR").value_or(v.appRoot + "/apps/office/dist");
  v.testPageValue = sourceEnv("MERBIT_PAGE_URL");
  if (v.sourceRoot) {
    v.sourceLine = "Merbit source mode: server " + v.serverDir + ", page " + v.uiDir + ", node " +
                   v.nodePath + "\n";
  }
  v.gitBinDir = v.contents + "/Resources/git/bin";
  v.uvBinDir = v.contents + "/Resources/uv/bin";
  v.ffmpegBinDir = v.contents + "/Resources/ffmpeg/bin";
  v.npmCli = v.contents + "/Resources/npm/bin/npm-cli.js";
  v.tsxLoader = fileUrl(v.appRoot + "/apps/server/node_modules/tsx/dist/loader.mjs");

  // A missing or unparsable Info.json becomes a null value, which infoText treats as holding no
  // keys.
  const auto info = parseJson(input.infoJson).value_or(nlohmann::json());
  v.standInBuild = infoText(info, "MerbitStandIn", "") == "yes";
  const auto merbitHome = v.envValue("MERBIT_HOME");
  if (merbitHome) {
    v.homeDir = *merbitHome;
  } else {
    auto data = v.envValue("XDG_DATA_HOME");
    // envValue never returns an empty string, so front() always has a character to look at. A
    // relative XDG_DATA_HOME is ignored in favour of ~/.local/share.
    const std::string dataHome =
        data && data->front() == '/' ? *data : input.userHome + "/.local/share";
    v.homeDir = dataHome + (v.standInBuild ? "/Merbit Stand-in" : "/Merbit");
  }
  v.logPath = v.homeDir + "/server.log";
  v.newRecordsDir =
      merbitHome || v.standInBuild ? v.homeDir + "/records" : input.userHome + "/.merbit";
  v.prevLogPath = v.homeDir + "/server.prev.log";
  v.appVersion = infoText(info, "CFBundleShortVersionString", "dev");
  v.buildCommit = infoText(info, "MerbitCommit", "dev");
  v.countsKey = infoText(info, "MerbitCountsKey", "");
  v.countsBatch = infoText(info, "MerbitBatch", "");
  v.notifySwitchKey = merbitHome       ? "MerbitNotify " + v.homeDir
                      : v.standInBuild ? "MerbitNotify Stand-in"
                                       : "MerbitNotify";
  return v;
}

ValuesInput currentInput(char** environ) {
  ValuesInput input;
  // Entries without "=" are skipped. emplace keeps the first of any duplicate names.
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    input.env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  char exe[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length. On failure the
  // path is left empty.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  input.executablePath = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  const auto home = input.env.find("HOME");
  // An empty HOME counts as unset and the password database is asked instead. If both fail,
  // userHome stays empty.
  if (home != input.env.end() && !home->second.empty()) {
    input.userHome = home->second;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    input.userHome = pw->pw_dir;
  }
  const std::string bundle = bundleOf(input.executablePath);
  // The bundle is found the same way computeValues finds it. A failed or refused read becomes
  // empty text, which computeValues handles like a missing file.
  input.infoJson = readFile(bundle + "/Contents/Info.json", readCap::infoFile).value_or("");
  return input;
}

}  // namespace merbit
