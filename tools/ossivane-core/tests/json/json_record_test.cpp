// A record description drives reading, writing and key lookup: a small record shows each rule.
#include "json_test_support.hpp"
#include "json/json_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ossivane_core {
namespace {

// Red and Green are listed in enumerator order, and the unknown-variant error below repeats them
// in that order as `Red`, `Green`.
enum class Shade : std::uint8_t { Red, Green };
inline constexpr std::array<std::string_view, 2> SHADE_NAMES{"Red", "Green"};
inline constexpr EnumSpec SHADE_ENUM{SHADE_NAMES};
constexpr const EnumSpec& enum_spec(Shade) {
    return SHADE_ENUM;
}

// One field for each presence and write rule. The description lists them in this order, which is
// also the order members are written and the order the array form reads them by position.
struct Probe {
    std::string name;
    std::string name_long = "default";
    Shade shade = Shade::Red;
    std::optional<std::int64_t> count;
    std::vector<std::string> tags;
    std::optional<double> ratio;
};

using P = Presence;
using W = Written;
// "name" is a prefix of "name_long": a key matched on raw bytes must end at its closing quote.
constexpr auto PROBE = describe_record<Probe>(
    "struct Probe", "struct Probe with 6 elements", field("name", &Probe::name, P::Required),
    field("name_long", &Probe::name_long, P::Defaulted), field("shade", &Probe::shade, P::Required),
    field("count", &Probe::count, P::Optional),
    field("tags", &Probe::tags, P::Defaulted, W::UnlessEmpty),
    field("ratio", &Probe::ratio, P::Optional, W::UnlessNone));

// The writer is compact, with no indent. count has no write rule, so an unset count is written as
// null, while empty tags and an unset ratio are left out.
std::string written(const Probe& p) {
    std::string out;
    JsonWriter w(out);
    write_described<PROBE>(p, w);
    return out;
}

// The record written back, or the error with its position.
std::string read_probe(std::string_view text) {
    // On success the record is written out again, so each case compares text rather than fields.
    auto r = read_document_as<Probe>(text, read_described<PROBE>);
    return r ? written(*r) : r.error().text();
}

TEST(JsonRecord, KeysMatchInAnyOrderSpellingAndSpacing) {
    const std::string full = R"({"name":"a","name_long":"b","shade":"Green","count":3})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {full, full},
        {R"({"count":3,"shade":"Green","name_long":"b","name":"a"})", full},
        {R"({ "name" : "a" , "name_long"  :"b","shade":"Green","count":3 })", full},
        {R"({"\u006eame":"a","name_long":"b","shade":"Green","count":3})", full},
        {R"({"name_lon":1,"name_longer":2,"nam":3,"name":"a","shade":"Red"})",
         R"({"name":"a","name_long":"default","shade":"Red","count":null})"},
        {R"({"Name":"a","shade":"Red"})", "missing field `name` at line 1 column 26"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","count":null,"count":1})", "duplicate field `count` at line 1 column 32"},
        {R"({"shade":"Red","name" :1})", "invalid type: integer `1`, expected a string at line 1 "
                                         "column 24"},
        {R"({"name)", "EOF while parsing a string at line 1 column 6"},
        {R"({"name")", "EOF while parsing an object at line 1 column 7"},
        {R"({"name"x)", "expected `:` at line 1 column 8"},
        {R"({"shade":"Blue"})",
         "unknown variant `Blue`, expected one of `Red`, `Green` at line 1 column 15"},
        {R"(["a","b","Green",null,[],null])",
         R"({"name":"a","name_long":"b","shade":"Green","count":null})"},
        {R"(["a","b","Green",null])",
         "invalid length 5, expected struct Probe with 6 elements at line 1 column 22"},
        {R"(["a"])", "invalid length 2, expected struct Probe with 6 elements at line 1 column 5"},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(read_probe(text), want) << text;
}

// count, which has no write rule, stays in as null; tags and ratio appear only once they are
// filled. The written text reads back to the same text.
TEST(JsonRecord, WriteRulesLeaveOutNoneAndEmptyOnlyWhereDescribed) {
    Probe p;
    p.name = "x";
    EXPECT_EQ(written(p), R"({"name":"x","name_long":"default","shade":"Red","count":null})");
    p.tags = {"t"};
    p.ratio = 0.5;
    p.count = -2;
    EXPECT_EQ(written(p),
              R"({"name":"x","name_long":"default","shade":"Red","count":-2,"tags":["t"],)"
              R"("ratio":0.5})");
    EXPECT_EQ(read_probe(written(p)), written(p));
}

// Reading into a record that held values: fields the text leaves out go back to their defaults.
TEST(JsonRecord, ReadingIntoAUsedRecordRestoresUnmetFields) {
    // Every field the text leaves out starts away from its default. A falsy result from
    // read_document means no error was reported.
    Probe p;
    p.name_long = "old";
    p.count = 9;
    p.tags = {"old"};
    p.ratio = 1.5;
    ASSERT_FALSE(read_document(R"({"name":"n","shade":"Green"})",
                               [&](ValueIn& in) { return read_described<PROBE>(in, p); }));
    EXPECT_EQ(written(p), R"({"name":"n","name_long":"default","shade":"Green","count":null})");
}

// parse_value keeps both type pairs. The read removes the name and shade pairs, takes {"Green":{}}
// as the variant Green, and leaves the unknown pairs in their order. field_index gives a position
// in the description, or 6, one past the last field, for a key that matches none, prefix keys
// included.
TEST(JsonRecord, HeldPairsAreTakenOutAndOthersStay) {
    auto held = parse_value(R"({"type":"x","name":"a","shade":{"Green":{}},"type":"y"})");
    ASSERT_TRUE(held);
    Probe p;
    JsonError error;
    ASSERT_TRUE(read_described_pairs<PROBE>(held->members, p, error)) << error.text();
    EXPECT_EQ(p.shade, Shade::Green);
    ASSERT_EQ(held->members.size(), 2u);
    EXPECT_EQ(held->members[0].key, "type");
    EXPECT_EQ(held->members[1].key, "type");
    EXPECT_EQ(record_spec<PROBE>().expected_array, "struct Probe with 6 elements");
    EXPECT_EQ(field_index(record_spec<PROBE>(), "name_long"), 1u);
    EXPECT_EQ(field_index(record_spec<PROBE>(), "name_lon"), 6u);
}

} // namespace
} // namespace ossivane_core
