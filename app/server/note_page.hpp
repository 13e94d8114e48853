#pragma once
// The local pages the window shows instead of the office page.
#include <optional>
#include <string>
#include <string_view>

#include "app/util/process_values.hpp"

namespace merbit {

struct NoteText {
  enum class Kind {
    portTaken,
    updateFailed,
    starting,
    stopped,
    noAnswer,
    notStarted,
    badPort,
    updating
  };
  Kind kind = Kind::starting;
  int port = 0;        // portTaken only
  std::string reason;  // updateFailed only

  static NoteText of(Kind kind) { return NoteText{kind, 0, {}}; }
  static NoteText portTakenNote(int port) { return NoteText{Kind::portTaken, port, {}}; }
  static NoteText updateFailedNote(std::string reason) {
    return NoteText{Kind::updateFailed, 0, std::move(reason)};
  }
  bool operator==(const NoteText&) const = default;

  std::string text(bool turkish) const;
  std::optional<std::string> detail() const;
};

// Language and setup state a page is built for; read from the office home.
struct NoteContext {
  bool turkish = false;
  bool setupFinished = false;
};

NoteContext noteContext(const std::string& home, const Environment& env);

// Whether pages are Turkish: setup.json's "language", else the system's
// first preferred language.
bool speaksTurkish(const std::string& home, const Environment& env);

std::string htmlEscaped(std::string_view text);

std::string notePage(const NoteText& note, bool logLink, const std::optional<std::string>& line,
                     const std::optional<std::string>& problem, const NoteContext& context);

}  // namespace merbit
