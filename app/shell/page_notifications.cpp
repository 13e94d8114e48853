// Notifications the page posts, their permission and their clicks.
#include "app/shell/page_notifications.hpp"

#include "app/shell/hops.hpp"
#include "app/shell/office_supervisor.hpp"
#include "app/util/json_text.hpp"
#include "app/util/server_log.hpp"
#include "app/util/text.hpp"
#include "app/util/user_defaults.hpp"

namespace merbit {
namespace {

// Lengths in characters, not bytes. Title and body are cut to this many graphemes, while a tag
// longer than kTagLimit is rejected rather than cut.
constexpr size_t kTitleLimit = 120;
constexpr size_t kBodyLimit = 240;
constexpr size_t kTagLimit = 200;

}  // namespace

PageNotifications::PageNotifications(const ProcessValues& values, Platform platform,
                                     std::shared_ptr<const OfficeSupervisor> office)
    : values_(values), platform_(platform), office_(std::move(office)) {}

void PageNotifications::log(const std::string& text) const {
  appendLog(values_.logPath, text);
}

bool PageNotifications::switchOn(std::optional<bool> on) {
  const auto& defaults = platform_.defaults;
  const std::string& key = values_.notifySwitchKey;
  if (on) {
    // A failed save is only logged. The read below then reports what the defaults actually hold.
    try {
      defaults.update([&](nlohmann::json& stored) { stored[key] = *on; });
    } catch (const std::exception& error) {
      log(std::string("[merbit] the notification switch was not saved: ") + error.what());
    }
  }
  const auto stored = defaults.value(key);
  // Anything but a stored true, including a missing key, reads as off.
  return stored.is_boolean() && stored.get<bool>();
}

void PageNotifications::post(const std::string& title, const std::optional<std::string>& body,
                             const std::string& tag, std::function<void(bool)> done) {
  // An empty tag, or one over 200 characters, fails at once without reaching the service.
  const size_t tagLength = characterCount(tag);
  const auto* center = platform_.notifications;
  if (!center || !center->available() || tagLength == 0 || tagLength > kTagLimit) {
    return done(false);
  }
  // The service's callback holds only a weak pointer. If this object is gone when the service
  // answers, done is never called.
  std::weak_ptr<PageNotifications> weak = weak_from_this();
  std::optional<std::string> shortBody;
  if (body) shortBody = firstGraphemes(*body, kBodyLimit);
  platform_.notifications->post(
      tag, firstGraphemes(title, kTitleLimit), shortBody,
      [weak, tag, done](std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
        self->log(error ? "[merbit] a notification did not show: " + *error
                        : "[merbit] notification posted: " + tag);
        // done is always called on the main thread, with true only when the service reported no
        // error.
        self->platform_.dispatch.onMainThread([done, ok = !error] { done(ok); });
      });
}

void PageNotifications::permission(bool ask, std::function<void(std::optional<std::string>)> done) {
  auto* center = platform_.notifications;
  if (!center || !center->available()) return done(std::nullopt);
  std::weak_ptr<PageNotifications> weak = weak_from_this();
  center->authorization([weak, ask, done](NotifyAuthorization status) {
    auto self = weak.lock();
    if (!self) return;
    auto answer = [self, done](std::string word) {
      self->platform_.dispatch.onMainThread([done, word] { done(word); });
    };
    switch (status) {
      case NotifyAuthorization::denied:
        return answer("denied");
      case NotifyAuthorization::granted:
        return answer("granted");
      // When the state is undetermined and ask is true, permission is requested. The request's own
      // result is not the answer: after logging any error, the method runs again with ask false,
      // so the page gets the state read afterwards, and that second pass cannot request again.
      case NotifyAuthorization::notDetermined:
        if (!ask) return answer("unknown");
        self->platform_.notifications->requestAuthorization(
            [weak, done](std::optional<std::string> error) {
              auto again = weak.lock();
              if (!again) return;
              if (error) again->log("[merbit] the notification permission failed: " + *error);
              again->permission(false, done);
            });
    }
  });
}

void PageNotifications::clicked(const std::string& tag) {
  log("[merbit] notification clicked: " + tag);
  std::weak_ptr<PageNotifications> weak = weak_from_this();
  platform_.dispatch.onMainThread([weak, tag] {
    auto self = weak.lock();
    if (!self) return;
    self->platform_.window.bringToFront();
    // The window comes forward on every click, but the page is told only when the web view shows
    // the current office.
    if (!showsOffice(self->platform_.web, *self->office_)) return;
    // The tag goes into the script as an element of a JSON array, so it arrives as a JSON literal
    // argument. If encoding fails, nothing is evaluated.
    const auto array = platformJson(nlohmann::json::array({tag}));
    if (!array) return;
    self->platform_.web.evaluate(
        "(function (a) { window.dispatchEvent(new CustomEvent('merbit-notify-click', { detail: "
        "a[0] })); })(" +
        *array + ")");
  });
}

}  // namespace merbit
