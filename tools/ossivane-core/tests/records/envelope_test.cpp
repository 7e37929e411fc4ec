// One table of envelope cases, run against the news, pattern and alert streams.
#include "envelope_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ossivane_core::stream_test;

namespace {

// $E enum name, $D the variant with a record payload, $P a valid payload of it and $W its
// written form.
// `expect` is checked on `text`: a full error with " at line" is compared exactly, any other text
// must equal the message (or outcome) alone. `swapped` ("data" before "type") must give the same
// outcome, or the same error message at a position of its own.
struct Case {
    // Label passed to SCOPED_TRACE.
    const char* name;
    const char* text;
    // Null when no reordered text is checked.
    const char* swapped;
    const char* expect;
};

// Placeholders are filled per stream by substitute; besides those named above, $NAMES, $RECORD,
// $DUP, $DUPKEY and $FIRSTKEY appear. Ping accepts a missing or null data, but the array form
// needs both elements and a third one counts as trailing. Columns follow the text: a value of the
// wrong kind for type is reported at its first character (9), trailing text at its first
// character, a duplicate at the closing quote of the repeated key. Unknown keys may repeat and
// nest, yet their values must still parse.
const Case cases[] = {
    // Ping forms.
    {"ping bare", R"({"type":"Ping"})", nullptr, "Ping"},
    {"ping null data", R"({"type":"Ping","data":null})", R"({"data":null,"type":"Ping"})", "Ping"},
    {"ping array", R"(["Ping",null])", nullptr, "Ping"},
    {"ping array spaced", " [ \"Ping\" , null ] \n", nullptr, "Ping"},
    {"ping array without payload", R"(["Ping"])", nullptr,
     "invalid length 1, expected adjacently tagged enum $E at line 1 column 8"},
    {"empty array", R"([])", nullptr,
     "invalid length 0, expected adjacently tagged enum $E at line 1 column 2"},
    {"ping with object payload", R"({"type":"Ping","data":{}})", R"({"data":{},"type":"Ping"})",
     "invalid type: map, expected unit variant $E::Ping at line 1 column 22"},
    {"ping with false payload", R"({"type":"Ping","data":false})",
     R"({"data":false,"type":"Ping"})",
     "invalid type: boolean `false`, expected unit variant $E::Ping at line 1 column 27"},
    {"ping array with payload", R"(["Ping",1])", nullptr,
     "invalid type: integer `1`, expected unit variant $E::Ping at line 1 column 9"},

    // Status forms.
    {"status true", R"({"type":"Status","data":{"connected":true}})",
     R"({"data":{"connected":true},"type":"Status"})", "Status true"},
    {"status false among other keys",
     R"({"x":1,"type":"Status","y":[1,{"a":null}],"data":{"connected":false,"reason":"x"},"extra":[1,2]})",
     R"({"x":1,"data":{"reason":"x","connected":false},"y":{},"type":"Status","extra":[1,2]})",
     "Status false"},
    {"status array form", R"(["Status",{"connected":true}])", nullptr, "Status true"},
    {"status without connected", R"({"type":"Status","data":{}})", R"({"data":{},"type":"Status"})",
     "missing field `connected` at line 1 column 26"},
    {"status connected as string", R"({"type":"Status","data":{"connected":"true"}})",
     R"({"data":{"connected":"true"},"type":"Status"})",
     "invalid type: string \"true\", expected a boolean at line 1 column 43"},
    {"status connected as integer", R"({"type":"Status","data":{"connected":1}})",
     R"({"data":{"connected":1},"type":"Status"})",
     "invalid type: integer `1`, expected a boolean at line 1 column 38"},
    {"status connected twice", R"({"type":"Status","data":{"connected":true,"connected":true}})",
     R"({"data":{"connected":true,"connected":true},"type":"Status"})",
     "duplicate field `connected` at line 1 column 53"},
    {"status payload array", R"({"type":"Status","data":[true]})",
     R"({"data":[true],"type":"Status"})",
     "invalid type: sequence, expected struct variant $E::Status at line 1 column 24"},
    {"status payload null", R"({"type":"Status","data":null})", R"({"data":null,"type":"Status"})",
     "invalid type: null, expected struct variant $E::Status at line 1 column 28"},
    {"status key on envelope", R"({"type":"Status","connected":true})", nullptr,
     "missing field `data` at line 1 column 34"},

    // Missing, repeated and misspelt keys.
    {"empty object", R"({})", nullptr, "missing field `type` at line 1 column 2"},
    {"data only", R"({"data":{"connected":true}})", nullptr,
     "missing field `type` at line 1 column 27"},
    {"payload variant without data", R"({"type":"$D"})", nullptr, "missing field `data`"},
    {"type twice", R"({"type":"Ping","type":"Ping"})", nullptr,
     "duplicate field `type` at line 1 column 21"},
    {"data twice before type", R"({"data":null,"data":null,"type":"Ping"})", nullptr,
     "duplicate field `data` at line 1 column 19"},
    {"data again after payload",
     R"({"type":"Status","data":{"connected":true},"data":{"connected":true}})",
     R"({"data":{"connected":true},"type":"Status","data":{"connected":true}})",
     "duplicate field `data` at line 1 column 49"},
    {"type again after payload", R"({"type":"Ping","data":null,"type":"Ping"})",
     R"({"data":null,"type":"Ping","type":"Ping"})", "duplicate field `type` at line 1 column 33"},
    {"capitalised keys are other keys", R"({"Type":"Ping","type":"Ping","Data":1})", nullptr,
     "Ping"},
    {"unknown key repeated", R"({"x":1,"x":2,"type":"Ping","x":3})", nullptr, "Ping"},
    {"unknown key with malformed value", R"({"x":[1,],"type":"Ping"})", nullptr,
     "expected value at line 1 column 9"},

    // Variant names.
    {"small letters", R"({"type":"status","data":{"connected":true}})",
     R"({"data":{"connected":true},"type":"status"})",
     "unknown variant `status`, expected $NAMES at line 1 column 16"},
    {"capitals", R"({"type":"PING"})", nullptr,
     "unknown variant `PING`, expected $NAMES at line 1 column 14"},
    {"wrapped name", R"({"type":{"Ping":null}})", nullptr, "Ping"},
    {"wrapped status", R"({"type":{"Status":null},"data":{"connected":false}})",
     R"({"data":{"connected":false},"type":{"Status":null}})", "Status false"},
    {"wrapped name with value", R"({"type":{"Ping":1}})", nullptr,
     "invalid type: integer `1`, expected unit at line 1 column 17"},
    {"wrapped name with second key", R"({"type":{"Ping":null,"x":null}})", nullptr,
     "expected value"},
    {"wrapped unknown name", R"({"type":{"Pong":null}})", nullptr,
     "unknown variant `Pong`, expected $NAMES at line 1 column 15"},
    {"type as number", R"({"type":1})", nullptr, "expected value at line 1 column 9"},
    {"type as null", R"({"type":null})", nullptr, "expected value at line 1 column 9"},
    {"type as array", R"({"type":["Ping"]})", nullptr, "expected value at line 1 column 9"},
    {"array name not a string", R"([1,null])", nullptr,
     "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
    {"array name wrapped", R"([{"Ping":null},null])", nullptr,
     "invalid type: map, expected variant identifier at line 1 column 1"},
    {"array unknown name", R"(["ping",null])", nullptr,
     "unknown variant `ping`, expected $NAMES at line 1 column 7"},

    // The whole text.
    {"empty text", "", nullptr, "EOF while parsing a value at line 1 column 0"},
    {"blanks only", " \n ", nullptr, "EOF while parsing a value at line 2 column 1"},
    {"string", R"("Ping")", nullptr,
     "invalid type: string \"Ping\", expected adjacently tagged enum $E at line 1 column 6"},
    {"null", "null", nullptr,
     "invalid type: null, expected adjacently tagged enum $E at line 1 column 4"},
    {"blanks around", " \t{\"type\":\"Ping\"}\r\n ", nullptr, "Ping"},
    {"text after value", R"({"type":"Ping"} x)", nullptr,
     "trailing characters at line 1 column 17"},
    {"second message", R"({"type":"Ping"}{"type":"Ping"})", nullptr,
     "trailing characters at line 1 column 16"},
    {"third array element", R"(["Ping",null,null])", nullptr,
     "trailing characters at line 1 column 14"},
    {"array trailing comma", R"(["Ping",null,])", nullptr, "trailing comma at line 1 column 14"},
    {"unclosed object", R"({"type":"Ping")", nullptr,
     "EOF while parsing an object at line 1 column 14"},

    // The record payload.
    {"payload", R"({"type":"$D","data":$P})", R"({"data":$P,"type":"$D"})", "$D $W"},
    {"payload among other keys", R"({"a":[],"type":"$D","b":{"c":1},"data":$P,"d":null})",
     R"({"a":[],"data":$P,"b":{"c":1},"type":"$D","d":null})", "$D $W"},
    {"payload in array form", R"(["$D",$P])", nullptr, "$D $W"},
    {"payload null", R"({"type":"$D","data":null})", R"({"data":null,"type":"$D"})",
     "invalid type: null, expected $RECORD"},
    {"payload string", R"({"type":"$D","data":"x"})", R"({"data":"x","type":"$D"})",
     "invalid type: string \"x\", expected $RECORD"},
    {"payload duplicate key", R"({"type":"$D","data":$DUP})", R"({"data":$DUP,"type":"$D"})",
     "duplicate field `$DUPKEY`"},
    {"payload missing key", R"({"type":"$D","data":{}})", R"({"data":{},"type":"$D"})",
     "missing field `$FIRSTKEY`"},
};

// Runs once for each stream kind supplied by envelope_kinds.
class Envelope : public ::testing::TestWithParam<const EnvelopeKind*> {};

TEST_P(Envelope, CasesGiveTheSameOutcomeInBothKeyOrders) {
    const EnvelopeKind& kind = *GetParam();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = kind.substitute(c.text);
        // Expectations get the same placeholders, so one table serves every stream. Some, such as
        // a missing data for $D, carry no position, because the column would depend on the length
        // of the substituted name.
        const std::string expect = kind.substitute(c.expect);
        const std::string got = kind.outcome(text);
        if (expect.find(" at line ") != std::string::npos) {
            EXPECT_EQ(got, expect) << text;
        } else {
            EXPECT_EQ(message_only(got), expect) << text;
        }
        // With data before type, the payload is held until the variant is known, so its errors
        // land at another column; only the messages have to match.
        if (c.swapped != nullptr) {
            const std::string swapped = kind.substitute(c.swapped);
            EXPECT_EQ(message_only(kind.outcome(swapped)), message_only(got)) << swapped;
        }
    }
}

TEST_P(Envelope, HeldPayloadErrorTakesThePositionAfterTheVariantName) {
    const EnvelopeKind& kind = *GetParam();
    EXPECT_EQ(
        kind.outcome(R"({"data":{},"type":"Ping"})"),
        kind.substitute("invalid type: map, expected unit variant $E::Ping at line 1 column 24"));
    EXPECT_EQ(
        kind.outcome("{\"data\":[true],\n\"type\":\"Status\" }"),
        kind.substitute(
            "invalid type: sequence, expected struct variant $E::Status at line 2 column 15"));
    EXPECT_EQ(
        kind.outcome(R"({"data":{"connected":true,"connected":true},"type":{"Status":null}})"),
        "duplicate field `connected` at line 1 column 66");
}

// Unknown values are skipped at any depth, 5000 arrays deep here, while a held payload is limited.
TEST_P(Envelope, UnknownValuesNestDeeplyButHeldPayloadsObeyTheLimit) {
    const EnvelopeKind& kind = *GetParam();
    // nested(n) is n opening brackets followed by n closing ones.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(kind.outcome(R"({"x":)" + nested(5000) + R"(,"type":"Ping"})"), "Ping");
    // The envelope holds one level: 126 more fit, the 127th nested array is the 128th level.
    EXPECT_EQ(message_only(kind.outcome(R"({"data":)" + nested(126) + R"(,"type":"Ping"})")),
              kind.substitute("invalid type: sequence, expected unit variant $E::Ping"));
    // {"data": takes 8 columns, so the 127th [ sits at column 135, where the limit is reported.
    EXPECT_EQ(kind.outcome(R"({"data":)" + nested(127) + R"(,"type":"Ping"})"),
              "recursion limit exceeded at line 1 column 135");
}

// Each instance is named by the label of its kind.
INSTANTIATE_TEST_SUITE_P(Streams, Envelope, ::testing::ValuesIn(envelope_kinds()),
                         [](const auto& info) { return std::string(info.param->label); });

} // namespace
