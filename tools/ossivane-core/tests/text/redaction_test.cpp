#include "text/redaction.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace ossivane_core;

namespace {

std::string cut_mark(std::size_t length) {
    return fmt::format("... [cut, {} bytes in all]", length);
}

const std::string LONG_KEY = R"(pk-"q" &x=1/é\z)";
const std::string SHORT_KEY = R"(q"7\Z)";

} // namespace

// Each key as a peer may echo it: as it is, as a query value, inside a JSON string, or as a log
// line already shows it. Short keys only where they stand as a whole token.
TEST(Redaction, EverySpellingOfTheKeyIsStarred) {
    struct Case {
        std::string key;
        std::string message;
        std::string written;
    } cases[] = {
        {"k7Q2x", "reason \"bad key k7Q2x\"", "reason \"bad key ***\""},
        {"k7Q2x", "k7Q2x,(k7Q2x).k7Q2x_k7Q2x", "***,(***).***_***"},
        {"k7Q2x", "k7Q2xy ak7Q2x k7Q2x9 9k7Q2x", "k7Q2xy ak7Q2x k7Q2x9 9k7Q2x"},
        {"Zq7Kx9p", "401 Zq7Kx9p\nZq7Kx9pA", "401 ***\\nZq7Kx9pA"},
        {"a\"b\\c", R"({"key":"a\"b\\c"} a%22b%5Cc a%22b%5cc a"b\c)",
         R"({"key":"***"} *** *** ***)"},
        {"Long\"Key\\With-Quote", R"({"error":"bad key Long\"Key\\With-Quote"})",
         R"({"error":"bad key ***"})"},
        {"x y+z/w-1234", "echo x%20y%2Bz%2Fw-1234 or x%20y%2bz%2fw-1234 or x y+z/w-1234",
         "echo *** or *** or ***"},
        {"LONGKEY-1234", "inside wordsLONGKEY-1234andmore", "inside words***andmore"},
        {"ключ-12345", R"("\u043a\u043b\u044e\u0447-12345" "ключ-12345")", R"("***" "***")"},
        {"tab\tkey-0001", "raw tab\tkey-0001, shown tab\\tkey-0001", "raw ***, shown ***"},
        // A key taken from an address as written is known decoded too.
        {"k%2B1%2F2", "echo k+1/2 and k%2B1%2F2", "echo *** and ***"},
        // Eight bytes are enough to be starred inside words.
        {"ABCD1234", "xABCD1234y ABCD123y", "x***y ABCD123y"},
        // Form encoding spells a space as "+" and may need no "%" at all; .NET then escapes
        // the "+" inside a JSON string.
        {"my key 123456", "bad key my+key+123456.", "bad key ***."},
        {"my key 123456", R"({"echo":"my\u002Bkey\u002b123456"})", R"({"echo":"***"})"},
        // A percent escape at the end of the key, and at the end of the text.
        {"abc-12345%2B", "echo abc-12345+ abc-12345%252B abc-12345%2b", "echo *** *** ***"},
        // Above the first plane a JSON writer escapes a surrogate pair, in either case.
        {"key-\U0001F511-9", R"("key-\ud83d\udd11-9" "key-\uD83D\uDD11-9" "key-🔑-9")",
         R"("***" "***" "***")"},
        // The long key in each escaping a server may echo it in: Go (\u0026), .NET (\u0022,
        // \u005C, either case), Jackson (\u00E9), PHP (\/), form encoding ("+", %XX), Python's
        // percent-encoder (leaves "/"), one escaping over another, and mixes of them.
        {LONG_KEY, R"({"error":"bad key pk-\"q\" \u0026x=1/é\\z"})", R"({"error":"bad key ***"})"},
        {LONG_KEY, R"(pk-\u0022q\u0022 \u0026x=1/\u00E9\u005Cz.)", "***."},
        {LONG_KEY, R"(pk-\u0022q\u0022 \u0026x=1/\u00e9\u005cz.)", "***."},
        {LONG_KEY, R"(pk-\"q\" &x=1/\u00E9\\z)", "***"},
        {LONG_KEY, R"(pk-\"q\" &x=1\/\u00e9\\z)", "***"},
        {LONG_KEY, "key=pk-%22q%22+%26x%3D1%2F%C3%A9%5Cz&v=1", "key=***&v=1"},
        {LONG_KEY, "key=pk-%22q%22%20%26x%3D1/%c3%a9%5cz&v=1", "key=***&v=1"},
        {LONG_KEY, R"("pk-%22q%22%20%26x%3D1\/%C3%A9%5Cz")", R"("***")"},
        {LONG_KEY, R"("pk-%22q%22\u002B%26x%3D1%2F%C3%A9%5Cz")", R"("***")"},
        {LONG_KEY, "pk-%5C%22q%5C%22+%26x%3D1%2F%5Cu00e9%5C%5Cz", "***"},
        {LONG_KEY, R"(pk-\u0022q"\u0020&x\u003D1/é\z)", "***"},
        // JSON-escaped, then percent-encoded, with no "+" to read as a space.
        {LONG_KEY, "bad key pk-%5C%22q%5C%22%20%5Cu0026x%3D1/%5Cu00e9%5C%5Cz end",
         "bad key *** end"},
        // Escaped twice over: JSON inside a JSON string (an error body relayed as a string
        // field), percent-encoded twice (a request target as a redirect's query value), and the
        // mixes.
        {LONG_KEY, R"({"type":"Alert","data":{"symbol":"key=pk-\\\"q\\\" &x=1/\\u00e9\\\\z"}})",
         R"({"type":"Alert","data":{"symbol":"key=***"}})"},
        {LONG_KEY, R"(pk-\\u0022q\\u0022 \\u0026x=1\/\\u00E9\\u005Cz)", "***"},
        {LONG_KEY, R"(pk-\u005C\u0022q\u005C\u0022 \u0026x=1\u005C/\u005Cu00e9\u005C\u005Cz)",
         "***"},
        {LONG_KEY, "next=pk-%2522q%2522%2B%2526x%253D1%252F%25C3%25A9%255Cz&v=1", "next=***&v=1"},
        {LONG_KEY, "next=pk-%2522q%2522%2520%2526x%253d1/%25c3%25a9%255cz&v=1", "next=***&v=1"},
        // Percent signs and the "+" only an escape spells.
        {LONG_KEY,
         R"("pk-\u002522q\u002522\u002B\u002526x\u00253D1\u00252F\u0025C3\u0025A9\u00255Cz")",
         R"("***")"},
        // The short key, as a whole token of the reading it is found in.
        {SHORT_KEY, R"({"k":"q\"7\\Z","n":"q\u00227\u005CZ","m":"q\"7\u005cZ"})",
         R"({"k":"***","n":"***","m":"***"})"},
        {SHORT_KEY, "api=q%227%5CZ&b=q%227%5cZ", "api=***&b=***"},
        {SHORT_KEY, R"(\nq\"7\\Z\u0020)", R"(\n***\u0020)"},
        {SHORT_KEY, R"(xq\"7\\Z q%227%5CZ9 \u0041q"7\Z)", R"(xq\"7\\Z q%227%5CZ9 \u0041q"7\Z)"},
        {SHORT_KEY, R"({"e":"q\\\"7\\\\Z"} q%25227%255CZ)", R"({"e":"***"} ***)"},
        {SHORT_KEY, R"(xq\\\"7\\\\Z q%25227%255CZ9)", R"(xq\\\"7\\\\Z q%25227%255CZ9)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_log_text(c.message, std::vector<std::string>{c.key}), c.written) << c.key;
    }
    EXPECT_EQ(redact_key("a%22b%5Cc said a\"b\\c", std::string("a\"b\\c")), "*** said ***");
    EXPECT_EQ(redact_key("k7Q2x", std::nullopt), "k7Q2x");
    EXPECT_EQ(redact_key("k7Q2x", std::string()), "k7Q2x");
}

TEST(Redaction, EveryApiKeyParameterOfEveryAddressIsHidden) {
    struct Case {
        std::string message;
        std::string written;
    } cases[] = {
        {"x&api_key=AAAA1111&api_key=BBBB2222", "x&api_key=***&api_key=***"},
        {"wss://h/p?v=1#frag&api_key=K1", "wss://h/p?v=1#frag"},
        {"wss://h/p#f?api_key=K1", "wss://h/p#f"},
        {"wss://h/p?api_key=A&api_key=B&v=1&api_key=C#f&api_key=D end", "wss://h/p?v=1#f end"},
        {"a ws://h/?api_key=A b 'wss://g/?x=1&api_key=B' c", "a ws://h/ b 'wss://g/?x=1' c"},
        {"see wss://h/p?v=1#api_key=K1 now", "see wss://h/p?v=1 now"},
        {"see wss://h/p#api_key=K1&x=1", "see wss://h/p#api_key=***&x=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_log_text(c.message, std::vector<std::string>{}), c.written) << c.message;
    }
    EXPECT_EQ(without_api_key("wss://h/p?api_key=A&api_key=B&v=1&api_key=C#f&api_key=D"),
              "wss://h/p?v=1#f");
    EXPECT_EQ(without_api_key("wss://h/p#f?x=1&api_key=K"), "wss://h/p#f?x=1");
    EXPECT_EQ(without_api_key("wss://h/p?v=1#api_key=K"), "wss://h/p?v=1");
    EXPECT_EQ(without_api_key("wss://h/p#api_key=K&x=1"), "wss://h/p#x=1");
    EXPECT_EQ(without_api_key("wss://h/p?api_key=K#api_key=L#f"), "wss://h/p#f");
}

TEST(Redaction, ApiKeyValuesAreTheParametersAsWritten) {
    struct Case {
        std::string url;
        std::vector<std::string_view> values;
    } cases[] = {
        {"wss://h/p?api_key=K1", {"K1"}},
        {"wss://h/p?v=1&api_key=a%26b&api_key=K2#api_key=K3", {"a%26b", "K2", "K3"}},
        {"wss://h/p#api_key=K4&x=1", {"K4"}},
        {"wss://h/p#f&api_key=K3", {"K3"}},
        {"wss://h/p?api_key=&my_api_key=x&api_keyx=y", {}},
        // Values never overlap: a "?" inside one is part of it.
        {"?api_key=x?api_key=y", {"x?api_key=y"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api_key_values(c.url), c.values) << c.url;
    }
}

TEST(Redaction, WhatIsRegisteredIsBounded) {
    std::string url = "wss://h/p";
    for (int i = 0; i < 100000; ++i) {
        url += fmt::format("{}api_key=K{:06}", i == 0 ? '?' : '&', i);
    }
    const auto values = api_key_values(url);
    ASSERT_EQ(values.size(), 100000u);
    SecretSet set;
    for (const auto& value : values) {
        set.add(value);
    }
    EXPECT_EQ(set.size(), MAX_SECRETS);
    // Added again, the oldest kept becomes the newest and outlives the next one.
    set.add("K099984");
    set.add("NEW-KEY-1");
    EXPECT_EQ(set.redact("K099984 K099985 K099999 K000000 NEW-KEY-1"),
              "*** K099985 *** K000000 ***");

    // A key beyond MAX_SECRET_LENGTH is kept in part, and takes the rest of the text with it.
    const std::string huge = "H" + std::string(MAX_SECRET_LENGTH, 'u') + "GE";
    SecretSet big;
    big.add(huge);
    EXPECT_EQ(big.redact("echo " + huge + " tail"), "echo ***");
    EXPECT_EQ(big.redact("echo " + huge.substr(0, MAX_SECRET_LENGTH - 1)),
              "echo " + huge.substr(0, MAX_SECRET_LENGTH - 1));
}

TEST(Redaction, QuotesAreCutWithTheirLengthNeverInsideACharacterOrASecret) {
    SecretSet set;
    set.add("SPLIT-ME-KEY");
    const std::string at_limit(QUOTE_LIMIT, 'c');
    EXPECT_EQ(cut_peer_text(at_limit, set), at_limit);

    const std::string frame =
        std::string(QUOTE_LIMIT - 4, 'a') + "SPLIT-ME-KEY" + std::string(15 << 20, 'b');
    EXPECT_EQ(cut_peer_text(frame, set),
              std::string(QUOTE_LIMIT - 4, 'a') + cut_mark(frame.size()));

    // Escaped, a key is never cut in part either, however wide its spelling: as a .NET writer
    // spells it (40 bytes), and a 64-character key with every character escaped, percent over
    // JSON ("%5CuXXXX") or JSON inside a JSON string ("\u005Cu00XX"), or escaped twice over
    // (36 bytes a character, the key longer than a quote).
    const auto every_character = [](std::string_view key, std::string_view form) {
        std::string out;
        for (const char c : key) {
            out += fmt::format(fmt::runtime(form), static_cast<unsigned char>(c));
        }
        return out;
    };
    const std::string wide_key = "wide-key-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJKLMNOPQ";
    ASSERT_EQ(wide_key.size(), 64u);
    struct Escaped {
        std::string key;
        std::string spelling;
        std::size_t before_cut;
    } escaped[] = {
        {LONG_KEY, R"(pk-\u0022q\u0022 \u0026x=1/\u00E9\u005Cz)", 20},
        {wide_key, every_character(wide_key, "%5Cu{:04X}"), 14 * 8},
        {wide_key, every_character(wide_key, "\\u005Cu{:04x}"), 14 * 11},
        {wide_key, every_character(every_character(wide_key, "\\u{:04x}"), "\\u{:04X}"), 20},
        // A secret of any bytes (a value read from an address is percent-decoded) may end and
        // start inside two characters above the first plane: each takes its whole spelling.
        {"\x91\xF0", every_character(R"(\ud83d\udd11\ud83d\udd12)", "\\u{:04X}"), 1},
    };
    for (const auto& e : escaped) {
        const std::string text = std::string(QUOTE_LIMIT - e.before_cut, 'a') + e.spelling +
                                 std::string(QUOTE_LIMIT, 'b');
        SecretSet key;
        key.add(e.key);
        const std::string quoted = cut_peer_text(text, key);
        const std::string before_cut(QUOTE_LIMIT - e.before_cut, 'a');
        ASSERT_TRUE(quoted.starts_with(before_cut)) << e.spelling.substr(0, 24);
        EXPECT_EQ(quoted.substr(before_cut.size()), cut_mark(text.size()))
            << e.spelling.substr(0, 24);
        EXPECT_EQ(key.redact(quoted), quoted);
    }

    std::string euros;
    while (euros.size() < 2 * QUOTE_LIMIT) {
        euros += "€";
    }
    const std::size_t whole = QUOTE_LIMIT / 3 * 3;
    EXPECT_EQ(cut_peer_text(euros, set), euros.substr(0, whole) + cut_mark(euros.size()));
}

TEST(Redaction, LogLinesAreCutToTheLineLimit) {
    // Escaped, these bytes would be six times as long.
    const std::string flood = "frame: " + std::string(15 << 20, '\x01');
    const std::string written = clean_log_text(flood, std::vector<std::string>{});
    EXPECT_LE(written.size(), LINE_LIMIT + cut_mark(flood.size()).size());
    EXPECT_TRUE(written.starts_with("frame: \\u0001\\u0001")) << written.substr(0, 40);
    EXPECT_TRUE(written.ends_with(cut_mark(flood.size())));

    // A key across the limit is left out whole, not shown in part.
    const std::string edge = std::string(LINE_LIMIT - 3, 'a') + "EDGE-SECRET-1" + "bbb";
    EXPECT_EQ(clean_log_text(edge, std::vector<std::string>{"EDGE-SECRET-1"}),
              std::string(LINE_LIMIT - 3, 'a') + cut_mark(edge.size()));
}
