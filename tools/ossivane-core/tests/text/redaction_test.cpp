#include "text/redaction.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace ossivane_core;

namespace {

std::string cut_mark(std::size_t length) {
    return fmt::format("... [cut, {} bytes in all]", length);
}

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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_log_text(c.message, std::vector<std::string>{}), c.written) << c.message;
    }
    EXPECT_EQ(without_api_key("wss://h/p?api_key=A&api_key=B&v=1&api_key=C#f&api_key=D"),
              "wss://h/p?v=1#f");
    EXPECT_EQ(without_api_key("wss://h/p#f?x=1&api_key=K"), "wss://h/p#f?x=1");
}

TEST(Redaction, ApiKeyValuesAreTheParametersAsWritten) {
    struct Case {
        std::string url;
        std::vector<std::string_view> values;
    } cases[] = {
        {"wss://h/p?api_key=K1", {"K1"}},
        {"wss://h/p?v=1&api_key=a%26b&api_key=K2#api_key=no", {"a%26b", "K2"}},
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
