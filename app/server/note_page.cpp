/*
 * Builds the HTML note the app shows in place of the office while it starts, updates or fails.
 * NoteText picks the sentence for its kind in English or Turkish. noteContext decides the
 * language, from setup.json first and then the environment, and whether setup has finished.
 * notePage joins the head, that sentence, escaped details and the merbit: action links.
 */
#include "app/server/note_page.hpp"

#include <vector>

#include "app/util/files.hpp"
#include "app/util/json_text.hpp"
#include "app/util/preferred_languages.hpp"
#include "app/util/setup_state.hpp"

namespace merbit {
namespace {

using Kind = NoteText::Kind;

// It opens by closing the lang attribute that notePage leaves open, so it must follow the language
// code directly.
constexpr std::string_view kHead =
    "\"><head><meta charset=\"utf-8\"><style>\n"
    "body { margin: 0; height: 100vh; display: grid; place-items: center; background: #f8ece0;\n"
    "  color: #3a3230; font: 16px ui-rounded, system-ui, -apple-system, sans-serif; }\n"
    "main { max-width: 420px; padding: 24px; text-align: center; }\n"
    "a { color: #3a3230; font-weight: 700; }\n"
    ".small { font-size: 14px; margin-top: -8px; }\n"
    ".detail { font-size: 14px; overflow-wrap: anywhere; }\n"
    "</style></head><body><main><p>";

struct Words {
  // The link labels and the hint under the save link, one set per language.
  std::string_view tryAgain, showLog, startFresh, saveLog, hint;
};
constexpr Words kEnglish{"Try again", "Show the log", "Start fresh", "Save the setup log",
                         "Send this file to the person who gave you Merbit."};
constexpr Words kTurkish{"Tekrar dene", "Kaydı göster", "Baştan başla", "Kurulum kaydını kaydet",
                         "Bu dosyayı sana Merbit'i veren kişiye gönder."};

// Target and word go in unescaped; notePage passes only fixed targets and the constant Words.
std::string link(std::string_view target, std::string_view word) {
  return "<p><a href=\"merbit:" + std::string(target) + "\">" + std::string(word) + "</a></p>";
}

}  // namespace

std::string NoteText::text(bool tr) const {
  switch (kind) {
    case Kind::starting:
      return tr ? "Ofisi açıyorum…" : "Starting the office…";
    case Kind::updating:
      return tr ? "Ofisini güncelliyorum. Büyük klasörlerde birkaç dakika sürebilir."
                : "Updating your office. With big folders this can take a few minutes.";
    case Kind::stopped:
      return tr ? "Ofis durdu. Nedeni kayıtta yazıyor."
                : "The office stopped. The log has the reason.";
    case Kind::noAnswer:
      return tr ? "Ofis henüz yanıt vermedi. Yanıt verince burada kendiliğinden açılır. Kayıtta "
                  "daha "
                  "fazlası var."
                : "The office has not answered yet. It opens here by itself when it does. The log "
                  "has more.";
    case Kind::notStarted:
      return tr ? "Ofis başlayamadı. Kayıtta daha fazlası var."
                : "The office could not start. The log has more.";
    case Kind::badPort:
      return tr ? "company.json ofis için kullanılamayan bir port yazıyor. Port, 1024 ile 65535 "
                  "arasında bir tam sayıdır."
                : "company.json names a port the office cannot use. A port is a whole number from "
                  "1024 to 65535.";
    case Kind::updateFailed:
      return tr ? "Ofisin güncellemesi bitmedi. Kayıtların olduğu yerde duruyor."
                : "The office update did not finish. Your records stay where they were.";
    case Kind::portTaken:
      // Only this kind puts a value, the port number, into the sentence.
      return tr ? "Ofisin portunu (" + std::to_string(port) +
                      ") başka bir program kullanıyor. O programı durdur, sonra tekrar dene."
                : "Another program holds the office's port (" + std::to_string(port) +
                      "). Stop that program, then try again.";
  }
  // Reached only for a kind outside the listed cases, which gives an empty sentence.
  return {};
}

std::optional<std::string> NoteText::detail() const {
  // Only a failed update with a non-empty reason has a detail.
  if (kind == Kind::updateFailed && !reason.empty()) return reason;
  return std::nullopt;
}

bool speaksTurkish(const std::string& home, const Environment& env) {
  // A string language decides alone: "tr" gives Turkish and any other string English, so
  // {"language": "en"} wins over a Turkish environment. A missing or unreadable file, bad JSON, a
  // non-object or a non-string language falls through to the environment.
  if (const auto bytes = readFile(home + "/setup.json", readCap::setupFile)) {
    if (const auto json = parseJson(*bytes); json && json->is_object()) {
      const auto it = json->find("language");
      if (it != json->end() && it->is_string()) return it->get<std::string>() == "tr";
    }
  }
  return prefersTurkish(env);
}

NoteContext noteContext(const std::string& home, const Environment& env) {
  return NoteContext{speaksTurkish(home, env), setupFinished(home)};
}

// Escapes the four characters that matter in element text and double-quoted attributes. For
// example, "a<b & c" becomes "a&lt;b &amp; c".
std::string htmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string notePage(const NoteText& note, bool logLink, const std::optional<std::string>& line,
                     const std::optional<std::string>& problem, const NoteContext& context) {
  const Words& words = context.turkish ? kTurkish : kEnglish;
  std::vector<std::string> details;
  if (auto d = note.detail()) details.push_back(std::move(*d));
  // The note's own detail comes first, then the caller's problem text.
  if (problem) details.push_back(*problem);

  std::string page = "<!doctype html><html lang=\"";
  page += context.turkish ? "tr" : "en";
  page += kHead;
  // The sentence is inserted unescaped, as it is fixed text plus at most a port number.
  page += note.text(context.turkish);
  page += "</p>";
  // Details can hold any text, such as an update's failure reason, so they are escaped.
  for (const auto& item : details) page += "<p class=\"detail\">" + htmlEscaped(item) + "</p>";
  // Without logLink the page has no links. With it, start fresh appears only after a failed
  // update, and the save-setup-log link and hint appear only while setup is unfinished.
  if (logLink) {
    page += link("start-again", words.tryAgain);
    page += link("show-log", words.showLog);
    if (note.kind == Kind::updateFailed) page += link("start-fresh", words.startFresh);
    if (!context.setupFinished) {
      page += link("save-setup-log", words.saveLog);
      // A caller's line takes the place of the standard hint.
      page += "<p class=\"small\">" + (line ? *line : std::string(words.hint)) + "</p>";
    }
  }
  page += "</main></body></html>";
  return page;
}

}  // namespace merbit
