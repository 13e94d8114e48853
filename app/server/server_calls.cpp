// The readiness wait and the calls into a running office server.
#include <chrono>
#include <thread>

#include "app/server/office_server.hpp"
#include "app/server/ready_deadline.hpp"
#include "app/util/json_text.hpp"

namespace merbit {
namespace {

// -1 marks a non-hex character, which percentDecoded treats as a broken escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; a broken escape stays as written.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs both hex digits inside the text: "%2F" becomes "/", while "%2G" and a trailing "%2"
    // are copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

// Splits at '&' and decodes each name; the first item named page decides, giving its decoded value
// or nothing when it has no '='. "x=1&page=a%26b" gives "a&b".
std::optional<std::string> passFromFragment(const std::string& fragment) {
  size_t start = 0;
  // The <= lets a trailing empty item be looked at; start passes the size only after the last
  // item.
  while (start <= fragment.size()) {
    size_t end = fragment.find('&', start);
    if (end == std::string::npos) end = fragment.size();
    const std::string_view item(fragment.data() + start, end - start);
    const auto eq = item.find('=');
    if (percentDecoded(item.substr(0, eq)) == "page") {
      if (eq == std::string_view::npos) return std::nullopt;
      return percentDecoded(item.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Polls until a 200 answer from /api/setup whose JSON object has a string "mode", and returns that
// text; the deadline or the end of the process gives nothing.
std::optional<std::string> OfficeServer::waitUntilReady(double timeout) {
  const double start = systemUptime();
  const std::string setupUrl = "http://127.0.0.1:" + std::to_string(port_) + "/api/setup";
  for (;;) {
    // Recomputed every pass: an upgrade line that comes while waiting moves it.
    if (systemUptime() >= readyDeadline(start, timeout, upgradingSince())) return std::nullopt;
    if (!running()) return std::nullopt;
    // /api/setup is asked only after the page link was seen, so readiness always means both.
    if (pageLink()) {
      if (const auto answer = probeSession().send(HttpRequest{"GET", setupUrl, {}, {}, 2});
          answer && answer->status == 200) {
        const auto json = parseJson(answer->body);
        if (json && json->is_object()) {
          const auto mode = json->find("mode");
          if (mode != json->end() && mode->is_string()) return mode->get<std::string>();
        }
      }
    }
    // Ends the sleep early when the process ends, so an exit ends the wait at once.
    if (const ChildProcess* child = process()) child->waitFor(0.5);
  }
}

// Needs both a page link and a fragment in it; the pass is that fragment's page item.
std::optional<std::string> OfficeServer::pagePass() const {
  const auto link = pageLink();
  if (!link || !link->fragment) return std::nullopt;
  return passFromFragment(*link->fragment);
}

std::optional<HttpAnswer> OfficeServer::call(const std::string& method, const std::string& path,
                                             const std::optional<nlohmann::json>& body) const {
  // Nothing is sent without a pass, so every request that goes out carries the x-office-page
  // header.
  const auto pass = pagePass();
  if (!pass) return std::nullopt;
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  // A path that does not begin with '/' could change the host or port it is appended to, as
  // "@host" would; such a path, or a URL that does not parse, sends nothing.
  if (!path.starts_with('/') || !parseUrl(url)) return std::nullopt;
  HttpRequest request{method, url, {{"x-office-page", *pass}}, std::nullopt, 2};
  if (body) {
    request.headers["content-type"] = "application/json";
    try {
      // dump throws for a string that is not valid UTF-8; the request then goes out with the
      // content type but without a body.
      request.body = body->dump();
    } catch (const nlohmann::json::exception&) {
      // A body that cannot be written as JSON is left out.
    }
  }
  return probeSession().send(request);
}

// Only a 200 answer whose JSON object has "merbit" exactly true counts; false, the string "true"
// or a non-object gives nothing.
std::optional<nlohmann::json> OfficeServer::merbitSettings() const {
  const auto answer = call("GET", "/api/merbit/settings");
  if (!answer || answer->status != 200) return std::nullopt;
  auto json = parseJson(answer->body);
  if (!json || !json->is_object()) return std::nullopt;
  const auto merbit = json->find("merbit");
  if (merbit == json->end() || !merbit->is_boolean() || !merbit->get<bool>()) return std::nullopt;
  return json;
}

}  // namespace merbit
