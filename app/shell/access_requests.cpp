// The bridge's requests about what the app may read.
#include "app/shell/access_requests.hpp"

#include "app/access/access_queue.hpp"
#include "app/access/access_table.hpp"
#include "app/shell/hops.hpp"
#include "app/util/build_id.hpp"
#include "app/util/server_log.hpp"

namespace merbit {
namespace {

// The kept view goes to the page as an object with the keys words, before and afterUpdate.
nlohmann::json viewJson(const KeptView& view) {
  return {{"words", view.words}, {"before", view.before}, {"afterUpdate", view.afterUpdate}};
}

}  // namespace

AccessRequests::AccessRequests(const ProcessValues& values, Platform platform)
    : values_(values), platform_(platform) {}

void AccessRequests::log(const std::string& text) const {
  appendLog(values_.logPath, text);
}

// Loads the kept answers, adds this row's word for the current build id and ad-hoc flag, then
// saves. A failure is only logged, so the caller's reply still goes out.
void AccessRequests::keepAnswer(const std::string& row, const std::string& word) {
  try {
    saveAccessKept(
        keepWord(loadAccessKept(platform_.defaults), row, word, appBuildId(), appIsAdHoc()),
        platform_.defaults);
  } catch (const std::exception& error) {
    log(std::string("[merbit] the access answer was not kept: ") + error.what());
  }
}

void AccessRequests::check(const nlohmann::json& body, const Reply& reply) {
  const auto row = body.find("row");
  // A body without a string "row" is answered with null and nothing is probed.
  if (row == body.end() || !row->is_string()) return reply(nullptr);
  // The queued job holds this object only weakly. If the object is gone by the time the job runs,
  // no reply is ever sent.
  std::weak_ptr<AccessRequests> weak = weak_from_this();
  accessQueue().async([weak, reply, key = row->get<std::string>()] {
    auto self = weak.lock();
    if (!self) return;
    // The home is copied out so the probe does not read through self while it runs.
    const std::string home = self->values_.userHome;
    const auto answer = macAccessReply(
        key, [&](AccessRow r) { return probeRow(r, home); }, self->values_.logPath);
    // The answer is handled back on the main thread. It is kept only when it has both "row" and
    // "result", and the whole answer is sent as the reply either way.
    onMain(self->platform_.dispatch, weak, [reply, answer](AccessRequests& again) {
      if (!answer) return reply(nullptr);
      const auto keptRow = answer->find("row");
      const auto result = answer->find("result");
      if (keptRow != answer->end() && result != answer->end()) {
        again.keepAnswer(keptRow->second, result->second);
      }
      reply(nlohmann::json(*answer));
    });
  });
}

void AccessRequests::kept(const Reply& reply) {
  reply(viewJson(keptView(loadAccessKept(platform_.defaults), appBuildId(), appIsAdHoc())));
}

void AccessRequests::noted(const Reply& reply) {
  try {
    auto kept = loadAccessKept(platform_.defaults);
    // Marks the current build as noted. The reply is {"ok": true} even when saving failed.
    kept.noted = appBuildId();
    saveAccessKept(kept, platform_.defaults);
  } catch (const std::exception& error) {
    log(std::string("[merbit] the access note was not kept: ") + error.what());
  }
  reply({{"ok", true}});
}

void AccessRequests::rows(const Reply& reply) {
  std::weak_ptr<AccessRequests> weak = weak_from_this();
  accessQueue().async([weak, reply] {
    auto self = weak.lock();
    if (!self) return;
    // The rows are gathered on the access queue and sent as the reply on the main thread.
    const auto rows = macAccessRows();
    self->platform_.dispatch.main([reply, rows] { reply(rows); });
  });
}

}  // namespace merbit
