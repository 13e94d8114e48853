/*
 * Tests the relay's building blocks: splitting incoming text into lines under a length limit, the
 * shared MemoryBudget and its BudgetedBytes buffers, the event-stream reader that reassembles JSON
 * messages from data lines, JSON-RPC message checks and replies, header reading and writing, id
 * extraction from request lines, and the queue that decides which waiting transfer gets freed
 * room. InputLines and EventStreamReader charge what they hold to a budget and must leave it at
 * zero once their buffers are gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_nesting.hpp"
#include "relay/event_stream.hpp"
#include "relay/input_lines.hpp"
#include "relay/memory_budget.hpp"
#include "relay/messages.hpp"
#include "relay/request_headers.hpp"
#include "relay/request_line.hpp"
#include "relay/response_headers.hpp"
#include "relay/room_queue.hpp"

namespace merbit::key {
namespace {

using Texts = std::vector<std::string>;

// Drains the completed lines in order, copying each before its buffer and its room are released.
Texts linesOf(InputLines& input) {
  Texts lines;
  while (!input.empty()) lines.emplace_back(input.take().view());
  return lines;
}

TEST(InputLines, SplitsOnLineFeedsAndSkipsLinesOverTheLimit) {
  MemoryBudget budget(kRelayBudget);
  InputLines input(4, budget);
  // Limit 4: "ab" and "cd" pass with the CR before the LF removed, "12345" is skipped, and "1234"
  // waits for the next read.
  input.feed("ab\ncd\r\n12345\n1234");
  // The CR of "\r\n" does not count towards the limit, so "1234" stays; "xy" starts a line that
  // the next reads push past 4.
  input.feed("\r\nxy");
  input.feed("zzzzzzzzzz");
  input.feed("z\nlast");
  // finish() hands over "last" even though no line feed ended it.
  input.finish();
  EXPECT_EQ(linesOf(input), (Texts{"ab", "cd", "1234", "last"}));
}

// A line that reaches exactly the limit only across several reads is kept, and an empty read
// changes nothing.
TEST(InputLines, KeepsALineOfExactlyTheLimitSplitAcrossReads) {
  MemoryBudget budget(kRelayBudget);
  InputLines input(4, budget);
  input.feed("12");
  input.feed("34");
  input.feed("\n");
  input.feed("");
  input.finish();
  EXPECT_EQ(linesOf(input), (Texts{"1234"}));
}

TEST(InputLines, ChargesWhatItHoldsAndGivesItBackWithTheLine) {
  MemoryBudget budget(kRelayBudget);
  {
    InputLines input(1000, budget);
    input.feed(std::string(100, 'a') + "\n" + std::string(50, 'b'));
    // The 100-byte line and the 50 bytes after it are charged, with some slack for buffer growth.
    EXPECT_GE(budget.used(), 150u);
    EXPECT_LE(budget.used(), 400u);
    {
      const BudgetedBytes line = input.take();
      EXPECT_EQ(line.size(), 100u);
      // The pending 50 bytes still hold their room while the taken line is alive.
      EXPECT_GE(budget.used(), 150u);
    }
    EXPECT_LT(budget.used(), 150u);      // the taken line gave its room back
    input.feed(std::string(2000, 'c'));  // over the limit: skipped, its room freed at once
    // The pending "b" run joins the 2000 bytes, so the whole line goes and nothing stays charged.
    EXPECT_EQ(budget.used(), 0u);
  }
  EXPECT_EQ(budget.used(), 0u);
}

TEST(MemoryBudget, BuffersTakeTheirRoomBeforeAllocatingAndGiveItBack) {
  MemoryBudget budget(1000);
  BudgetedBytes first(budget, 800);
  EXPECT_TRUE(first.append(std::string(10, 'x')));  // held inside the string: no room taken
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_TRUE(first.append(std::string(90, 'x')));
  // Once outside the string's own storage, the buffer charges at least its size and the budget
  // sees exactly that charge.
  EXPECT_GE(first.charged(), 100u);
  EXPECT_EQ(budget.used(), first.charged());
  // Growth stops doubling at the ceiling.
  EXPECT_TRUE(first.append(std::string(600, 'y')));
  EXPECT_EQ(first.size(), 700u);
  // With 700 bytes and a ceiling of 800, growth charges no more than 800 even where doubling would
  // ask more.
  EXPECT_LE(first.charged(), 800u);

  BudgetedBytes second(budget, 800);
  const std::size_t left = budget.available();
  // An append that cannot be charged in full leaves both the buffer and the budget untouched.
  EXPECT_FALSE(second.append(std::string(left + 1, 'z')));  // refused, nothing taken
  EXPECT_EQ(budget.available(), left);
  EXPECT_TRUE(second.empty());
  // Near the end of the budget a buffer grows by what it needs instead of doubling.
  EXPECT_TRUE(second.append(std::string(left, 'z')));
  EXPECT_EQ(budget.available(), 0u);
  // Even with no room left, the wanted growth is an eighth of the current charge, which here is
  // left.
  EXPECT_EQ(second.roomWanted(left + 1), left / 8);  // never by less than an eighth

  // Moving hands the charge to the new buffer; clearing that buffer returns the full room to the
  // budget.
  BudgetedBytes moved = std::move(second);
  EXPECT_EQ(moved.size(), left);
  EXPECT_EQ(second.charged(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
  moved.clear();
  EXPECT_EQ(budget.available(), left);
  first.truncate(1);
  EXPECT_EQ(budget.available(), left);  // shortening keeps the room
  first.clear();
  EXPECT_EQ(budget.used(), 0u);
}

TEST(MemoryBudget, GrowsByAnEighthWhenItCannotDouble) {
  MemoryBudget budget(1000);
  BudgetedBytes buffer(budget, 1000);
  ASSERT_TRUE(buffer.append(std::string(400, 'x')));
  ASSERT_EQ(buffer.charged(), 400u);
  BudgetedBytes other(budget, 1000);
  ASSERT_TRUE(other.append(std::string(500, 'o')));  // 100 left: no room to double
  // Doubling 400 would need 400 more; an eighth of 400 is 50, which fits in the 100 left.
  EXPECT_EQ(buffer.roomWanted(401), 50u);
  EXPECT_TRUE(buffer.append("y"));
  // The 401st byte grows the charge to 400 + 50 = 450.
  EXPECT_EQ(buffer.charged(), 450u);
  EXPECT_EQ(buffer.size(), 401u);
  // Appends within the room take nothing more.
  EXPECT_TRUE(buffer.append(std::string(49, 'y')));
  EXPECT_EQ(buffer.charged(), 450u);
  // Past 450 the eighth is 450 / 8 = 56 in integer division, more than the 50 left.
  EXPECT_EQ(buffer.roomWanted(451), 56u);
  EXPECT_FALSE(buffer.reserve(451));  // 50 left
  EXPECT_EQ(buffer.charged(), 450u);
  other.clear();
  // With other's 500 back, 550 are free and reserve doubles 450 to 900.
  EXPECT_TRUE(buffer.reserve(451));
  EXPECT_EQ(buffer.charged(), 900u);  // doubling again once there is room
  EXPECT_EQ(buffer.roomWanted(900), 0u);
}

// Feeds the chunks to a fresh reader with the given data-buffer limit, collects each message as
// its JSON dump, and checks that the reader gave all room back when destroyed.
Texts messagesFrom(const Texts& chunks, std::size_t limit = kMaxLine) {
  Texts out;
  MemoryBudget budget(kRelayBudget);
  {
    EventStreamReader reader(limit, budget,
                             [&out](nlohmann::json&& m) { out.push_back(m.dump()); });
    // Every chunk must be taken whole; feed refuses a chunk only when the budget lacks room for
    // it.
    for (const auto& chunk : chunks) EXPECT_TRUE(reader.feed(chunk));
  }
  EXPECT_EQ(budget.used(), 0u);
  return out;
}

TEST(EventStreamReader, FollowsTheDataBufferRules) {
  struct Case {
    const char* name;
    Texts chunks;
    Texts messages;
  };
  // Data lines join with nothing between them, each trimmed of blanks at both ends, and a message
  // goes out once the buffer parses as an object or array. CR, LF and CRLF all end lines, even
  // split across chunks. Event and id lines empty the buffer; comments, blank lines and other
  // fields leave it. A buffer with text after a complete value, broken JSON, a scalar start or a
  // broken byte order mark stays dead until such a reset.
  const Case cases[] = {
      {"one line", {"data: {\"a\":1}\n"}, {"{\"a\":1}"}},
      {"halves", {"data: {\"a\":\n", "data: 1}\n"}, {"{\"a\":1}"}},
      {"event resets", {"data: {\"a\":\nevent: m\ndata: {\"b\":2}\n"}, {"{\"b\":2}"}},
      {"id resets", {"data: {\"a\":\nid:7\ndata: 2}\n"}, {}},
      {"comment keeps", {"data: [1,\n: hi\n\nretry: 5\ndata: 2]\n"}, {"[1,2]"}},
      {"trims blanks", {"data:\t  {\"c\":3} \t \n"}, {"{\"c\":3}"}},
      {"CR endings", {"data: {\"d\":\rdata: 4}\r"}, {"{\"d\":4}"}},
      {"CRLF split", {"data: [5]\r", "\ndata: [6]\n"}, {"[5]", "[6]"}},
      {"prefix split", {"da", "ta", ": [7]\n"}, {"[7]"}},
      {"data without blank", {"data:[8]\n"}, {"[8]"}},
      {"no colon", {"data [9]\n"}, {}},
      {"scalar is kept waiting", {"data: 1\n", "data: 2\n"}, {}},
      {"unfinished at end", {"data: {\"x\":"}, {}},
      {"last line unterminated", {"data: [1]"}, {}},
      {"inner blanks kept", {"data: [\"a  b\"]\n"}, {"[\"a  b\"]"}},
      {"event prefix only", {"even: x\ndata: [1]\n"}, {"[1]"}},
      {"byte order mark", {"data: \xEF\xBB\xBF [1]\n"}, {"[1]"}},
      {"byte order mark alone first", {"data: \xEF\xBB\xBF\n", "data: {}\n"}, {"{}"}},
      {"broken byte order mark", {"data: \xEF\xBB[1]\n", "event: x\ndata: [2]\n"}, {"[2]"}},
      {"text after the close never parses", {"data: [1] [\n", "data: 2]\n"}, {}},
      {"until a reset", {"data: [1] x\n", "data: [2]\n", "id: 1\n", "data: [3]\n"}, {"[3]"}},
      {"bad JSON stays bad", {"data: [1,]\n", "data: [2]\n"}, {}},
      {"brackets in strings", {"data: [\"]\\\"[\",\n", "data: \"}\"]\n"}, {"[\"]\\\"[\",\"}\"]"}},
      {"blanks inside a string across lines", {"data: [\"a \t\n", "data: b\"]\n"}, {"[\"ab\"]"}},
      {"scalar first", {"data: 1,\n", "data: [2]\n"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(messagesFrom(c.chunks), c.messages) << c.name;
}

TEST(EventStreamReader, EmptiesABufferThatWouldPassTheLimit) {
  // Limit 8: "[1,2,3," is 7 bytes, the next piece would make 11.
  EXPECT_EQ(messagesFrom({"data: [1,2,3,\n", "data: 4,5]\n", "data: [6]\n"}, 8), Texts{"[6]"});
  // Exactly at the limit still parses.
  EXPECT_EQ(messagesFrom({"data: [1,2,\n", "data: 34]\n"}, 8), Texts{"[1,2,34]"});
  // A long blank run after the content is trimmed, not counted.
  EXPECT_EQ(messagesFrom({"data: [1]" + std::string(100, ' ') + "\n"}, 8), Texts{"[1]"});
  // The 100 blanks inside the value are not trimmed, so "[1" plus them passes 8 and the buffer is
  // emptied before "]" arrives.
  EXPECT_EQ(messagesFrom({"data: [1" + std::string(100, ' ') + "]\n", "data: [2]\n"}, 8),
            Texts{"[2]"});
}

TEST(EventStreamReader, ABufferThatCanNeverParseIsCountedButNotKept) {
  // Limit 8: the dead "x[1234" counts towards the limit and is emptied when passing it.
  EXPECT_EQ(messagesFrom({"data: x[1234\n", "data: 5678\n", "data: [9]\n"}, 8), Texts{"[9]"});
  // "x[12" is 4 dead bytes and "[9]" makes 7, within 8, so the buffer stays dead and nothing comes
  // out.
  EXPECT_EQ(messagesFrom({"data: x[12\n", "data: [9]\n"}, 8), Texts{});
  const std::string deep(kMaxJsonNesting + 1, '[');
  // Brackets beyond kMaxJsonNesting keep the buffer dead even once closed; only the event line
  // frees it for "[1]".
  EXPECT_EQ(messagesFrom({"data: " + deep + "\n", "data: " + std::string(deep.size(), ']') + "\n",
                          "event: e\n", "data: [1]\n"}),
            Texts{"[1]"});
}

TEST(EventStreamReader, APieceWithoutRoomIsLeftUnreadUntilRoomFrees) {
  MemoryBudget budget(1000);
  Texts out;
  EventStreamReader reader(kMaxLine, budget,
                           [&out](nlohmann::json&& m) { out.push_back(m.dump()); });
  EXPECT_TRUE(reader.feed("data: [1,\n"));
  BudgetedBytes other(budget, 1000);
  // Fills all but 50 bytes of the budget, too little for the piece's 200-byte string.
  ASSERT_TRUE(other.append(std::string(1000 - budget.used() - 50, 'o')));
  const std::string piece = "data: \"" + std::string(200, 'a') + "\"]\n\n";
  // roomWanted tells how much the piece would charge before it is fed.
  const std::size_t wanted = reader.roomWanted(piece.size());
  EXPECT_GT(wanted, budget.available());
  const std::size_t used = budget.used();
  EXPECT_FALSE(reader.feed(piece));
  // A refused piece is not read at all: no charge and no message.
  EXPECT_EQ(budget.used(), used);
  EXPECT_EQ(out, Texts{});
  other.clear();
  EXPECT_LE(wanted, budget.available());
  // The same piece, handed over again, continues the message where it stood.
  EXPECT_TRUE(reader.feed(piece));
  EXPECT_EQ(out, Texts{"[1,\"" + std::string(200, 'a') + "\"]"});
  EXPECT_EQ(budget.used(), 0u);  // an empty buffer holds no room between pieces
}

// answers accepts a result or error with the same id, also inside a top-level batch, but not a
// request carrying a method, an id of another JSON type, or a batch nested one level deeper.
TEST(Messages, AnswersMatchTheRequestId) {
  using nlohmann::json;
  const json one = 1;
  EXPECT_TRUE(answers(json::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"), one));
  EXPECT_TRUE(answers(json::parse(R"({"id":1,"error":{"code":1}})"), one));
  EXPECT_TRUE(answers(json::parse(R"([{"id":2,"result":0},{"id":1,"result":null}])"), one));
  EXPECT_FALSE(answers(json::parse(R"({"id":1,"method":"progress"})"), one));
  EXPECT_FALSE(answers(json::parse(R"({"id":"1","result":0})"), one));
  EXPECT_FALSE(answers(json::parse(R"([[{"id":1,"result":0}]])"), one));
  EXPECT_FALSE(answers(json::parse(R"({"result":0})"), one));
}

// Header names match without regard to case and the value is trimmed; a longer name or a line
// without a colon gives no value.
TEST(ResponseHeaders, SessionIdsAreLearnedOnlyAsVisibleAscii) {
  EXPECT_EQ(headerValue("mcp-session-id:  abc \r\n", "Mcp-Session-Id"), "abc");
  EXPECT_EQ(headerValue("Mcp-Session-Id:\r\n", "Mcp-Session-Id"), "");
  EXPECT_FALSE(headerValue("Mcp-Session-Idx: a\r\n", "Mcp-Session-Id"));
  EXPECT_FALSE(headerValue("Mcp-Session-Id", "Mcp-Session-Id"));
  EXPECT_TRUE(endsHead("\r\n"));
  EXPECT_FALSE(endsHead("a\r\n"));

  EXPECT_EQ(acceptedSessionId("s-1_~!"), "s-1_~!");
  EXPECT_EQ(acceptedSessionId(std::string(255, 'k')), std::string(255, 'k'));
  // Session ids are 1 to 255 bytes of visible ASCII: empty, 256 bytes, CR, LF, space, tab, NUL,
  // DEL and non-ASCII UTF-8 are refused.
  const std::string refused[] = {"",     std::string(256, 'k'),  "a\rb",  "a\nb",    "a b",
                                 "a\tb", std::string("a\0b", 3), "a\x7f", "\xc3\xa9"};
  for (const auto& value : refused) EXPECT_FALSE(acceptedSessionId(value)) << value;
}

TEST(Messages, ParsesOnlyObjectsAndArraysOfBoundedDepth) {
  EXPECT_TRUE(parseMessage("{}"));
  EXPECT_TRUE(parseMessage(" [1] "));
  EXPECT_FALSE(parseMessage("1"));
  EXPECT_FALSE(parseMessage("\"s\""));
  EXPECT_FALSE(parseMessage("{} {}"));
  EXPECT_FALSE(parseMessage(std::string("[1]\0junk", 8)));  // the JSON reader stops at NUL
  EXPECT_FALSE(parseMessage(std::string("[\"a\0\"]", 6)));
  // Exactly kMaxJsonNesting levels parse; one more fails.
  EXPECT_TRUE(parseMessage(std::string(merbit::kMaxJsonNesting, '[') +
                           std::string(merbit::kMaxJsonNesting, ']')));
  EXPECT_FALSE(parseMessage(std::string(merbit::kMaxJsonNesting + 1, '[') +
                            std::string(merbit::kMaxJsonNesting + 1, ']')));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parseMessage("[\"" + std::string(2000, '[') + "\\\"\"]"));
}

// The version comes from an object's result.protocolVersion and is kept only as a string of at
// most 39 characters; CR and LF, other types and batches give none.
TEST(Messages, LearnsProtocolVersionsUnderFortyCharacters) {
  const auto version = [](const nlohmann::json& m) { return announcedProtocolVersion(m); };
  using nlohmann::json;
  EXPECT_EQ(version(json{{"result", {{"protocolVersion", std::string(39, 'v')}}}}),
            std::string(39, 'v'));
  EXPECT_FALSE(version(json{{"result", {{"protocolVersion", std::string(40, 'v')}}}}));
  // Characters, not bytes: 39 two-byte characters are taken.
  std::string wide;
  // 39 copies of é make 78 bytes, still within the character limit.
  for (int i = 0; i < 39; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(version(json{{"result", {{"protocolVersion", wide}}}}), wide);
  EXPECT_FALSE(version(json{{"result", {{"protocolVersion", "a\r\nb"}}}}));
  EXPECT_FALSE(version(json{{"result", {{"protocolVersion", 5}}}}));
  EXPECT_FALSE(version(json{{"result", "x"}}));
  EXPECT_FALSE(version(json::array({json{{"result", {{"protocolVersion", "1"}}}}})));
}

// errorReply builds a JSON-RPC error with code -32000 for a number or string id and nothing for a
// null or missing id; the dump lists keys in sorted order.
TEST(Messages, ErrorRepliesNeedAnId) {
  const nlohmann::json seven = 7, text = "a", null = nullptr;
  EXPECT_EQ(errorReply(&seven, "m")->dump(),
            R"({"error":{"code":-32000,"message":"m"},"id":7,"jsonrpc":"2.0"})");
  EXPECT_EQ((*errorReply(&text, "m"))["id"], "a");
  EXPECT_FALSE(errorReply(&null, "m"));
  EXPECT_FALSE(errorReply(nullptr, "m"));
  // messageLine escapes the line feed inside the string, so a message stays on one line ended by a
  // single LF; a scalar gives empty text.
  EXPECT_EQ(messageLine(nlohmann::json::parse("{\"a\":\"x\\ny\"}")), "{\"a\":\"x\\ny\"}\n");
  EXPECT_EQ(messageLine(nlohmann::json(5)), "");
}

// readRequestLine must agree with parseMessage on the id: only a top-level "id" key counts, ids
// nested in params do not, an escaped key spelling "id" does, a repeated key takes whichever value
// the parsed object holds, arrays carry none, and a leading byte order mark is accepted.
TEST(RequestLine, TakesTheIdAsTheParsedValueWouldHoldIt) {
  const char* const lines[] = {
      R"({"jsonrpc":"2.0","id":7,"method":"m"})",
      R"({"id":"a\u0062","params":{"id":5,"x":[{"id":6}]}})",
      R"({"params":{"id":5}})",
      R"({"id":null})",
      R"({"id":1.5e3,"id":-2})",
      R"({"id":{"k":[1,{"z":true,"a":[]}],"e":{}},"after":[1,2]})",
      R"({"id":[[],[[3]],"s"],"id2":0})",
      R"({"\u0069d":true})",
      R"([{"id":1},{"id":2}])",
      " \t[] ",
      "\xEF\xBB\xBF{\"id\":1}",
  };
  for (const std::string line : lines) {
    const auto parsed = parseMessage(line);
    ASSERT_TRUE(parsed) << line;
    const auto request = readRequestLine(line);
    ASSERT_TRUE(request) << line;
    if (parsed->is_object() && parsed->contains("id")) {
      EXPECT_EQ(request->id, parsed->at("id")) << line;
    } else {
      EXPECT_FALSE(request->id) << line;
    }
  }
}

// Every line readRequestLine refuses is refused by parseMessage too: truncated, trailing commas or
// brackets, scalars, NUL and too deep.
TEST(RequestLine, RefusesWhatIsNoMessage) {
  const std::string refused[] = {"",
                                 "1",
                                 "\"s\"",
                                 "null",
                                 "{} {}",
                                 "{\"id\":1",
                                 "{\"id\":1,}",
                                 "[1]]",
                                 std::string("[1]\0junk", 8),
                                 std::string("{\"id\":\"a\0\"}", 11),
                                 std::string(merbit::kMaxJsonNesting + 1, '[') +
                                     std::string(merbit::kMaxJsonNesting + 1, ']')};
  for (const auto& line : refused) {
    EXPECT_FALSE(readRequestLine(line)) << line;
    EXPECT_FALSE(parseMessage(line)) << line;
  }
}

// Entries are ordered by their first number, not by when they were added, so 3 goes before 7 and
// 9.
TEST(RoomQueue, TheOldestGoesOnFirstOnceItsRoomIsFree) {
  int a = 0, b = 0, c = 0;  // stand-ins for transfer handles
  RoomQueue queue;
  queue.add(7, &b, 50);
  queue.add(3, &a, 100);
  queue.add(9, &c, 10);
  // The younger ones would fit, but wait behind the oldest while running transfers will give
  // back the room it needs.
  EXPECT_EQ(queue.next(60, 40).action, RoomQueue::Action::wait);
  // Each call resumes the oldest entry once the free room covers what it asked for.
  const RoomQueue::Step steps[] = {queue.next(100, 0), queue.next(50, 0), queue.next(10, 0)};
  for (const auto& step : steps) EXPECT_EQ(step.action, RoomQueue::Action::resume);
  EXPECT_EQ(steps[0].handle, &a);
  EXPECT_EQ(steps[1].handle, &b);
  EXPECT_EQ(steps[2].handle, &c);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.next(0, 0).action, RoomQueue::Action::none);
}

// When free plus returning room can never reach what the oldest needs, the newest entry gives up
// first and its room becomes free.
TEST(RoomQueue, TheNewestGivesUpWhenWaitingCouldNeverMakeTheRoom) {
  int a = 0, b = 0, c = 0;
  RoomQueue queue;
  queue.add(1, &a, 100);
  queue.add(2, &b, 10);
  queue.add(3, &c, 10);
  // 50 free and 30 to come back from running transfers: never the 100 the oldest waits for.
  RoomQueue::Step step = queue.next(50, 30);
  EXPECT_EQ(step.action, RoomQueue::Action::giveUp);
  EXPECT_EQ(step.handle, &c);
  // What it held is free now; with what comes back, that is enough to wait for.
  EXPECT_EQ(queue.next(90, 30).action, RoomQueue::Action::wait);
  step = queue.next(90, 0);
  // With 90 free and nothing to come back, 100 stays out of reach, so b gives up next.
  EXPECT_EQ(step.action, RoomQueue::Action::giveUp);
  EXPECT_EQ(step.handle, &b);
  step = queue.next(100, 0);
  EXPECT_EQ(step.action, RoomQueue::Action::resume);
  EXPECT_EQ(step.handle, &a);
  // A transfer that ended while it waited is no longer considered.
  queue.add(4, &a, 1000);
  queue.remove(4);
  EXPECT_EQ(queue.next(0, 0).action, RoomQueue::Action::none);
}

// Headers come in a fixed order: content type, accept, the key header, then session id and
// protocol version when given.
TEST(RequestHeaders, FixedOrderWithReplacementInPlace) {
  EXPECT_EQ(requestHeaders({"Authorization", "Bearer k", std::nullopt, std::nullopt}),
            (Texts{"Content-Type: application/json", "Accept: application/json, text/event-stream",
                   "Authorization: Bearer k"}));
  EXPECT_EQ(requestHeaders({"X-Key", "k", "s1", "2025-06-18"}),
            (Texts{"Content-Type: application/json", "Accept: application/json, text/event-stream",
                   "X-Key: k", "Mcp-Session-Id: s1", "MCP-Protocol-Version: 2025-06-18"}));
  // A key header named Accept in any case replaces it in place, and an empty version is written
  // with a semicolon instead of a colon.
  EXPECT_EQ(requestHeaders({"accept", "k", std::nullopt, ""}),
            (Texts{"Content-Type: application/json", "Accept: k", "MCP-Protocol-Version;"}));
}

}  // namespace
}  // namespace merbit::key
