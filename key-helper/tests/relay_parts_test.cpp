#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_nesting.hpp"
#include "relay/event_stream.hpp"
#include "relay/input_lines.hpp"
#include "relay/messages.hpp"
#include "relay/request_headers.hpp"

namespace merbit::key {
namespace {

using Texts = std::vector<std::string>;

Texts linesOf(InputLines& input) {
  Texts lines;
  while (!input.empty()) lines.push_back(input.take());
  return lines;
}

TEST(InputLines, SplitsOnLineFeedsAndSkipsLinesOverTheLimit) {
  InputLines input(4);
  input.feed("ab\ncd\r\n12345\n1234");
  input.feed("\r\nxy");
  input.feed("zzzzzzzzzz");
  input.feed("z\nlast");
  input.finish();
  EXPECT_EQ(linesOf(input), (Texts{"ab", "cd", "1234", "last"}));
}

TEST(InputLines, KeepsALineOfExactlyTheLimitSplitAcrossReads) {
  InputLines input(4);
  input.feed("12");
  input.feed("34");
  input.feed("\n");
  input.feed("");
  input.finish();
  EXPECT_EQ(linesOf(input), (Texts{"1234"}));
}

Texts messagesFrom(const Texts& chunks, std::size_t limit = kMaxLine) {
  Texts out;
  EventStreamReader reader(limit, [&out](nlohmann::json&& m) { out.push_back(m.dump()); });
  for (const auto& chunk : chunks) reader.feed(chunk);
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

TEST(Messages, ParsesOnlyObjectsAndArraysOfBoundedDepth) {
  EXPECT_TRUE(parseMessage("{}"));
  EXPECT_TRUE(parseMessage(" [1] "));
  EXPECT_FALSE(parseMessage("1"));
  EXPECT_FALSE(parseMessage("\"s\""));
  EXPECT_FALSE(parseMessage("{} {}"));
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
