#include "web_relay.hpp"

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "../web_address.hpp"
#include "exchange.hpp"
#include "input_lines.hpp"
#include "messages.hpp"
#include "request_headers.hpp"
#include "request_line.hpp"
#include "room_queue.hpp"
#include "transfer_pause.hpp"

namespace merbit::key {
namespace {

// Requests in flight at most; past it the relay stops reading input until one finishes, which
// bounds memory whatever the office server writes.
constexpr std::size_t kMaxInFlight = 256;
constexpr std::size_t kReadChunk = 65536;
constexpr int kMapThreshold = 256 * 1024;
// Input is read only while the budget keeps this much free: room for what one read may add to
// the input buffer (a line's room at most doubles), and for one full-size answer beside it, so
// request lines alone never starve the answers.
constexpr std::size_t kInputReserve = kMaxLine + 2 * kReadChunk;

void writeWhole(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // the reader has gone; later lines are dropped the same way
    done += static_cast<std::size_t>(wrote);
  }
}

bool blankLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

class Relay final : public ExchangeSink {
 public:
  explicit Relay(const Spec& spec);
  int run();

  void learnSessionId(std::string value) override { sessionId_ = std::move(value); }
  void deliver(nlohmann::json&& message) override;
  void fail(const std::optional<nlohmann::json>& id, std::string_view message) override;
  void waitForRoom(CURL* handle) override;

 private:
  struct Transfer {
    std::uint64_t order;  // when it started: older transfers come first for room
    std::unique_ptr<Exchange> exchange;
  };

  RequestSettings settings() const;
  void startLine(BudgetedBytes line);
  void start(Exchange::Method method, BudgetedBytes body, std::optional<nlohmann::json> id);
  void collectFinished();
  void end(CURL* handle, CURLcode result);
  void resumeWaiting();
  std::size_t heldByRunning() const;
  void readInput();
  bool wantsInput() const;
  void wait(bool withInput);

  std::string url_;
  bool noProxy_ = false;
  std::string keyHeader_;
  std::string keyValue_;
  std::optional<std::string> sessionId_;
  std::optional<std::string> protocolVersion_;

  // Declared first so that it outlives every buffer charged to it.
  MemoryBudget budget_{kRelayBudget};
  CurlMulti multi_;
  std::unordered_map<CURL*, Transfer> inFlight_;
  std::uint64_t started_ = 0;
  RoomQueue waiting_;
  InputLines input_{kMaxLine, budget_};
  bool inputEnded_ = false;
  bool firstSeen_ = false;         // the first non-blank line has been taken
  CURL* firstExchange_ = nullptr;  // while set, nothing else starts and no input is read
};

Relay::Relay(const Spec& spec) : multi_(curl().multiInit()) {
  url_ = *spec.url;
  // Plain http is allowed for local hosts only; those are reached directly.
  noProxy_ = readWebAddress(url_).writtenScheme == "http";
  keyHeader_ = *spec.header;
  keyValue_ = spec.scheme == "bearer" ? "Bearer " + spec.key : spec.key;
  curl().multiSetopt(multi_.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(kMaxInFlight));
  bindTransferPause();
}

RequestSettings Relay::settings() const {
  return RequestSettings{
      url_, requestHeaders({keyHeader_, keyValue_, sessionId_, protocolVersion_}), noProxy_};
}

void Relay::deliver(nlohmann::json&& message) {
  if (auto version = announcedProtocolVersion(message)) protocolVersion_ = std::move(version);
  const std::string line = messageLine(message);
  if (!line.empty()) writeWhole(STDOUT_FILENO, line);
}

void Relay::fail(const std::optional<nlohmann::json>& id, std::string_view message) {
  if (auto reply = errorReply(id ? &*id : nullptr, message)) deliver(std::move(*reply));
}

void Relay::waitForRoom(CURL* handle) {
  if (const auto it = inFlight_.find(handle); it != inFlight_.end()) {
    waiting_.add(it->second.order, handle, it->second.exchange->roomWanted());
  }
}

void Relay::start(Exchange::Method method, BudgetedBytes body, std::optional<nlohmann::json> id) {
  auto exchange = std::make_unique<Exchange>(*this, budget_, settings(), method, std::move(body),
                                             std::move(id));
  CURL* handle = exchange->handle();
  if (handle == nullptr || curl().multiAddHandle(multi_.get(), handle) != CURLM_OK) {
    exchange->finish(CURLE_FAILED_INIT);
    return;
  }
  if (!firstSeen_) {
    firstSeen_ = true;
    firstExchange_ = handle;
  }
  inFlight_.emplace(handle, Transfer{started_++, std::move(exchange)});
}

void Relay::startLine(BudgetedBytes line) {
  if (blankLine(line.view())) return;
  auto request = readRequestLine(line.view());
  if (!request) {
    firstSeen_ = true;  // the first line was taken (and dropped): later ones overlap
    return;
  }
  start(Exchange::Method::post, std::move(line), std::move(request->id));
}

void Relay::collectFinished() {
  int left = 0;
  while (CURLMsg* msg = curl().multiInfoRead(multi_.get(), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    end(msg->easy_handle, msg->data.result);
  }
}

void Relay::end(CURL* handle, CURLcode result) {
  curl().multiRemoveHandle(multi_.get(), handle);
  const auto it = inFlight_.find(handle);
  if (it == inFlight_.end()) return;
  waiting_.remove(it->second.order);
  it->second.exchange->finish(result);
  inFlight_.erase(it);
  if (handle == firstExchange_) firstExchange_ = nullptr;
}

// Each step resumes or ends a transfer, or waits for the next round: this never spins.
void Relay::resumeWaiting() {
  for (;;) {
    const RoomQueue::Step step = waiting_.next(budget_.available(), heldByRunning());
    switch (step.action) {
      case RoomQueue::Action::none:
      case RoomQueue::Action::wait:
        return;
      case RoomQueue::Action::resume:
        // libcurl hands the held piece over inside this call; it may pause the transfer again.
        if (const CURLcode result = inFlight_.at(step.handle).exchange->resume();
            result != CURLE_OK) {
          end(step.handle, result);
        }
        break;
      case RoomQueue::Action::giveUp:
        inFlight_.at(step.handle).exchange->giveUp();
        end(step.handle, CURLE_OK);
        break;
    }
  }
}

// Room that comes back without anyone giving up: what transfers that are not paused hold is
// freed when they end.
std::size_t Relay::heldByRunning() const {
  std::size_t held = 0;
  for (const auto& [handle, transfer] : inFlight_) {
    if (transfer.exchange->roomWanted() == 0) held += transfer.exchange->charged();
  }
  return held;
}

// Answers waiting for room come before new requests.
bool Relay::wantsInput() const {
  return !inputEnded_ && firstExchange_ == nullptr && inFlight_.size() < kMaxInFlight &&
         input_.empty() && waiting_.empty() && budget_.available() >= kInputReserve;
}

void Relay::readInput() {
  char chunk[kReadChunk];
  const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got <= 0) {
    inputEnded_ = true;
    input_.finish();
    return;
  }
  input_.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
}

void Relay::wait(bool withInput) {
  curl_waitfd stdinWait{STDIN_FILENO, CURL_WAIT_POLLIN, 0};
  int ready = 0;
  curl().multiPoll(multi_.get(), withInput ? &stdinWait : nullptr, withInput ? 1u : 0u, 1000,
                   &ready);
  if (!withInput) return;
  // libcurl reports only POLLIN for extra descriptors; the end of a pipe shows as POLLHUP.
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, 0) > 0 && (input.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
    readInput();
  }
}

int Relay::run() {
  if (!multi_) return 0;
  for (;;) {
    // Start what the input holds, as far as the first-request rule and the cap allow.
    while (!input_.empty() && firstExchange_ == nullptr && inFlight_.size() < kMaxInFlight) {
      startLine(input_.take());
    }
    int running = 0;
    curl().multiPerform(multi_.get(), &running);
    collectFinished();
    resumeWaiting();
    if (inputEnded_ && input_.empty() && inFlight_.empty()) break;
    const bool moreToStart =
        !input_.empty() && firstExchange_ == nullptr && inFlight_.size() < kMaxInFlight;
    if (moreToStart) continue;
    wait(wantsInput());
  }

  if (sessionId_) {
    start(Exchange::Method::remove, BudgetedBytes(budget_, 0), std::nullopt);
    while (!inFlight_.empty()) {
      int running = 0;
      curl().multiPerform(multi_.get(), &running);
      collectFinished();
      if (!inFlight_.empty()) wait(false);
    }
  }
  return 0;
}

}  // namespace

int runHttp(const Spec& spec) {
  // A reader that goes away must not end the relay by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Answer buffers of megabytes come and go; a fixed threshold keeps each of them in its own
  // mapping that goes back to the system when freed, so the process holds what the memory
  // budget counts rather than a heap grown to its high-water mark.
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  // TLS stays whole: no session keys are written out for whoever set this in our environment.
  unsetenv("SSLKEYLOGFILE");
  curl().globalInit(CURL_GLOBAL_DEFAULT);
  int status = 0;
  {
    Relay relay(spec);
    status = relay.run();
  }
  curl().globalCleanup();
  return status;
}

}  // namespace merbit::key
