#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/curl_library.hpp"
#include "event_stream.hpp"
#include "memory_budget.hpp"

namespace merbit::key {

// What an exchange hands back to the relay that owns it. All calls happen on the relay's one
// thread, inside libcurl's callbacks or when a transfer ends.
class ExchangeSink {
 public:
  virtual ~ExchangeSink() = default;
  // A session id header that may be sent back came with a response of any status.
  virtual void learnSessionId(std::string value) = 0;
  // A message the connector sent: learn from it, then write it as a line.
  virtual void deliver(nlohmann::json&& message) = 0;
  virtual void fail(const std::optional<nlohmann::json>& id, std::string_view message) = 0;
  // The transfer has paused because the budget cannot give its answer room (roomWanted()
  // says how much); it waits until resume() or giveUp().
  virtual void waitForRoom(CURL* handle) = 0;
};

struct RequestSettings {
  std::string url;
  std::vector<std::string> headers;
  bool noProxy = false;  // plain-http local connectors never go through a proxy
};

// One HTTP request to the connector and the reading of its answer.
class Exchange {
 public:
  enum class Method { post, remove };

  // `body` is the input line as read; `id` that of the request it carries, if any. The
  // answer's buffers take their room from `budget`.
  Exchange(ExchangeSink& sink, MemoryBudget& budget, const RequestSettings& settings, Method method,
           BudgetedBytes body, std::optional<nlohmann::json> id);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  CURL* handle() const { return easy_.get(); }
  // The transfer has ended with `result`: report what is still to report.
  void finish(CURLcode result);

  // Budget room held for the request and its answer.
  std::size_t charged() const;
  // While paused for room: what the budget must have free for the answer to go on; else 0.
  std::size_t roomWanted() const { return roomWanted_; }
  // Lets a paused transfer go on: libcurl hands the bytes it holds over at once, so this may
  // deliver messages, or pause again. Call it outside libcurl's callbacks.
  CURLcode resume();
  // A paused transfer will get no room: the request gets the error reply for that (unless its
  // answer was written already); the caller then ends the transfer.
  void giveUp();

 private:
  enum class Body { undecided, ignore, refuse, json, events };
  enum class Taken { all, pause, abandon };

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  void headerLine(std::string_view line);
  void headEnded();
  Taken bodyBytes(std::string_view bytes);
  Taken pauseForRoom(std::size_t room);
  void failOnce(std::string_view message);
  void deliver(nlohmann::json&& message);

  ExchangeSink& sink_;
  Method method_;
  BudgetedBytes body_;
  std::optional<nlohmann::json> id_;
  CurlEasy easy_;
  CurlList headers_;

  bool headDone_ = false;
  bool reported_ = false;  // an error reply was written or the answer needs no more handling
  std::optional<std::string> sessionId_;
  std::string contentType_;
  Body mode_ = Body::undecided;
  BudgetedBytes json_;
  EventStreamReader events_;
  bool answered_ = false;  // the response to the request has been written
  std::size_t roomWanted_ = 0;
};

}  // namespace merbit::key
