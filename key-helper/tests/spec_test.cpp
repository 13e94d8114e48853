#include "spec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace merbit::key {
namespace {

TEST(DecodeSpec, ReadsEveryMemberAndIgnoresUnknownOnes) {
  const auto spec = decodeSpec(R"({"v":1,"kind":"stdio","key":" k ","command":"/bin/x",
      "args":["a"," b"],"env":{"B":"2","A":"1"},"keyEnv":"K","url":null,"extra":{"x":[1]}})");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->v, 1);
  EXPECT_EQ(spec->key, " k ");  // nothing is trimmed
  EXPECT_EQ(spec->command, "/bin/x");
  EXPECT_EQ(spec->args, (std::vector<std::string>{"a", " b"}));
  EXPECT_EQ(spec->env->size(), 2u);
  EXPECT_EQ(spec->keyEnv, "K");
  EXPECT_FALSE(spec->url);  // null leaves it empty
  EXPECT_FALSE(spec->header);
}

TEST(DecodeSpec, RefusesDocumentsThatAreNotSpecs) {
  const char* cases[] = {
      "",
      "[]",
      "1",
      R"({"kind":"stdio","key":"k"})",                           // v missing
      R"({"v":"1","kind":"stdio","key":"k"})",                   // v a text
      R"({"v":1.5,"kind":"stdio","key":"k"})",                   // v not an integer
      R"({"v":1.0,"kind":"stdio","key":"k"})",                   // integers only
      R"({"v":18446744073709551615,"kind":"stdio","key":"k"})",  // beyond 64-bit signed
      R"({"v":1,"key":"k"})",                                    // kind missing
      R"({"v":1,"kind":null,"key":"k"})",                        // required null
      R"({"v":1,"kind":"stdio","key":5})",                       // key not a text
      R"({"v":1,"kind":"stdio","key":"k","args":"a"})",          // args not a list
      R"({"v":1,"kind":"stdio","key":"k","args":["a",1]})",      // an argument not a text
      R"({"v":1,"kind":"stdio","key":"k","args":[null]})",
      R"({"v":1,"kind":"stdio","key":"k","env":{"A":1}})",  // env value not a text
      R"({"v":1,"kind":"stdio","key":"k","env":[]})",
      R"({"v":1,"kind":"stdio","key":"k","url":7})",
      R"({"v":1,"kind":"stdio","key":"k"} trailing)",
      "{\"v\":1,\"kind\":\"stdio\",\"key\":\"\xff\"}",  // not UTF-8
  };
  for (const char* text : cases) EXPECT_FALSE(decodeSpec(text)) << text;
  // The JSON reader stops at a NUL byte; what follows one must not ride along.
  const std::string nul("{\"v\":1,\"kind\":\"stdio\",\"key\":\"k\"}\0junk", 37);
  EXPECT_FALSE(decodeSpec(nul));
}

TEST(DecodeSpec, KeepsNegativeAndLargeVersionsForTheCheck) {
  EXPECT_EQ(decodeSpec(R"({"v":-3,"kind":"","key":""})")->v, -3);
  EXPECT_EQ(decodeSpec(R"({"v":9223372036854775807,"kind":"","key":""})")->v, 9223372036854775807);
}

}  // namespace
}  // namespace merbit::key
