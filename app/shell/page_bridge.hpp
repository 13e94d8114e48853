#pragma once
// The page bridge: which messages the page may send, who may send each, and
// the part of the app that answers it.
#include <functional>

#include "app/shell/bridge_message.hpp"

namespace merbit {

class OfficeSupervisor;
class KeepRunning;
class Picks;
class PageNotifications;
class RecoveryActions;
class AccessRequests;

// Everything the bridge's messages reach.
struct BridgeParts {
  OfficeSupervisor& office;
  KeepRunning& keepRunning;
  Picks& picks;
  PageNotifications& notifications;
  RecoveryActions& recovery;
  AccessRequests& access;
  // Starts a new office for the page a hand-over left behind.
  std::function<void()> startOfficeAgain;
};

// Answers one message; every message gets exactly one reply, and a sender
// that may not ask gets the row's refusal.
void answerBridgeMessage(const BridgeMessage& message, const BridgeParts& parts,
                         const Reply& reply);

}  // namespace merbit
