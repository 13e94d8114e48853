// The bridge's requests about what the app may read. Checks run one at a
// time on the access queue and reply on the main thread.
#include "app/access/access_queue.hpp"
#include "app/access/access_table.hpp"
#include "app/shell/app_ui.hpp"
#include "app/util/build_id.hpp"

namespace merbit {
namespace {

nlohmann::json viewJson(const KeptView& view) {
  return {{"words", view.words}, {"before", view.before}, {"afterUpdate", view.afterUpdate}};
}

}  // namespace

// Loads the kept answers, records word for row under this build's id and ad-hoc flag, and saves
// them; a failure is only logged.
void AppUI::keepAccessWord(const std::string& row, const std::string& word) {
  try {
    saveAccessKept(
        keepWord(loadAccessKept(platform_.defaults), row, word, appBuildId(), appIsAdHoc()),
        platform_.defaults);
  } catch (const std::exception& error) {
    log(std::string("[merbit] the access answer was not kept: ") + error.what());
  }
}

// Returns false for types it does not handle, so receive can send its empty reply.
bool AppUI::serveAccess(const std::string& type, const nlohmann::json& body, const Reply& reply) {
  std::weak_ptr<AppUI> weak = weak_from_this();
  if (type == "macAccess") {
    const auto row = body.find("row");
    // A missing or non-string row gets null at once, without queueing.
    if (row == body.end() || !row->is_string()) {
      reply(nullptr);
      return true;
    }
    // Only a weak reference crosses the queue: if AppUI is gone, the work ends without a reply.
    accessQueue().async([weak, reply, key = row->get<std::string>()] {
      auto self = weak.lock();
      if (!self) return;
      // home is copied before the probe, whose lambda captures it by reference.
      const std::string home = self->values_.userHome;
      const auto answer = macAccessReply(
          key, [&](AccessRow r) { return probeRow(r, home); }, self->values_.logPath);
      self->platform_.dispatch.main([weak, reply, answer] {
        auto again = weak.lock();
        if (!again) return;
        // A null answer is relayed as null and nothing is kept.
        if (!answer) return reply(nullptr);
        const auto keptRow = answer->find("row");
        const auto result = answer->find("result");
        // Only an answer holding both row and result is kept, before the reply goes out.
        if (keptRow != answer->end() && result != answer->end()) {
          again->keepAccessWord(keptRow->second, result->second);
        }
        reply(nlohmann::json(*answer));
      });
    });
    return true;
  }
  if (type == "macAccessKept") {
    reply(viewJson(keptView(loadAccessKept(platform_.defaults), appBuildId(), appIsAdHoc())));
    return true;
  }
  if (type == "macAccessNoted") {
    try {
      auto kept = loadAccessKept(platform_.defaults);
      // Stamps the kept answers with this build's id; the reply is ok even if saving failed.
      kept.noted = appBuildId();
      saveAccessKept(kept, platform_.defaults);
    } catch (const std::exception& error) {
      log(std::string("[merbit] the access note was not kept: ") + error.what());
    }
    reply({{"ok", true}});
    return true;
  }
  if (type == "macAccessRows") {
    accessQueue().async([weak, reply] {
      auto self = weak.lock();
      if (!self) return;
      const auto rows = macAccessRows();
      self->platform_.dispatch.main([reply, rows] { reply(rows); });
    });
    return true;
  }
  if (type == "openPrivacySettings") {
    reply({{"ok", openPrivacySettings()}});
    return true;
  }
  return false;
}

}  // namespace merbit
