#pragma once
#include <functional>
#include <optional>
#include <string>

namespace merbit {

// The web view that fills the window.
class WebView {
 public:
  virtual ~WebView() = default;
  // A request with the default cache policy and a 60 s time-out.
  virtual void load(const std::string& url) = 0;
  // A local page with no base URL.
  virtual void loadHtml(const std::string& html) = 0;
  virtual std::optional<std::string> currentUrl() const = 0;
  virtual void reload() = 0;
  // Runs a script in the page without waiting for it.
  virtual void evaluate(const std::string& script) = 0;
  // Runs a script; the completion learns whether it gave the boolean true.
  virtual void evaluateIsTrue(const std::string& script, std::function<void(bool)> done) = 0;
  // Runs `then` once the page asked for last has been drawn in the window,
  // or after a short bound; at once where nothing is drawn.
  virtual void afterDrawn(std::function<void()> then) { then(); }
};

}  // namespace merbit
