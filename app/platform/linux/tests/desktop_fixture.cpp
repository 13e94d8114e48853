/*
 * Test helpers that drive the default GLib main context by hand: spinUntil polls a condition
 * between non-blocking loop turns until a deadline, evaluateJson runs a page script and waits the
 * same way for its result, and PagesServer starts a node program that serves fixture pages on two
 * loopback ports and logs every request as a JSON line.
 */
#include "desktop_fixture.hpp"

#include <glib.h>

#include <chrono>
#include <sstream>

#include "app/util/files.hpp"
#include "common/glib_ptr.hpp"

namespace merbit::testing {

bool spinUntil(const std::function<bool()>& condition, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is checked before any loop turn, so one that already holds returns true at once.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // A non-blocking turn plus a 2 ms sleep lets the deadline be checked even when no source is
    // ready.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

void spinFor(double seconds) {
  spinUntil([] { return false; }, seconds);
}

std::optional<nlohmann::json> evaluateJson(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::optional<nlohmann::json> value;
  } result;
  // JSON.stringify gives a string for values; for undefined it gives undefined, which lands in the
  // null branch below.
  const std::string wrapped = "JSON.stringify((function () { return " + script + "; })())";
  webkit_web_view_evaluate_javascript(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
        if (value && jsc_value_is_string(value)) {
          GCharPtr text(jsc_value_to_string(value));
          // Invalid JSON gives a discarded value, not an exception.
          out->value = nlohmann::json::parse(text.get(), nullptr, false);
        } else if (value) {
          out->value = nullptr;
        }
        if (value) g_object_unref(value);
        // On error with no value, the result stays nullopt.
        if (error) g_error_free(error);
        out->done = true;
      },
      &result);
  spinUntil([&] { return result.done; });
  return result.value;
}

PagesServer::PagesServer() : log_(dir_.path() + "/requests.jsonl") {
  GCharPtr node(g_find_program_in_path("node"));
  TestEnv env = baseEnv();
  node_ = std::make_unique<RunningProgram>(node ? node.get() : "/usr/bin/node",
                                           std::vector<std::string>{PAGES_SERVER, PAGES_DIR, log_},
                                           env);
  // Reads the first output line and skips its first word, then takes two ports: "x 4100 4101"
  // gives office_ 4100 and outside_ 4101.
  std::istringstream line(node_->readLine());
  std::string word;
  line >> word >> office_ >> outside_;
}

std::string PagesServer::office(const std::string& page) const {
  return "http://127.0.0.1:" + std::to_string(office_) + "/" + page;
}

std::string PagesServer::outside(const std::string& page) const {
  return "http://127.0.0.1:" + std::to_string(outside_) + "/" + page;
}

std::vector<std::string> PagesServer::requests(const std::string& server) const {
  std::vector<std::string> urls;
  // A missing log reads as empty; lines that are not JSON objects are skipped.
  std::istringstream lines(readFile(log_).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("server", "") == server) {
      urls.push_back(entry.value("url", ""));
    }
  }
  return urls;
}

}  // namespace merbit::testing
