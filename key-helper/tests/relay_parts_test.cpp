#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_nesting.hpp"
#include "relay/event_stream.hpp"
#include "relay/input_lines.hpp"
#include "relay/memory_budget.hpp"
#include "relay/messages.hpp"
#include "relay/request_headers.hpp"
#include "relay/response_headers.hpp"

namespace merbit::key {
namespace {

using Texts = std::vector<std::string>;

Texts linesOf(InputLines& input) {
  Texts lines;
  while (!input.empty()) lines.emplace_back(input.take().view());
  return lines;
}

TEST(InputLines, SplitsOnLineFeedsAndSkipsLinesOverTheLimit) {
  MemoryBudget budget(kRelayBudget);
  InputLines input(4, budget);
  input.feed("ab\ncd\r\n12345\n1234");
  input.feed("\r\nxy");
  input.feed("zzzzzzzzzz");
  input.feed("z\nlast");
  input.finish();
  EXPECT_EQ(linesOf(input), (Texts{"ab", "cd", "1234", "last"}));
}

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
    EXPECT_GE(budget.used(), 150u);
    EXPECT_LE(budget.used(), 400u);
    {
      const BudgetedBytes line = input.take();
      EXPECT_EQ(line.size(), 100u);
      EXPECT_GE(budget.used(), 150u);
    }
    EXPECT_LT(budget.used(), 150u);      // the taken line gave its room back
    input.feed(std::string(2000, 'c'));  // over the limit: skipped, its room freed at once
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
  EXPECT_GE(first.charged(), 100u);
  EXPECT_EQ(budget.used(), first.charged());
  // Growth stops doubling at the ceiling.
  EXPECT_TRUE(first.append(std::string(600, 'y')));
  EXPECT_EQ(first.size(), 700u);
  EXPECT_LE(first.charged(), 800u);

  BudgetedBytes second(budget, 800);
  const std::size_t left = budget.available();
  EXPECT_FALSE(second.append(std::string(left + 1, 'z')));  // refused, nothing taken
  EXPECT_EQ(budget.available(), left);
  EXPECT_TRUE(second.empty());
  // Near the end of the budget a buffer grows exactly instead of doubling.
  EXPECT_TRUE(second.append(std::string(left, 'z')));
  EXPECT_EQ(budget.available(), 0u);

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

Texts messagesFrom(const Texts& chunks, std::size_t limit = kMaxLine) {
  Texts out;
  MemoryBudget budget(kRelayBudget);
  {
    EventStreamReader reader(limit, budget,
                             [&out](nlohmann::json&& m) { out.push_back(m.dump()); });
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
  EXPECT_EQ(messagesFrom({"data: [1" + std::string(100, ' ') + "]\n", "data: [2]\n"}, 8),
            Texts{"[2]"});
}

TEST(EventStreamReader, ABufferThatCanNeverParseIsCountedButNotKept) {
  // Limit 8: the dead "x[1234" counts towards the limit and is emptied when passing it.
  EXPECT_EQ(messagesFrom({"data: x[1234\n", "data: 5678\n", "data: [9]\n"}, 8), Texts{"[9]"});
  EXPECT_EQ(messagesFrom({"data: x[12\n", "data: [9]\n"}, 8), Texts{});
  const std::string deep(kMaxJsonNesting + 1, '[');
  EXPECT_EQ(messagesFrom({"data: " + deep + "\n", "data: " + std::string(deep.size(), ']') + "\n",
                          "event: e\n", "data: [1]\n"}),
            Texts{"[1]"});
}

TEST(EventStreamReader, StopsWhenTheBudgetRefusesRoom) {
  MemoryBudget budget(100);
  Texts out;
  EventStreamReader reader(kMaxLine, budget,
                           [&out](nlohmann::json&& m) { out.push_back(m.dump()); });
  EXPECT_TRUE(reader.feed("data: [1]\n"));
  EXPECT_FALSE(reader.feed("data: [\"" + std::string(200, 'a') + "\"]\n"));
  EXPECT_FALSE(reader.feed("data: [2]\n"));
  EXPECT_EQ(out, Texts{"[1]"});
  EXPECT_LE(budget.used(), 100u);
}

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

TEST(ResponseHeaders, SessionIdsAreLearnedOnlyAsVisibleAscii) {
  EXPECT_EQ(headerValue("mcp-session-id:  abc \r\n", "Mcp-Session-Id"), "abc");
  EXPECT_EQ(headerValue("Mcp-Session-Id:\r\n", "Mcp-Session-Id"), "");
  EXPECT_FALSE(headerValue("Mcp-Session-Idx: a\r\n", "Mcp-Session-Id"));
  EXPECT_FALSE(headerValue("Mcp-Session-Id", "Mcp-Session-Id"));
  EXPECT_TRUE(endsHead("\r\n"));
  EXPECT_FALSE(endsHead("a\r\n"));

  EXPECT_EQ(acceptedSessionId("s-1_~!"), "s-1_~!");
  EXPECT_EQ(acceptedSessionId(std::string(255, 'k')), std::string(255, 'k'));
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
  EXPECT_TRUE(parseMessage(std::string(merbit::kMaxJsonNesting, '[') +
                           std::string(merbit::kMaxJsonNesting, ']')));
  EXPECT_FALSE(parseMessage(std::string(merbit::kMaxJsonNesting + 1, '[') +
                            std::string(merbit::kMaxJsonNesting + 1, ']')));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parseMessage("[\"" + std::string(2000, '[') + "\\\"\"]"));
}

TEST(Messages, LearnsProtocolVersionsUnderFortyCharacters) {
  const auto version = [](const nlohmann::json& m) { return announcedProtocolVersion(m); };
  using nlohmann::json;
  EXPECT_EQ(version(json{{"result", {{"protocolVersion", std::string(39, 'v')}}}}),
            std::string(39, 'v'));
  EXPECT_FALSE(version(json{{"result", {{"protocolVersion", std::string(40, 'v')}}}}));
  // Characters, not bytes: 39 two-byte characters are taken.
  std::string wide;
  for (int i = 0; i < 39; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(version(json{{"result", {{"protocolVersion", wide}}}}), wide);
  EXPECT_FALSE(version(json{{"result", {{"protocolVersion", "a\r\nb"}}}}));
  EXPECT_FALSE(version(json{{"result", {{"protocolVersion", 5}}}}));
  EXPECT_FALSE(version(json{{"result", "x"}}));
  EXPECT_FALSE(version(json::array({json{{"result", {{"protocolVersion", "1"}}}}})));
}

TEST(Messages, ErrorRepliesNeedAnId) {
  const nlohmann::json seven = 7, text = "a", null = nullptr;
  EXPECT_EQ(errorReply(&seven, "m")->dump(),
            R"({"error":{"code":-32000,"message":"m"},"id":7,"jsonrpc":"2.0"})");
  EXPECT_EQ((*errorReply(&text, "m"))["id"], "a");
  EXPECT_FALSE(errorReply(&null, "m"));
  EXPECT_FALSE(errorReply(nullptr, "m"));
  EXPECT_EQ(messageLine(nlohmann::json::parse("{\"a\":\"x\\ny\"}")), "{\"a\":\"x\\ny\"}\n");
  EXPECT_EQ(messageLine(nlohmann::json(5)), "");
}

TEST(RequestHeaders, FixedOrderWithReplacementInPlace) {
  EXPECT_EQ(requestHeaders({"Authorization", "Bearer k", std::nullopt, std::nullopt}),
            (Texts{"Content-Type: application/json", "Accept: application/json, text/event-stream",
                   "Authorization: Bearer k"}));
  EXPECT_EQ(requestHeaders({"X-Key", "k", "s1", "2025-06-18"}),
            (Texts{"Content-Type: application/json", "Accept: application/json, text/event-stream",
                   "X-Key: k", "Mcp-Session-Id: s1", "MCP-Protocol-Version: 2025-06-18"}));
  EXPECT_EQ(requestHeaders({"accept", "k", std::nullopt, ""}),
            (Texts{"Content-Type: application/json", "Accept: k", "MCP-Protocol-Version;"}));
}

}  // namespace
}  // namespace merbit::key
