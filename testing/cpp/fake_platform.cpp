/*
 * A recording fake of the desktop that the test drives from its own thread. FakeDispatch keeps
 * main-queue tasks in a map ordered by due time, guarded by one mutex, and runs them only inside
 * runUntil or settle; background tasks get real threads. The web view, alerts and panels record
 * each request and hand their answers back through that main queue, so callbacks arrive only when
 * the test runs it. Notifications and the login item answer at once instead. FakeDesktop gives the
 * web view, alerts and panels their dispatch pointer and lends references to all of its fakes to
 * the Platform it builds.
 */
#include "testing/cpp/fake_platform.hpp"

#include <stdexcept>

namespace merbit::testing {

// Joins every background thread, so destruction waits until each background task has returned.
FakeDispatch::~FakeDispatch() {
  for (auto& worker : workers_) worker.join();
}

// Seconds may be fractional: 0.5 becomes a due time half a second from now. The multimap keeps
// tasks with equal due times in the order they were added, so main() tasks run first in, first
// out.
void FakeDispatch::mainAfter(double seconds, Task task) {
  {
    std::lock_guard hold(lock_);
    due_.emplace(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(seconds)),
                 std::move(task));
  }
  // Wakes a runUntil that is waiting, so a task queued from another thread need not wait out the
  // poll.
  wake_.notify_all();
}

// Each task starts on its own thread at once, and the thread stays in workers_ until the
// destructor joins it.
void FakeDispatch::background(Task task) {
  std::lock_guard hold(lock_);
  workers_.emplace_back(std::move(task));
}

// The condition is checked before each task, and the lock is released while a task runs, so the
// task may queue more work without deadlock.
bool FakeDispatch::runUntil(const std::function<bool()>& condition, double seconds) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
  for (;;) {
    if (condition()) return true;
    Task task;
    {
      std::unique_lock hold(lock_);
      // Conditions may also change on background threads, so look again often.
      const auto poll = Clock::now() + std::chrono::milliseconds(20);
      // The wait ends at the limit, after 20 ms, or when the earliest task is due. With a task due
      // in 5 ms it wakes in 5 ms; with an empty queue it wakes in 20 ms to check the condition
      // again.
      const auto next = std::min({until, poll, due_.empty() ? until : due_.begin()->first});
      wake_.wait_until(hold, next,
                       [&] { return !due_.empty() && due_.begin()->first <= Clock::now(); });
      // The wait can return on timeout with nothing due, so the queue is checked again here.
      if (!due_.empty() && due_.begin()->first <= Clock::now()) {
        task = std::move(due_.begin()->second);
        due_.erase(due_.begin());
      } else if (Clock::now() >= until) {
        // Once time is up, the answer is whatever the condition says now.
        return condition();
      } else {
        continue;
      }
    }
    if (task) task();
  }
}

void FakeDispatch::settle(double seconds) {
  // The condition never holds, so this runs due tasks for the whole time given.
  runUntil([] { return false; }, seconds);
}

size_t FakeDispatch::queued() {
  std::lock_guard hold(lock_);
  return due_.size();
}

void FakeWebView::load(const std::string& url) {
  std::lock_guard hold(lock_);
  events_.push_back({WebEvent::load, url});
  current_ = url;
}

void FakeWebView::loadHtml(const std::string& html) {
  std::lock_guard hold(lock_);
  events_.push_back({WebEvent::html, html});
  // HTML has no URL of its own, so the current URL becomes about:blank.
  current_ = "about:blank";
}

std::optional<std::string> FakeWebView::currentUrl() const {
  std::lock_guard hold(lock_);
  return current_;
}

void FakeWebView::reload() {
  std::lock_guard hold(lock_);
  // Before any load this records a reload with empty text.
  events_.push_back({WebEvent::reload, current_.value_or("")});
}

void FakeWebView::evaluate(const std::string& script) {
  std::lock_guard hold(lock_);
  events_.push_back({WebEvent::evaluate, script});
}

// hookAnswer is copied now, so changing it later does not alter this answer, which arrives only
// when the test runs the main queue.
void FakeWebView::evaluateIsTrue(const std::string& script, std::function<void(bool)> done) {
  evaluate(script);
  dispatch->main([done, answer = hookAnswer] { done(answer); });
}

std::vector<WebEvent> FakeWebView::events() const {
  std::lock_guard hold(lock_);
  // A copy is returned under the lock, since background threads may be adding events.
  return events_;
}

std::optional<WebEvent> FakeWebView::last() const {
  std::lock_guard hold(lock_);
  if (events_.empty()) return std::nullopt;
  return events_.back();
}

int FakeAlerts::runModal(const AlertSpec& alert) {
  shown.push_back(alert);
  if (onShow) onShow();
  // With no answers queued, every alert gets button 1.
  if (answers.empty()) return 1;
  const int answer = answers.front();
  answers.pop_front();
  return answer;
}

void FakeAlerts::sheet(const AlertSpec& alert, std::function<void(int)> answer) {
  // A sheet takes the same answer a modal alert would, but hands it back later through the main
  // queue.
  const int chosen = runModal(alert);
  dispatch->main([answer, chosen] { answer(chosen); });
}

void FakePanels::open(const OpenPanelSpec& spec,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
  opened.push_back(spec);
  std::optional<std::vector<std::string>> answer;
  // With no answer queued, the panel delivers an empty optional.
  if (!openAnswers.empty()) {
    answer = openAnswers.front();
    openAnswers.pop_front();
  }
  dispatch->main([done, answer] { done(answer); });
}

void FakePanels::save(const SavePanelSpec& spec,
                      std::function<void(std::optional<std::string>)> done) {
  saved.push_back(spec);
  std::optional<std::string> answer;
  if (!saveAnswers.empty()) {
    answer = saveAnswers.front();
    saveAnswers.pop_front();
  }
  dispatch->main([done, answer] { done(answer); });
}

void FakeLoginItem::registerItem() {
  ++registers;
  // The count rises even when registration is refused; the throw leaves on and rewritten as they
  // were.
  if (refuse) throw std::runtime_error("the login item was refused");
  on = true;
  rewritten = false;
}

void FakeLoginItem::unregisterItem() {
  ++unregisters;
  on = false;
  rewritten = false;
}

void FakeNotifications::post(const std::string& tag, const std::string& title,
                             const std::optional<std::string>& body,
                             std::function<void(std::optional<std::string>)> done) {
  posted.push_back({tag, title, body});
  // Unlike the panels, this answers at once on the caller's thread.
  done(std::nullopt);
}

void FakeNotifications::authorization(std::function<void(NotifyAuthorization)> done) {
  done(state);
}

void FakeNotifications::requestAuthorization(std::function<void(std::optional<std::string>)> done) {
  ++requests;
  // Each request moves the state to afterRequest.
  state = afterRequest;
  done(std::nullopt);
}

FakeDesktop::FakeDesktop(const std::string& defaultsFile) : defaults(defaultsFile) {
  web.dispatch = &dispatch;
  alerts.dispatch = &dispatch;
  panels.dispatch = &dispatch;
}

Platform FakeDesktop::platform(bool withNotifications) {
  // Without notifications the Platform gets a null pointer in their place.
  return Platform{dispatch,
                  app,
                  window,
                  web,
                  menus,
                  statusItem,
                  alerts,
                  panels,
                  workspace,
                  loginItem,
                  secondOpen,
                  defaults,
                  withNotifications ? &notifications : nullptr};
}

}  // namespace merbit::testing
