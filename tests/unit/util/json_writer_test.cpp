/*
 * Tests the JSON writer: number formatting, string escaping, and compact and pretty output.
 * Doubles and floats are written in the shortest text that reads back to the same value at their
 * own width; whole numbers keep ".0", and non-finite values become null. Writer calls chain,
 * building objects and arrays in call order, and raw text is inserted as given.
 */
#include "util/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace trelvik::json {
namespace {

TEST(JsonNumbers, DoublesUseShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation holds up to 1e15 and down to 0.00001; from 1e16 upward and from 1e-6 downward
  // the exponent form is used.
  const Case cases[] = {
      {0.0, "0.0"},         {-0.0, "-0.0"},         {2.0, "2.0"},
      {0.1, "0.1"},         {1.5, "1.5"},           {-3.25, "-3.25"},
      {1e21, "1e21"},       {5e-324, "5e-324"},     {1e15, "1000000000000000.0"},
      {1e16, "1e16"},       {123456.789, "123456.789"}, {0.00001, "0.00001"},
      {0.000001, "1e-6"},   {1.7976931348623157e308, "1.7976931348623157e308"},
      {1.0 / 3.0, "0.3333333333333333"}, {12.5e-9, "1.25e-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.value), c.text) << c.text;
    // Whatever the layout, the text must read back to the very same double.
    if (std::string(c.text) != "null") {
      EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text;
    }
  }
}

TEST(JsonNumbers, FloatsAreShortestForTheirOwnWidth) {
  // The float is formatted at float precision; widening it to double first would print the longer
  // text.
  EXPECT_EQ(format_float(0.1f), "0.1");  // not 0.10000000149011612
  EXPECT_EQ(format_float(1.0f), "1.0");
  EXPECT_EQ(format_float(0.0f), "0.0");
  EXPECT_EQ(format_float(0.333333343f), "0.33333334");
  EXPECT_EQ(format_float(1e-7f), "1e-7");
  EXPECT_EQ(format_float(std::numeric_limits<float>::max()), "3.4028235e38");
  EXPECT_EQ(std::strtof(format_float(0.7f).c_str(), nullptr), 0.7f);
}

TEST(JsonNumbers, NonFiniteValuesAreNull) {
  // JSON has no NaN or infinity, so each is written as null.
  EXPECT_EQ(format_double(std::nan("")), "null");
  EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(format_float(-std::numeric_limits<float>::infinity()), "null");
  Writer w;
  // The same rule holds for a float member inside an object.
  w.begin_object().member("level", std::nanf("")).end_object();
  EXPECT_EQ(w.str(), R"({"level":null})");
}

TEST(JsonStrings, EscapesControlAndQuoteCharactersKeepsUtf8) {
  Writer w;
  w.string("a\"b\\c\n\t\x01\x1f/ñ€😀");
  EXPECT_EQ(w.str(), "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f/ñ€😀\"");
  EXPECT_EQ(nlohmann::json::parse(w.str()).get<std::string>(), "a\"b\\c\n\t\x01\x1f/ñ€😀");
}

TEST(JsonWriter, CompactObjectKeepsKeyOrder) {
  Writer w;
  w.begin_object()
      .member("id", "18bcfe56800-a")
      .member("startedAtMs", std::uint64_t{1700000000000})
      .member("seconds", 2.0)
      .member("warning", std::optional<std::string>{})
      .member("finished", false)
      .key("list")
      .begin_array()
      .number(1)
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .end_array()
      .end_object();
  // Compact output has no spaces, and members stay in the order they were added.
  EXPECT_EQ(w.str(),
            R"({"id":"18bcfe56800-a","startedAtMs":1700000000000,"seconds":2.0,)"
            R"("warning":null,"finished":false,"list":[1,{},[]]})");
}

TEST(JsonWriter, PrettyFormIndentsByTwoSpaces) {
  Writer w(Writer::Style::Pretty);
  w.begin_object()
      .member("id", "x")
      .member("seconds", 0.0)
      .key("empty")
      .begin_array()
      .end_array()
      .key("nested")
      .begin_array()
      .number(-1)
      .boolean(true)
      .end_array()
      .end_object();
  // Each level indents by two spaces and a colon is followed by one space; an empty array stays
  // "[]" on one line.
  EXPECT_EQ(w.str(),
            "{\n  \"id\": \"x\",\n  \"seconds\": 0.0,\n  \"empty\": [],\n"
            "  \"nested\": [\n    -1,\n    true\n  ]\n}");
}

TEST(JsonWriter, TopLevelScalarsAndRawValues) {
  // A lone scalar is valid output, with no enclosing array or object.
  EXPECT_EQ(Writer().null().str(), "null");
  EXPECT_EQ(Writer().string("wasapi").str(), "\"wasapi\"");
  Writer w;
  // Raw text is copied exactly as given; the writer only adds the commas between elements.
  w.begin_array().raw(R"({"a":1})").raw("2").end_array();
  EXPECT_EQ(w.str(), R"([{"a":1},2])");
}

}  // namespace
}  // namespace trelvik::json
