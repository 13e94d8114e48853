// The page bridge: who may ask what, and the shape of every reply.
#include "app/server/office_server.hpp"
#include "app/shell/app_ui.hpp"
#include "app/util/files.hpp"
#include "app/util/lossy_utf8.hpp"
#include "app/util/user_defaults.hpp"

namespace merbit {
namespace {

// The fallback reply for refused, malformed or unhandled messages.
const nlohmann::json kEmptyReply = {{"path", nullptr}};

// A member of the given JSON type, or null when absent or of another type.
const nlohmann::json* member(const nlohmann::json& body, const char* name,
                             nlohmann::json::value_t type) {
  const auto it = body.find(name);
  if (it == body.end() || it->type() != type) return nullptr;
  return &*it;
}

const nlohmann::json* boolean(const nlohmann::json& body, const char* name) {
  return member(body, name, nlohmann::json::value_t::boolean);
}

const nlohmann::json* text(const nlohmann::json& body, const char* name) {
  return member(body, name, nlohmann::json::value_t::string);
}

}  // namespace

void AppUI::receive(const BridgeMessage& message, Reply reply) {
  // Subframes, messages without a sender URL and non-object bodies get the fallback before the
  // type is read.
  if (!message.mainFrame || !message.senderUrl || !message.body.is_object()) {
    return reply(kEmptyReply);
  }
  const std::string& sender = *message.senderUrl;
  const nlohmann::json& body = message.body;
  const auto* typeValue = text(body, "type");
  // A missing or non-string type becomes empty and ends in the fallback reply.
  const std::string type = typeValue ? typeValue->get<std::string>() : std::string();

  if (type == "startOffice") {
    // Only the hand-over page may start the office again.
    if (!isHandOverPage(sender)) return reply({{"ok", false}});
    startOfficeAgain();
    return reply({{"ok", true}});
  }
  if (type == "saveSetupLog") {
    // The setup log is the one request that both the office and the hand-over page may make.
    if (!isOffice(sender) && !isHandOverPage(sender)) return reply({{"saved", false}});
    return saveSetupLogAndShow([reply](std::optional<std::string> saved) {
      if (!saved) return reply({{"saved", false}});
      // The name is only shown to the person: a byte that is not UTF-8
      // becomes U+FFFD.
      reply({{"saved", true}, {"file", lossyUtf8(lastComponent(*saved))}});
    });
  }
  // Every type below is served to the office page only.
  if (!isOffice(sender)) return reply(kEmptyReply);

  if (type == "keepRunning") {
    const auto* on = boolean(body, "on");
    // A missing or non-boolean on is refused, not read as false.
    if (!on) return reply(kEmptyReply);
    return reply({{"loginItem", setKeepRunning(on->get<bool>())}});
  }
  if (type == "notifyPermission") {
    const auto* ask = boolean(body, "ask");
    // A missing or non-boolean ask counts as false; a state of nullopt becomes the fallback reply.
    return notifyPermission(ask && ask->get<bool>(), [reply](std::optional<std::string> state) {
      reply(state ? nlohmann::json{{"state", *state}} : kEmptyReply);
    });
  }
  if (type == "notifySwitch") {
    const auto& defaults = platform_.defaults;
    const std::string& key = values_.notifySwitchKey;
    // Without a boolean on, the message only reads the switch.
    if (const auto* on = boolean(body, "on")) {
      try {
        defaults.update([&](nlohmann::json& stored) { stored[key] = *on; });
      } catch (const std::exception& error) {
        log(std::string("[merbit] the notification switch was not saved: ") + error.what());
      }
    }
    // The reply reports what defaults hold, so after a failed save it still shows the old value;
    // an absent or non-boolean value reads as off.
    const auto stored = defaults.value(key);
    return reply({{"on", stored.is_boolean() && stored.get<bool>()}});
  }
  if (type == "notify") {
    const auto* title = text(body, "title");
    const auto* tag = text(body, "tag");
    // Title and tag must be strings; a missing or non-string body is passed as nullopt.
    if (!title || !tag) return reply(kEmptyReply);
    const auto* bodyText = text(body, "body");
    return postNotification(
        title->get<std::string>(),
        bodyText ? std::optional<std::string>(bodyText->get<std::string>()) : std::nullopt,
        tag->get<std::string>(), [reply](bool ok) {
          reply({{"ok", ok}});
        });
  }
  if (type == "saveLook") {
    const auto* name = text(body, "name");
    const auto* look = text(body, "text");
    if (!name || !look) return reply(kEmptyReply);
    return saveLook(name->get<std::string>(), look->get<std::string>(),
                    [reply](std::optional<std::string> file) {
                      if (!file) return reply({{"saved", false}});
                      // The saved file's name goes through lossyUtf8 like the setup log's.
                      reply({{"saved", true}, {"file", lossyUtf8(*file)}});
                    });
  }
  if (type == "pickPaths") {
    return pickPaths([reply](nlohmann::json picks, nlohmann::json refused) {
      reply({{"picks", std::move(picks)}, {"refused", std::move(refused)}});
    });
  }
  if (type == "pickFolder") {
    const auto* start = text(body, "start");
    // Starts in downloads only when start is exactly "downloads".
    return pickFolder(start && *start == "downloads",
                      [reply](std::optional<std::string> path, std::optional<std::string> refused) {
                        // A picked path wins; a refusal sends a null path with its reason; neither
                        // gives the fallback.
                        if (path) return reply({{"path", *path}});
                        if (refused) return reply({{"path", nullptr}, {"refused", *refused}});
                        reply(kEmptyReply);
                      });
  }
  // Access requests are tried last; whatever serveAccess does not claim gets the fallback.
  if (serveAccess(type, body, reply)) return;
  reply(kEmptyReply);
}

}  // namespace merbit
