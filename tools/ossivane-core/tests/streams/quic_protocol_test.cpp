/*
 * Exercises the QUIC protocol helpers without any network. It covers URL parsing into host, port
 * and a literal-or-lookup flag, the newline-terminated JSON auth request, the check that accepts
 * an auth reply, the auth-reply line reader with its 4096-byte cap, and the frame reader that
 * takes a four-byte big-endian length before the payload. Each reader is fed byte spans made from
 * strings. The tests assert how many bytes one feed consumed and which state it ended in, which
 * pins down that a reader stops at the end of one line or one message and leaves the rest unread.
 */
#include "streams/quic_protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ossivane_core;

namespace {

std::string outcome(std::string_view url) {
    auto r = parse_quic_url(url);
    if (!r) {
        return "error: " + r.error();
    }
    const auto& t = *r;
    return t.host + " " + std::to_string(t.port) + (t.literal ? " literal" : " lookup");
}

// Views the string's characters as bytes without copying, so the span is valid only while that
// string lives; every call here uses it within the full expression that owns the string.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

TEST(QuicUrl, AddressRulesGiveTheirExactTexts) {
    struct Case {
        const char* url;
        const char* expected;
    } cases[] = {
        {"quic://127.0.0.1:4433", "127.0.0.1 4433 literal"},
        {"quic://[::1]:4433", "::1 4433 literal"},
        {"quic://[0:0:0:0:0:0:0:1]:4433", "::1 4433 literal"},
        {"quic://feed.example:4433", "feed.example 4433 lookup"},
        {"quic://localhost:+4433", "localhost 4433 lookup"},
        {"quic://::1:4433", "::1 4433 literal"},
        {"quic://host:0", "host 0 lookup"},
        {"quic://host:65535", "host 65535 lookup"},
        {"QUIC://127.0.0.1:4433", "error: QUIC URL must start with quic://"},
        {"https://host:4433", "error: QUIC URL must start with quic://"},
        {"", "error: QUIC URL must start with quic://"},
        {"quic://feed.example", "error: QUIC URL must include port: feed.example"},
        {"quic://", "error: QUIC URL must include port: "},
        {"quic://host:", "error: Invalid port '': cannot parse integer from empty string"},
        {"quic://host:65536",
         "error: Invalid port '65536': number too large to fit in target type"},
        {"quic://host:70000x",
         "error: Invalid port '70000x': number too large to fit in target type"},
        {"quic://host:4433/alerts",
         "error: Invalid port '4433/alerts': invalid digit found in string"},
        {"quic://host:-1", "error: Invalid port '-1': invalid digit found in string"},
        {"quic://host:+", "error: Invalid port '+': invalid digit found in string"},
        {"quic://host: 4433", "error: Invalid port ' 4433': invalid digit found in string"},
        {"quic://[::1]:x", "error: Invalid port 'x': invalid digit found in string"},
        {"quic://[::1]", "error: Invalid port '1]': invalid digit found in string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.url), c.expected) << c.url;
    }
}

TEST(QuicAuth, RequestIsCompactJsonWithTheKeyEscaped) {
    EXPECT_EQ(auth_request(std::string("k-123")), "{\"action\":\"auth\",\"api_key\":\"k-123\"}\n");
    EXPECT_EQ(auth_request(std::nullopt), "{\"action\":\"auth\",\"api_key\":\"\"}\n");
    EXPECT_EQ(auth_request(std::string("")), "{\"action\":\"auth\",\"api_key\":\"\"}\n");
    EXPECT_EQ(auth_request(std::string("a\"b\\c\n\x01é")),
              "{\"action\":\"auth\",\"api_key\":\"a\\\"b\\\\c\\n\\u0001é\"}\n");
    EXPECT_EQ(PONG_LINE.size(), 18u);
}

// The cases behave like a case-sensitive search for the quoted token "ok" anywhere in the reply.
// Bare ok, "OK" and "ok " with a trailing space all fail.
TEST(QuicAuth, ReplyIsAcceptedWhenItHoldsQuotedOk) {
    EXPECT_TRUE(auth_reply_accepted("\"ok\""));
    EXPECT_TRUE(auth_reply_accepted("{\"status\":\"ok\"}"));
    EXPECT_TRUE(auth_reply_accepted("  \"ok\" then more"));
    EXPECT_FALSE(auth_reply_accepted("ok"));
    EXPECT_FALSE(auth_reply_accepted("{\"status\":\"OK\"}"));
    EXPECT_FALSE(auth_reply_accepted("{\"status\": \"ok \"}"));
    EXPECT_FALSE(auth_reply_accepted(""));
}

TEST(QuicAuth, ReplyLineStopsAtLineFeedAndAt4096Bytes) {
    {
        AuthLineReader r;
        // The result 5 is the four line bytes plus the newline; "after" stays unconsumed, and
        // line() excludes the newline.
        EXPECT_EQ(r.feed(bytes("\"ok\"\nafter")), 5u);
        EXPECT_EQ(r.state(), AuthLineReader::State::Complete);
        EXPECT_EQ(r.line(), "\"ok\"");
    }
    {
        // Exactly 4096 bytes split over two feeds is still accepted, so the limit is inclusive and
        // counts across calls.
        AuthLineReader r;
        const std::string full(4096, 'a');
        r.feed(bytes(full.substr(0, 1000)));
        EXPECT_EQ(r.state(), AuthLineReader::State::Reading);
        r.feed(bytes(full.substr(1000) + "\n"));
        EXPECT_EQ(r.state(), AuthLineReader::State::Complete);
        EXPECT_EQ(r.line().size(), 4096u);
    }
    {
        AuthLineReader r;
        // 4097 bytes without any newline already exceed the cap, so the reader gives up before a
        // line end arrives.
        r.feed(bytes(std::string(4097, 'a')));
        EXPECT_EQ(r.state(), AuthLineReader::State::TooLarge);
    }
}

// "short payload" consumes all 6 bytes and waits in Payload. "second message not read" stops after
// 5 bytes, one prefix plus "a". "over the limit" declares 0x000F4241 = 1,000,001, so only the 4
// prefix bytes are consumed and the trailing "xx" is left.
TEST(QuicFraming, LengthPrefixThenPayload) {
    struct Case {
        const char* name;
        std::string bytes;
        FrameReader::State state;
        std::size_t used;
        std::string payload;
    } cases[] = {
        {"empty message", std::string("\0\0\0\0", 4), FrameReader::State::Complete, 4, ""},
        {"one message", std::string("\0\0\0\x02hi", 6), FrameReader::State::Complete, 6, "hi"},
        {"second message not read",
         std::string("\0\0\0\x01"
                     "a\0\0\0\x01"
                     "b",
                     10),
         FrameReader::State::Complete, 5, "a"},
        {"short prefix", std::string("\0\0", 2), FrameReader::State::Length, 2, ""},
        {"short payload",
         std::string("\0\0\0\x05"
                     "ab",
                     6),
         FrameReader::State::Payload, 6, ""},
        {"over the limit",
         std::string("\x00\x0f\x42\x41"
                     "xx",
                     6),
         FrameReader::State::TooLarge, 4, ""},
        {"huge", std::string("\xff\xff\xff\xff", 4), FrameReader::State::TooLarge, 4, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader r;
        EXPECT_EQ(r.feed(bytes(c.bytes)), c.used);
        EXPECT_EQ(r.state(), c.state);
        if (c.state == FrameReader::State::Complete) {
            EXPECT_EQ(r.take_payload(), c.payload);
        }
    }
    // After TooLarge, length() still reports the declared length rather than resetting it.
    FrameReader over;
    over.feed(bytes(std::string("\x00\x0f\x42\x41", 4)));
    EXPECT_EQ(over.length(), 1'000'001u);
}

TEST(QuicFraming, LargestMessageArrivesInPieces) {
    // 0x000F4240 is 1,000,000, the largest length accepted, delivered as a 3-byte and then a
    // 1-byte feed to show the prefix is assembled across calls.
    std::string prefix("\x00\x0f\x42\x40", 4); // 1,000,000
    FrameReader r;
    r.feed(bytes(prefix.substr(0, 3)));
    r.feed(bytes(prefix.substr(3)));
    EXPECT_EQ(r.state(), FrameReader::State::Payload);
    const std::string chunk(1000, 'x');
    // Each 1000-byte chunk is consumed whole; after 1000 chunks the payload is exactly full and
    // the state turns Complete.
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(r.feed(bytes(chunk)), 1000u);
    }
    EXPECT_EQ(r.state(), FrameReader::State::Complete);
    EXPECT_EQ(r.take_payload().size(), 1'000'000u);
}

TEST(QuicAddress, SocketAddressText) {
    // The flag marks an IPv6 host, which gets brackets so the port colon stays unambiguous.
    EXPECT_EQ(format_socket_address("127.0.0.1", false, 4433), "127.0.0.1:4433");
    EXPECT_EQ(format_socket_address("::1", true, 4433), "[::1]:4433");
}
