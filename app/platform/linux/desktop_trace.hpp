#pragma once
// An optional record of what the window shows, for the end-to-end tests and
// the benchmark: with MERBIT_DESKTOP_TRACE set to a file, each main-frame
// load, the first paint after it, the page's text, the window coming
// forward, hidden or minimised, and each alert shown are appended as lines
// "<ms since 1970> <event> <detail>"; a note page (about:blank) is also
// saved as a PNG snapshot beside the file.
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

namespace merbit {

class DesktopTrace {
 public:
  static std::unique_ptr<DesktopTrace> open(const std::optional<std::string>& path);
  explicit DesktopTrace(std::string path) : path_(std::move(path)) {}

  void event(const std::string& name, const std::string& detail = "");
  // A main-frame load finished in the view shown in the window.
  void loaded(WebKitWebView* view, GtkWidget* window, const std::string& url);

 private:
  std::string path_;
  unsigned snapshots_ = 0;
};

}  // namespace merbit
