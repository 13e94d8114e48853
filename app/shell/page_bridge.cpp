// The page bridge as a table: message type, who may send it, the answer.
#include "app/shell/page_bridge.hpp"

#include <string_view>
#include <vector>

#include "app/access/access_table.hpp"
#include "app/shell/access_requests.hpp"
#include "app/shell/keep_running.hpp"
#include "app/shell/office_supervisor.hpp"
#include "app/shell/page_notifications.hpp"
#include "app/shell/picks.hpp"
#include "app/shell/recovery_actions.hpp"
#include "app/util/files.hpp"
#include "app/util/lossy_utf8.hpp"

namespace merbit {
namespace {

// The default reply for a message that is malformed, of unknown type, refused by an office-only
// row or missing a required member. pickFolder also sends it when nothing was picked, so the page
// sees the same shape for no choice and for a bad request.
const nlohmann::json kEmptyReply = {{"path", nullptr}};

// A member of the given JSON type, or null when absent or of another type.
const nlohmann::json* member(const nlohmann::json& body, const char* name,
                             nlohmann::json::value_t type) {
  const auto it = body.find(name);
  // A member that is present but of another type, say "on": "true" as a string, counts as absent,
  // so no handler ever has to convert a value.
  if (it == body.end() || it->type() != type) return nullptr;
  return &*it;
}

const nlohmann::json* boolean(const nlohmann::json& body, const char* name) {
  return member(body, name, nlohmann::json::value_t::boolean);
}

const nlohmann::json* text(const nlohmann::json& body, const char* name) {
  return member(body, name, nlohmann::json::value_t::string);
}

// Copies the text out of the body. A number or any other non-string member gives nullopt, just as
// a missing one does.
std::optional<std::string> optionalText(const nlohmann::json& body, const char* name) {
  const auto* found = text(body, name);
  return found ? std::optional<std::string>(found->get<std::string>()) : std::nullopt;
}

// Who may send a message. The page a hand-over left behind (an old port of
// this app's own office) may only ask for a new office and its setup log.
enum class Sender { handOverPage, officeOrHandOverPage, office };

using Answer = void (*)(const BridgeParts&, const nlohmann::json& body, const Reply&);

// One message type. answer runs only when the sender passes the from rule. When it fails, refusal
// is sent instead, and it has the same shape as that answer's failure reply: a refused
// saveSetupLog still reads {"saved": false}.
struct BridgeRow {
  std::string_view type;
  Sender from;
  nlohmann::json refusal;
  Answer answer;
};

// Replies ok as soon as startOfficeAgain returns, without waiting on any result from it.
void startOffice(const BridgeParts& parts, const nlohmann::json&, const Reply& reply) {
  parts.startOfficeAgain();
  reply({{"ok", true}});
}

// The reply waits for the save callback. A nullopt (nothing saved) answers saved false; otherwise
// only the last path component is sent, never the whole path.
void saveSetupLog(const BridgeParts& parts, const nlohmann::json&, const Reply& reply) {
  parts.recovery.saveSetupLogAndShow([reply](std::optional<std::string> saved) {
    if (!saved) return reply({{"saved", false}});
    // The name is only shown to the person: a byte that is not UTF-8
    // becomes U+FFFD.
    reply({{"saved", true}, {"file", lossyUtf8(lastComponent(*saved))}});
  });
}

// Without a boolean "on", nothing is changed and the empty reply goes back. Otherwise the reply
// carries what keepRunning.set returns for the new value.
void keepRunning(const BridgeParts& parts, const nlohmann::json& body, const Reply& reply) {
  const auto* on = boolean(body, "on");
  if (!on) return reply(kEmptyReply);
  reply({{"loginItem", parts.keepRunning.set(on->get<bool>())}});
}

// A missing or non-boolean "ask" means false, so only the current state is read and no permission
// request is made. A nullopt state maps to the empty reply.
void notifyPermission(const BridgeParts& parts, const nlohmann::json& body, const Reply& reply) {
  const auto* ask = boolean(body, "ask");
  parts.notifications.permission(ask && ask->get<bool>(),
                                 [reply](std::optional<std::string> state) {
                                   reply(state ? nlohmann::json{{"state", *state}} : kEmptyReply);
                                 });
}

// A missing "on" only reads the stored switch; a boolean one stores it first. Either way the reply
// is the switch as it is stored now.
void notifySwitch(const BridgeParts& parts, const nlohmann::json& body, const Reply& reply) {
  const auto* on = boolean(body, "on");
  reply({{"on",
          parts.notifications.switchOn(on ? std::optional<bool>(on->get<bool>()) : std::nullopt)}});
}

// title and tag are required strings, while body may be absent. Without title or tag the empty
// reply goes back and nothing is posted.
void notify(const BridgeParts& parts, const nlohmann::json& body, const Reply& reply) {
  const auto title = optionalText(body, "title");
  const auto tag = optionalText(body, "tag");
  if (!title || !tag) return reply(kEmptyReply);
  parts.notifications.post(*title, optionalText(body, "body"), *tag, [reply](bool ok) {
    reply({{"ok", ok}});
  });
}

// name and text must both be strings. The returned file name is made valid UTF-8 before it is
// sent.
void saveLook(const BridgeParts& parts, const nlohmann::json& body, const Reply& reply) {
  const auto name = optionalText(body, "name");
  const auto look = optionalText(body, "text");
  if (!name || !look) return reply(kEmptyReply);
  parts.picks.saveLook(*name, *look, [reply](std::optional<std::string> file) {
    if (!file) return reply({{"saved", false}});
    reply({{"saved", true}, {"file", lossyUtf8(*file)}});
  });
}

void pickPaths(const BridgeParts& parts, const nlohmann::json&, const Reply& reply) {
  parts.picks.pickPaths([reply](nlohmann::json picks, nlohmann::json refused) {
    reply({{"picks", std::move(picks)}, {"refused", std::move(refused)}});
  });
}

// Only the exact string "downloads" starts the panel in the downloads folder; a missing or
// different start does not. The callback gives one of three answers: a path, a refused place with
// path null, or neither, which is the empty reply.
void pickFolder(const BridgeParts& parts, const nlohmann::json& body, const Reply& reply) {
  const auto* start = text(body, "start");
  parts.picks.pickFolder(
      start && *start == "downloads",
      [reply](std::optional<std::string> path, std::optional<std::string> refused) {
        if (path) return reply({{"path", *path}});
        if (refused) return reply({{"path", nullptr}, {"refused", *refused}});
        reply(kEmptyReply);
      });
}

// Each of the four macAccess rows hands the reply to AccessRequests, which sends it itself.
void macAccess(const BridgeParts& parts, const nlohmann::json& body, const Reply& reply) {
  parts.access.check(body, reply);
}

void macAccessKept(const BridgeParts& parts, const nlohmann::json&, const Reply& reply) {
  parts.access.kept(reply);
}

void macAccessNoted(const BridgeParts& parts, const nlohmann::json&, const Reply& reply) {
  parts.access.noted(reply);
}

void macAccessRows(const BridgeParts& parts, const nlohmann::json&, const Reply& reply) {
  parts.access.rows(reply);
}

void openPrivacySettings(const BridgeParts&, const nlohmann::json&, const Reply& reply) {
  // The qualifier reaches the namespace-level function; the local function of the same name would
  // otherwise hide it.
  reply({{"ok", merbit::openPrivacySettings()}});
}

// The table is built once, on the first call. The first row whose type matches wins, and each type
// appears once. startOffice is the only row open to the hand-over page alone.
const std::vector<BridgeRow>& bridgeRows() {
  static const std::vector<BridgeRow> rows{
      {"startOffice", Sender::handOverPage, {{"ok", false}}, startOffice},
      {"saveSetupLog", Sender::officeOrHandOverPage, {{"saved", false}}, saveSetupLog},
      {"keepRunning", Sender::office, kEmptyReply, keepRunning},
      {"notifyPermission", Sender::office, kEmptyReply, notifyPermission},
      {"notifySwitch", Sender::office, kEmptyReply, notifySwitch},
      {"notify", Sender::office, kEmptyReply, notify},
      {"saveLook", Sender::office, kEmptyReply, saveLook},
      {"pickPaths", Sender::office, kEmptyReply, pickPaths},
      {"pickFolder", Sender::office, kEmptyReply, pickFolder},
      {"macAccess", Sender::office, kEmptyReply, macAccess},
      {"macAccessKept", Sender::office, kEmptyReply, macAccessKept},
      {"macAccessNoted", Sender::office, kEmptyReply, macAccessNoted},
      {"macAccessRows", Sender::office, kEmptyReply, macAccessRows},
      {"openPrivacySettings", Sender::office, kEmptyReply, openPrivacySettings},
  };
  return rows;
}

bool mayAsk(Sender from, const OfficeSupervisor& office, const std::string& sender) {
  switch (from) {
    case Sender::handOverPage:
      return office.isHandOverPage(sender);
    case Sender::officeOrHandOverPage:
      return office.isOffice(sender) || office.isHandOverPage(sender);
    case Sender::office:
      return office.isOffice(sender);
  }
  // Reached only for a value outside the enum.
  return false;
}

}  // namespace

void answerBridgeMessage(const BridgeMessage& message, const BridgeParts& parts,
                         const Reply& reply) {
  // Only the window's own top page speaks to the app; frames never do.
  if (!message.mainFrame || !message.senderUrl || !message.body.is_object()) {
    return reply(kEmptyReply);
  }
  // type must be a string member; a numeric or missing type is answered like an unknown one.
  const auto type = optionalText(message.body, "type");
  if (!type) return reply(kEmptyReply);
  for (const auto& row : bridgeRows()) {
    if (row.type != *type) continue;
    // The sender is checked only after the type matched. So an unknown type from any sender gets
    // the empty reply, not a refusal.
    if (!mayAsk(row.from, parts.office, *message.senderUrl)) return reply(row.refusal);
    // Every path either calls reply once or hands it to exactly one handler, which keeps the
    // one-reply rule.
    return row.answer(parts, message.body, reply);
  }
  // No row matched; the unknown type still gets its single reply.
  reply(kEmptyReply);
}

}  // namespace merbit
