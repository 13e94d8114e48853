#pragma once
// A StatusNotifierWatcher on the (private) session bus, as a panel that shows
// status items runs one: items register with it, and it says whether a host
// (the panel that draws them) is there. Tests switch the host on and off.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace merbit::testing {

class FakeStatusWatcher {
 public:
  // onItem runs with each item that registers.
  explicit FakeStatusWatcher(bool host,
                             std::function<void(const std::string& item)> onItem = nullptr);
  ~FakeStatusWatcher();
  FakeStatusWatcher(const FakeStatusWatcher&) = delete;
  FakeStatusWatcher& operator=(const FakeStatusWatcher&) = delete;

  // A host comes or goes, with the watcher's signal.
  void setHost(bool host);
  bool owned() const { return owned_; }
  // Keeps an item that registered on the bus.
  void registered(const std::string& item);

  std::vector<std::string> items;  // what registered, in order
  bool host = false;

 private:
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::function<void(const std::string&)> onItem_;
};

}  // namespace merbit::testing
