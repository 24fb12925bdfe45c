/*
 * Checks the JSON layer through two sample types that list their fields in a describe template.
 * The one list serves both directions: decoding fills the fields by key, and encoding writes them
 * in the order described. The remaining tests cover failures: wrong types, broken syntax, text
 * after the value, and error messages that must stay short for huge input.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"

namespace quelta::json {
namespace {

using quelta::testing::ErrorHas;

struct Item {
  std::string Name;
  int64_t Size = 0;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("name", self.Name);
    // With omitEmpty a zero is not written, so {"b", 0} comes out as {"name":"b"}.
    v("size", self.Size, omitEmpty);
  }
};

struct Doc {
  int64_t Version = 0;
  std::optional<Item> Main;
  std::vector<Item> Items;
  std::map<std::string, bool> Flags;
  bool On = false;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("version", self.Version);
    v("main", self.Main, omitEmpty);
    // Has no omitEmpty, so the key is written even for an empty vector, with null as its value.
    v("items", self.Items);
    v("flags", self.Flags, omitEmpty);
    v("on", self.On, omitEmpty);
  }
};

// Keys match in whatever case they are written, and "extra", which no field describes, is skipped
// without an error.
TEST(Json, ReadsLenientlyIgnoringCaseAndUnknownKeys) {
  auto doc = decodeDocument<Doc>(R"({"VERSION": 7, "extra": [1,2], "Items": [{"NAME": "a"}],
                                     "flags": {"x": true}, "main": {"name": "m", "size": 3}})");
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->Version, 7);
  ASSERT_EQ(doc->Items.size(), 1u);
  EXPECT_EQ(doc->Items[0].Name, "a");
  EXPECT_TRUE(doc->Flags.at("x"));
  ASSERT_TRUE(doc->Main);
  EXPECT_EQ(doc->Main->Size, 3);
}

// A null counts as absent, not as a wrong type, even for the plain integer Version.
TEST(Json, NullsAndMissingKeysLeaveFieldsEmpty) {
  auto doc = decodeDocument<Doc>(R"({"version": null, "items": null, "main": null})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Version, 0);
  EXPECT_TRUE(doc->Items.empty());
  EXPECT_FALSE(doc->Main);
}

TEST(Json, WrongTypeFailsTheWholeDecode) {
  // In order: a string for an integer, a fraction for an integer, an object for a list, a wrong
  // type inside a list element, and a list as the whole document.
  for (const char* text : {R"({"version": "7"})", R"({"version": 1.5})", R"({"items": {}})",
                           R"({"items": [{"size": "big"}]})", R"([1])"}) {
    auto doc = decodeDocument<Doc>(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_THAT(doc.error(), ErrorHas("json: cannot unmarshal")) << text;
  }
  auto nested = decodeDocument<Doc>(R"({"items": [{"size": "big"}]})");
  // The error gives the path of keys down to the bad field, so a nested mistake can be found.
  EXPECT_THAT(nested.error(), ErrorHas("items.size"));
}

TEST(Json, SyntaxErrorsAndTrailingText) {
  EXPECT_THAT(parse("{").error(), ErrorHas("json: "));
  EXPECT_FALSE(parse(R"({"a":1} x)"));
  // Unlike parse, decodeFirst stops after the first complete value and ignores what follows, even
  // a stray brace.
  auto first = decodeFirst<Doc>(R"({"version": 3} trailing garbage {)");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Version, 3);
}

TEST(Json, ASyntaxErrorQuotesAnExcerptOfTheInputOnly) {
  const std::string digits(1 << 20, '1');
  struct Case {
    std::string text;
    std::string head;  // of the error, up to the quote
    std::string tail;  // after the quote
  };
  // The first column follows from the input: one opening quote and 1048576 letters make 1048577
  // characters, and the missing closing quote is noticed one further on.
  const Case cases[] = {
      {"\"" + std::string(1 << 20, 'a'), "json: parse error at line 1, column 1048578: syntax error while parsing "
                                         "value - invalid string: missing closing quote; last read: '\"aaa",
       "aaa...'"},
      {R"({"a" ")" + std::string(1 << 20, 'b'), "json: parse error at line 1, column ", "bbb...'; expected ':'"},
      {digits, "json: number overflow parsing '111", "111...'"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed);
    const std::string& text = parsed.error().text();
    // The inputs exceed a megabyte, so this bound fails if the text is quoted whole. The messages
    // are cut as well, to keep a failure readable.
    EXPECT_LT(text.size(), 400u) << text.substr(0, 400);
    EXPECT_TRUE(text.starts_with(c.head)) << text.substr(0, 400);
    EXPECT_TRUE(text.ends_with(c.tail)) << text.substr(0, 400);
  }
}

TEST(Json, WritesInDescribedOrderOmittingEmptyFields) {
  Doc doc;
  doc.Version = 2;
  EXPECT_EQ(dump(encode(doc), -1), R"({"version":2,"items":null})");
  doc.Items.push_back({"b", 0});
  // Inserted as z then a, but std::map writes them sorted. The false under "a" stays, since
  // omitEmpty on flags looks at the whole map, not its entries.
  doc.Flags["z"] = true;
  doc.Flags["a"] = false;
  doc.On = true;
  EXPECT_EQ(dump(encode(doc), -1),
            R"({"version":2,"items":[{"name":"b"}],"flags":{"a":false,"z":true},"on":true})");
}

}  // namespace
}  // namespace quelta::json
