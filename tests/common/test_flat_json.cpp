// Json::fromString reads flat compact objects with a reader of its own
// (fromFlatString) and everything else with the strict reader
// (fromStrictString). Whatever the text, fromString must give the strict
// reader's result: the same success, the same JSON, the same type of every
// value, the same offsets into the text; and a text that the flat reader
// refuses must leave the value as it was. A table of texts at the edges of
// the flat form and many random flat objects are read all three ways.
#include <gtest/gtest.h>
#include <json/json.h>

#include <random>
#include <string>
#include <vector>

#include "flat_json_compare.h"
#include "json_text.h"

namespace {

using flat_json::Differ;

// The readers on `text` against the strict reader's result; "" when they
// agree.
std::string Compare(const std::string& text) {
  const Json::Value unset("unset");
  Json::Value strict = unset, flat = unset, fast = unset;
  const bool strict_ok = Json::fromStrictString(strict, text.data(), text.size());
  const bool flat_ok = Json::fromFlatString(flat, text.data(), text.size());
  const bool fast_ok = Json::fromString(fast, text);
  if (flat_ok && !strict_ok) return "the flat reader took a text the strict reader refuses";
  if (fast_ok != strict_ok) return "fromString and the strict reader differ in success";
  const std::string flat_differs = Differ(flat, flat_ok ? strict : unset, "$");
  if (!flat_differs.empty()) return "flat reader: " + flat_differs;
  const std::string fast_differs = Differ(fast, strict, "$");
  if (!fast_differs.empty()) return "fromString: " + fast_differs;
  return "";
}

TEST(FlatJson, EdgesOfTheFlatForm) {
  const std::string texts[] = {
      "{}", R"({"a":1})", R"({"a":"x","b":12,"c":true,"d":null,"e":-5,"f":false})",
      R"({"a":"x","a":2})", R"({"a":2,"a":"x"})", R"({"":""})", R"({"a":0})", R"({"a":-0})",
      R"({"a":00})", R"({"a":01})", R"({"a":-})", R"({"a":-a})", R"({"a":1.5})", R"({"a":1e3})",
      R"({"a":1E3})", R"({"a":123456789012345678})", R"({"a":-123456789012345678})",
      R"({"a":1234567890123456789})", R"({"a":9223372036854775807})",
      R"({"a":-9223372036854775808})", R"({"a":18446744073709551615})",
      R"({"a":18446744073709551616})", R"({"a":"\u0041"})", R"({"a":"\\"})", R"({"a\"b":1})",
      "{\"a\":\"\x01\"}", "{\"a\":\"\x1f\"}", "{\"a\":\"\x7f\"}", "{\"a\":\"\xc3\xa9\"}",
      "{\"a\":\"\xff\xfe\"}", "{\"a\":\"\xc0\xaf\"}", "{\"\xe2\x82\xac\":1}", "{\"a\":\"\t\"}",
      R"({ "a":1})", R"({"a" :1})", R"({"a": 1})", R"({"a":1 })", R"({"a":1} )", " {}",
      R"({"a":1,})", R"({,"a":1})", R"({"a":1,,"b":2})", R"({"a"})", R"({"a":})", R"({"a")",
      R"({"a":1)", R"({"a":"x)", "{", "}", "", "[]", "[1]", R"("x")", "1", "null", "true",
      R"({"a":tru})", R"({"a":truex})", R"({"a":nul})", R"({"a":falsey})", R"({"a":True})",
      R"({"a":[1]})", R"({"a":{}})", R"({"a":{"b":1}})", R"({"a":1}{)", R"({"a":1}x)",
      R"({"a":1}})", R"({a:1})", R"({'a':1})", R"({"a":'x'})", R"({"a":NaN})",
      R"({"a":Infinity})", R"({"a":-Infinity})", R"({"a":1}/*c*/)", R"(/*c*/{"a":1})",
      R"({"a":+1})", R"({"a":0x10})", R"({"a":12-3})", R"({"a":1.})", R"({"a":.5})",
      std::string("{\"a\":1}\0{\"b\":2}", 15), std::string("{\"a\":\"x\0y\"}", 11),
      "{\"typ\":\"JWT\",\"alg\":\"HS256\"}",
      R"({"user":"admin","uid":1026,"sid":"Zq0bW3cYl0s2vYk9p1d8i7JmQ4rT6uXwE5aNfHgC3oK"})",
      "{\"data\":\"" + std::string(5000, 'x') + "\"}",
  };
  for (const auto& t : texts) EXPECT_EQ(Compare(t), "") << t;
}

// Texts of the flat form, as session tokens carry their headers and claims,
// are read by the flat reader itself, not handed on to the strict reader.
TEST(FlatJson, FlatFormTakesTheFastPath) {
  const std::string texts[] = {
      "{}", R"({"a":1})", R"({"a":"x","b":12,"c":true,"d":null,"e":-5,"f":false})",
      R"({"a":"x","a":2})", R"({"":""})", R"({"a":0})", R"({"a":-123456789012345678})",
      "{\"a\":\"\xc3\xa9\x7f\"}", "{\"typ\":\"JWT\",\"alg\":\"HS256\"}",
      "{\"data\":\"" + std::string(5000, 'x') + "\"}",
  };
  for (const auto& t : texts) {
    Json::Value v;
    EXPECT_TRUE(Json::fromFlatString(v, t.data(), t.size())) << t;
    EXPECT_EQ(Compare(t), "") << t;
  }
}

// Random objects of the flat form and near it: names and strings of every
// byte but '"', values of every kind, the separators sometimes spoilt.
TEST(FlatJson, RandomObjects) {
  std::mt19937 rng(12);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto str = [&] {
    std::string s = "\"";
    const int n = pick(8);
    for (int i = 0; i < n; ++i) {
      char c = static_cast<char>(pick(4) ? 'a' + pick(26) : pick(256));
      if (c == '"' || c == '\0') c = 'q';
      s += c;
    }
    return s + "\"";
  };
  auto value = [&]() -> std::string {
    switch (pick(9)) {
      case 0: return str();
      case 1: return std::to_string(static_cast<long long>(rng()) - (1LL << 31));
      case 2: return std::to_string(rng()) + std::to_string(rng()) + std::to_string(rng());
      case 3: return "true";
      case 4: return "false";
      case 5: return "null";
      case 6: return "-" + std::to_string(pick(1000));
      case 7: return "0";
      default: return str();
    }
  };
  const char* spoil[] = {" ", ",", ":", "\"", "}", "{", "-", "0", "\\", "\n", "."};
  for (int round = 0; round < 20000; ++round) {
    std::string t = "{";
    const int members = pick(6);
    for (int m = 0; m < members; ++m) {
      if (m) t += ",";
      t += (pick(5) ? str() : "\"dup\"") + ":" + value();
    }
    t += "}";
    if (pick(4) == 0) t.insert(static_cast<size_t>(pick(static_cast<int>(t.size()) + 1)), spoil[pick(11)]);
    ASSERT_EQ(Compare(t), "") << t;
  }
}

}  // namespace
