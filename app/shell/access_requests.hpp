#pragma once
// The page's questions about what the app may read: checks run one at a
// time on the access queue and answer on the main thread; the answers the
// person gave are kept per build of the app.
#include <memory>
#include <string>

#include "app/platform/platform.hpp"
#include "app/shell/bridge_message.hpp"
#include "app/util/process_values.hpp"

namespace merbit {

class AccessRequests : public std::enable_shared_from_this<AccessRequests> {
 public:
  AccessRequests(const ProcessValues& values, Platform platform);

  // Probes one row of the access table and keeps its answer.
  void check(const nlohmann::json& body, const Reply& reply);
  void kept(const Reply& reply);
  void noted(const Reply& reply);
  void rows(const Reply& reply);

 private:
  void keepAnswer(const std::string& row, const std::string& word);
  void log(const std::string& text) const;

  const ProcessValues& values_;
  Platform platform_;
};

}  // namespace merbit
