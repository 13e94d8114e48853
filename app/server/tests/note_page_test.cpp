/*
 * Checks the HTML that notePage builds. The third argument goes in as written while the detail
 * argument is escaped, an update-failed note still links merbit:start-fresh, and notes compare by
 * kind and payload.
 */
#include "app/server/note_page.hpp"

#include <gtest/gtest.h>

namespace merbit {
namespace {

bool holds(const std::string& page, const std::string& part) {
  return page.find(part) != std::string::npos;
}

TEST(NotePageTest, EscapesDetailsButNotTheLine) {
  // Escaped text is escaped again: the & of "&lt;" becomes "&amp;".
  EXPECT_EQ(htmlEscaped("a&lt;"), "a&amp;lt;");
  // Single quotes are left as they are.
  EXPECT_EQ(htmlEscaped(R"(<a href="x">'</a>)"), "&lt;a href=&quot;x&quot;&gt;'&lt;/a&gt;");
  const auto page = notePage(NoteText::of(NoteText::Kind::stopped), true, "<b>saved</b>",
                             "disk & <full>", NoteContext{});
  EXPECT_TRUE(holds(page, "</p><p class=\"detail\">disk &amp; &lt;full&gt;</p><p><a"));
  EXPECT_TRUE(holds(page, "<p class=\"small\"><b>saved</b></p>"));
}

TEST(NotePageTest, UpdateFailedWithoutReasonStillOffersStartFresh) {
  const auto page =
      notePage(NoteText::updateFailedNote(""), true, std::nullopt, std::nullopt, NoteContext{});
  EXPECT_FALSE(holds(page, "class=\"detail\""));
  EXPECT_TRUE(holds(page, "merbit:start-fresh"));
  const auto bare =
      notePage(NoteText::updateFailedNote("x"), false, std::nullopt, "", NoteContext{});
  // With false as the second argument the page has no link at all.
  EXPECT_FALSE(holds(bare, "<a "));
  // An empty problem still makes a paragraph.
  EXPECT_TRUE(holds(bare, "<p class=\"detail\">x</p><p class=\"detail\"></p></main>"));
}

TEST(NotePageTest, NotesCompareByCaseAndPayload) {
  EXPECT_EQ(NoteText::portTakenNote(4190), NoteText::portTakenNote(4190));
  EXPECT_NE(NoteText::portTakenNote(4190), NoteText::portTakenNote(4191));
  EXPECT_NE(NoteText::updateFailedNote("a"), NoteText::updateFailedNote("b"));
  EXPECT_EQ(NoteText::of(NoteText::Kind::stopped).detail(), std::nullopt);
}

}  // namespace
}  // namespace merbit
