/*
 * Tests the JSON helpers. The writers sort keys, leave slashes alone, escape line separators and
 * never fail on invalid UTF-8. The strict readers either return a value of the asked type or throw
 * a JsonError whose message names the key in quotes.
 */
#include "Platform/Json.hpp"

#include <gtest/gtest.h>

using nlohmann::json;
namespace Json = Platform::Json;

TEST(Json, WritersSortKeysKeepSlashesAndEscapeLineSeparators) {
    const json value = {{"zeta", 1}, {"audio_filepath", "clips/train/00001.wav"}, {"text", "a\u2028b\u2029c\u0085d"}};
    const std::string line = Json::compact(value);
    EXPECT_EQ(line, R"({"audio_filepath":"clips/train/00001.wav","text":"a\u2028b\u2029c\u0085d","zeta":1})");
    EXPECT_EQ(Json::parse(line), value);
    // The pretty form sorts keys too, indents by two spaces and ends with a newline.
    EXPECT_EQ(Json::pretty(json{{"b", 1}, {"a", 2}}), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
}

TEST(Json, InvalidUtf8InStringsIsReplacedNotFatal) {
    const json value = {{"text", std::string("ok\xFF")}};
    // The invalid byte 0xFF is replaced by U+FFFD, encoded as EF BF BD, instead of raising an
    // error.
    EXPECT_EQ(Json::compact(value), "{\"text\":\"ok\xEF\xBF\xBD\"}");
}

TEST(Json, StrictReadersNameTheKey) {
    const json object = Json::parse(R"({"n": 3, "f": 2.5, "whole": 4.0, "s": "x", "b": true, "neg": -1, "nil": null})");
    EXPECT_EQ(Json::requiredInt(object, "n"), 3);
    // 4.0 counts as an integer because it has no fraction, and 626 shows an integer is accepted
    // where a double is asked for.
    EXPECT_EQ(Json::requiredInt(object, "whole"), 4);
    EXPECT_DOUBLE_EQ(Json::requiredDouble(object, "n"), 3.0);
    EXPECT_EQ(Json::requiredString(object, "s"), "x");
    EXPECT_TRUE(Json::requiredBool(object, "b"));
    EXPECT_FALSE(Json::optionalString(object, "absent").has_value());
    // A null value reads as absent for the optional readers.
    EXPECT_FALSE(Json::optionalInt(object, "nil").has_value());

    struct Case {
        const char* name;
        std::function<void()> read;
        const char* keyInMessage;
    };
    const Case cases[] = {
        {"missing key", [&] { Json::requiredString(object, "missing"); }, "missing"},
        {"fraction as integer", [&] { Json::requiredInt(object, "f"); }, "f"},
        {"string as number", [&] { Json::requiredDouble(object, "s"); }, "s"},
        {"number as bool", [&] { Json::requiredBool(object, "n"); }, "n"},
        {"negative as unsigned", [&] { Json::requiredUInt(object, "neg"); }, "neg"},
        {"optional of wrong type", [&] { Json::optionalBool(object, "s"); }, "s"},
        {"not an object", [&] { Json::requiredInt(json::array(), "n"); }, "n"},
    };
    // Each failure, including reading from an array instead of an object, must name the key in
    // double quotes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.read();
            ADD_FAILURE() << "no error";
        } catch (const Platform::JsonError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.keyInMessage + "\""), std::string::npos)
                << e.what();
        }
    }
    // Truncated input is a JsonError.
    EXPECT_THROW(Json::parse("{\"a\": "), Platform::JsonError);
}
