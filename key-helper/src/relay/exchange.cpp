/*
 * Runs one HTTP request to the connector on a libcurl easy handle and turns its answer into
 * messages, or into one error reply, for the sink. The constructor sets the handle's options and
 * callbacks with this object as their data. onHeader gathers the session id and content type until
 * a final status ends the head, and headEnded then picks how the body is read. onBody sends bytes
 * to a bounded JSON buffer or to the event-stream reader, pausing the transfer when the memory
 * budget lacks room until resume() or giveUp(). finish() runs once the transfer ends and reports
 * what remains, while reported_ and answered_ keep failOnce from writing a second reply.
 */
#include "exchange.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "messages.hpp"
#include "response_headers.hpp"
#include "transfer_pause.hpp"

namespace merbit::key {
namespace {

constexpr long kIdleSeconds = 60;
constexpr std::string_view kOverBudget = "the relay has no memory left for this answer";
constexpr std::string_view kStreamWithoutAnswer =
    "the connector ended its event stream without an answer";

}  // namespace

Exchange::Exchange(ExchangeSink& sink, MemoryBudget& budget, const RequestSettings& settings,
                   Method method, BudgetedBytes body, std::optional<nlohmann::json> id)
    : sink_(sink),
      method_(method),
      body_(std::move(body)),
      id_(std::move(id)),
      easy_(curl().easyInit()),
      json_(budget, kMaxLine),
      events_(kMaxLine, budget, [this](nlohmann::json&& message) { deliver(std::move(message)); }) {
  CURL* easy = easy_.get();
  if (easy == nullptr) return;  // finish() then reports the request as unreachable
  curl_slist* list = nullptr;
  for (const auto& header : settings.headers) list = curl().slistAppend(list, header.c_str());
  // No "Expect: 100-continue" round trip before larger bodies.
  list = curl().slistAppend(list, "Expect:");
  // headers_ owns the list: CURLOPT_HTTPHEADER only stores the pointer, so the list has to outlive
  // the transfer.
  headers_.reset(list);

  curl().easySetopt(easy, CURLOPT_URL, settings.url.c_str());
  // Only http and https URLs are taken and redirects are not followed, so the request goes only to
  // the configured URL.
  curl().easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easySetopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The peer's certificate is verified and the host name must match it.
  curl().easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl().easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl().easySetopt(easy, CURLOPT_CONNECTTIMEOUT, kIdleSeconds);
  // A request times out when nothing has moved for 60 s; a long answer that keeps streaming
  // is not cut off.
  curl().easySetopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl().easySetopt(easy, CURLOPT_LOW_SPEED_TIME, kIdleSeconds);
  // "*" turns off every proxy, including ones named in environment variables.
  if (settings.noProxy) curl().easySetopt(easy, CURLOPT_NOPROXY, "*");
  curl().easySetopt(easy, CURLOPT_HTTPHEADER, headers_.get());
  if (method == Method::post) {
    curl().easySetopt(easy, CURLOPT_POST, 1L);
    // POSTFIELDS keeps a pointer without copying, so body_ must stay unchanged until the transfer
    // ends; the explicit size means libcurl does not measure the body with strlen.
    curl().easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl().easySetopt(easy, CURLOPT_POSTFIELDS, body_.data());
  } else {
    // The closing request is a DELETE and sends no body.
    curl().easySetopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
  }
  // Both callbacks get this object back as their last argument; CURLOPT_PRIVATE lets code holding
  // only the handle find this Exchange again.
  curl().easySetopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl().easySetopt(easy, CURLOPT_HEADERDATA, this);
  curl().easySetopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
  curl().easySetopt(easy, CURLOPT_WRITEDATA, this);
  curl().easySetopt(easy, CURLOPT_PRIVATE, this);
}

std::size_t Exchange::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  static_cast<Exchange*>(self)->headerLine(std::string_view(data, size * count));
  // Taking the full size keeps the transfer going; any other count would make libcurl abort it.
  return size * count;
}

std::size_t Exchange::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  switch (static_cast<Exchange*>(self)->bodyBytes(std::string_view(data, size * count))) {
    case Taken::all:
      return size * count;
    case Taken::pause:
      // libcurl keeps these bytes and hands them over again when the transfer is resumed.
      return CURL_WRITEFUNC_PAUSE;
    case Taken::abandon:
      break;
  }
  return 0;  // makes libcurl abandon the transfer
}

void Exchange::headerLine(std::string_view line) {
  if (headDone_) return;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new response head (after an interim 1xx one): start over.
    sessionId_.reset();
    contentType_.clear();
    return;
  }
  // A later header with the same name overwrites what an earlier one set.
  if (const auto value = headerValue(line, "Mcp-Session-Id")) {
    sessionId_ = acceptedSessionId(*value);
  } else if (const auto type = headerValue(line, "Content-Type")) {
    contentType_ = std::string(*type);
  } else if (endsHead(line)) {
    long status = 0;
    curl().easyGetinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) headEnded();
  }
}

void Exchange::headEnded() {
  headDone_ = true;
  long status = 0;
  curl().easyGetinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  if (sessionId_) sink_.learnSessionId(*sessionId_);
  // A POST answered 202 or 204 that still sends body bytes has its transfer abandoned; reported_
  // keeps finish silent about that.
  if (method_ == Method::remove || status == 202 || status == 204) {
    mode_ = Body::ignore;
    reported_ = true;
    return;
  }
  // Any other status outside 2xx gets one error reply, e.g. "the connector answered HTTP 404", and
  // its body is refused.
  if (status < 200 || status > 299) {
    failOnce("the connector answered HTTP " + std::to_string(status));
    mode_ = Body::refuse;
    return;
  }
  // The type is compared without case, so "Text/Event-Stream; charset=utf-8" picks the event
  // reader; any other type, or none at all, reads the body as JSON.
  std::string lower = contentType_;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  mode_ = lower.starts_with("text/event-stream") ? Body::events : Body::json;
}

Exchange::Taken Exchange::bodyBytes(std::string_view bytes) {
  switch (mode_) {
    // Body bytes before a final head, or after a refusal, abort the transfer.
    case Body::undecided:
    case Body::refuse:
      return Taken::abandon;
    case Body::ignore:
      // The closing request's answer is read and dropped.
      return method_ == Method::remove ? Taken::all : Taken::abandon;
    case Body::events:
      // A reader that cannot get room has read none of the bytes, so pausing lets libcurl hand the
      // same bytes over again.
      if (events_.feed(bytes)) return Taken::all;
      return pauseForRoom(events_.roomWanted(bytes.size()));
    case Body::json:
      // The check comes before the append: a body of exactly kMaxLine bytes fits, and one byte
      // more ends the transfer with an error reply.
      if (json_.size() + bytes.size() > kMaxLine) {
        failOnce("the answer is too long");
        json_.clear();
        mode_ = Body::refuse;
        return Taken::abandon;
      }
      if (json_.append(bytes)) return Taken::all;
      return pauseForRoom(json_.roomWanted(json_.size() + bytes.size()));
  }
  return Taken::abandon;
}

Exchange::Taken Exchange::pauseForRoom(std::size_t room) {
  // At least 1, so a paused exchange never reports 0, which means not paused.
  roomWanted_ = std::max<std::size_t>(room, 1);
  sink_.waitForRoom(easy_.get());
  return Taken::pause;
}

std::size_t Exchange::charged() const {
  return body_.charged() + json_.charged() + events_.charged();
}

CURLcode Exchange::resume() {
  // Cleared first because continuing may run onBody again, which can pause once more and set a new
  // need.
  roomWanted_ = 0;
  return continueTransfer(easy_.get());
}

void Exchange::giveUp() {
  roomWanted_ = 0;
  // reported_ is set even when failOnce wrote nothing because the answer was already written, so
  // that finish adds nothing; clearing json_ gives its room back to the budget at once.
  failOnce(kOverBudget);
  reported_ = true;
  mode_ = Body::refuse;
  json_.clear();
}

void Exchange::failOnce(std::string_view message) {
  // A request whose response was written has had its one reply.
  if (reported_ || answered_) return;
  reported_ = true;
  sink_.fail(id_, message);
}

void Exchange::deliver(nlohmann::json&& message) {
  // Only a response carrying this request's id marks it answered; notifications and other
  // responses are passed on without doing so.
  if (id_ && answers(message, *id_)) answered_ = true;
  sink_.deliver(std::move(message));
}

void Exchange::finish(CURLcode result) {
  // An ignored body, an error status or giveUp has already settled what this request reports.
  if (reported_) return;
  if (easy_ == nullptr || result != CURLE_OK) {
    failOnce("the connector could not be reached");
    return;
  }
  if (!headDone_) {
    failOnce("no answer");
    return;
  }
  if (mode_ == Body::events) {
    // A stream that ended without the response would leave its caller waiting for ever.
    if (!answered_) failOnce(kStreamWithoutAnswer);
    reported_ = true;
    return;
  }
  reported_ = true;
  // A 2xx JSON answer with an empty body gets no reply at all.
  if (mode_ != Body::json || json_.empty()) return;
  auto message = parseMessage(json_.view());
  json_.clear();
  if (!message) {
    // reported_ was set just above only to mark the body handled; it is cleared so failOnce writes
    // the not-JSON reply.
    reported_ = false;
    failOnce("the connector answered something that is not JSON");
    return;
  }
  // A batch is split, and each element goes to the sink as a message of its own.
  if (message->is_array()) {
    for (auto& element : *message) sink_.deliver(std::move(element));
  } else {
    sink_.deliver(std::move(*message));
  }
}

}  // namespace merbit::key
