#pragma once
// A notification service on the (private) session bus that records the calls
// it gets and can report a click, for tests of the desktop's notifications.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace merbit::testing {

class FakeNotificationService {
 public:
  struct Call {
    guint32 replaces;
    std::string summary;
    std::string body;
    guint32 id;
  };

  explicit FakeNotificationService(std::function<void(const Call&)> onCall = nullptr);
  ~FakeNotificationService();
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  // Reports the given action of a notification, as a click does; with a
  // token, first sends it as the click's activation token, as services that
  // speak the activation protocol do.
  void click(guint32 id, const char* action, const std::string& activationToken = "");

  // The bus has given it the service's name.
  bool owned() const { return owned_; }

  std::vector<Call> calls;
  // How many times it answered GetCapabilities.
  int capabilityAnswers = 0;
  guint32 lastId = 40;
  // What GetCapabilities answers.
  std::vector<std::string> capabilities{"actions", "body", "body-markup"};

 private:
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  std::function<void(const Call&)> onCall_;
  bool owned_ = false;
};

}  // namespace merbit::testing
