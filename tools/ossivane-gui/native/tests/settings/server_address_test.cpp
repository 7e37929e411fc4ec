/*
 * Tests the address helpers: the built-in server constants, the fallback from settings to the
 * default API base, building a WebSocket address from an HTTP base and a stream path, and adding
 * or removing the api_key query parameter. Each table test runs its rows through one helper and
 * streams the input on failure, so the failing row is named in the output.
 */
#include "settings/runtime_settings.hpp"
#include "settings/server_address.hpp"

#include <gtest/gtest.h>

namespace ossivane_gui {
namespace {

TEST(ServerAddress, BuiltInAddressesNameTheSameReservedHost) {
    EXPECT_EQ(DEFAULT_API_BASE, "https://feed.brimvatch.example");
    EXPECT_EQ(DEFAULT_API_BASE.size(), 30u);
    EXPECT_EQ(default_quic_url(), "quic://feed.brimvatch.example:4433");
    EXPECT_EQ(default_quic_url().size(), 34u);
    // A default RuntimeSettings already carries the QUIC address, while its api_url stays absent
    // and is only resolved through effective_api_url.
    EXPECT_EQ(RuntimeSettings{}.quic_url, default_quic_url());
}

TEST(ServerAddress, EffectiveUrlFallsBackOnlyWhenAbsent) {
    RuntimeSettings settings;
    EXPECT_EQ(effective_api_url(settings), DEFAULT_API_BASE);
    EXPECT_EQ(stream_url(effective_api_url(settings), ALERTS_STREAM_PATH),
              "wss://feed.brimvatch.example/api/ws/alerts");
    // An empty address is kept as the user's choice, not replaced by the default; stream_url then
    // yields the bare path.
    settings.api_url = "";
    EXPECT_EQ(effective_api_url(settings), "");
    EXPECT_EQ(stream_url(effective_api_url(settings), NEWS_STREAM_PATH), "/api/ws/news");
    settings.api_url = "http://10.0.0.5:8080";
    EXPECT_EQ(effective_api_url(settings), "http://10.0.0.5:8080");
}

struct StreamCase {
    const char* base;
    const char* path;
    const char* expected;
};

// Rows show the rules: a lowercase http or https scheme becomes ws or wss and an uppercase one is
// left alone; trailing slashes are dropped before the path is appended; a ws base is kept; a base
// with no scheme keeps its text; an empty or all-slash base gives the path alone.
TEST(ServerAddress, StreamUrlTable) {
    const StreamCase cases[] = {
        {"https://host:8443/", "/api/ws/patterns", "wss://host:8443/api/ws/patterns"},
        {"http://host///", "/api/ws/patterns", "ws://host/api/ws/patterns"},
        {"http://host", "/api/ws/alerts", "ws://host/api/ws/alerts"},
        {"HTTPS://host", "/api/ws/alerts", "HTTPS://host/api/ws/alerts"},
        {"https://proxy/fwd/http://inner", "/api/ws/news",
         "wss://proxy/fwd/ws://inner/api/ws/news"},
        {"host.local", "/api/ws/news", "host.local/api/ws/news"},
        {"ws://host/", "/api/ws/news", "ws://host/api/ws/news"},
        {"", "/api/ws/alerts", "/api/ws/alerts"},
        {"///", "/api/ws/alerts", "/api/ws/alerts"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stream_url(c.base, c.path), c.expected) << c.base;
    }
}

struct KeyCase {
    const char* address;
    std::optional<std::string> key;
    const char* expected;
};

// The key is percent-encoded, so query characters in it cannot add parameters or end the query,
// while hyphen, dot, underscore and tilde pass unchanged. An existing query gets the key after an
// ampersand, and a missing or empty key leaves the address unchanged.
TEST(ServerAddress, ApiKeyQueryTable) {
    const KeyCase cases[] = {
        {"wss://host/api/ws/alerts", "k3y-A.b_c~9", "wss://host/api/ws/alerts?api_key=k3y-A.b_c~9"},
        {"wss://host/api/ws/alerts?v=2", "abc", "wss://host/api/ws/alerts?v=2&api_key=abc"},
        {"wss://host/api/ws/alerts", std::nullopt, "wss://host/api/ws/alerts"},
        {"wss://host/api/ws/alerts", "", "wss://host/api/ws/alerts"},
        // A key that would otherwise add parameters, end at a fragment or break the address.
        {"wss://h/p", "a&b=c#d", "wss://h/p?api_key=a%26b%3Dc%23d"},
        {"wss://h/p", "x y+z%/?", "wss://h/p?api_key=x%20y%2Bz%25%2F%3F"},
        {"wss://h/p", "é", "wss://h/p?api_key=%C3%A9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_api_key_query(c.address, c.key), c.expected) << c.address;
    }
}

// Every api_key parameter is removed by its exact name, with the other parameters kept in order
// and any fragment kept, and the question mark dropped when nothing is left. A name that only ends
// in api_key, or api_key in the path, is untouched. The rows reuse StreamCase: base is the input
// and path is unused.
TEST(ServerAddress, KeyIsRemovedForLogs) {
    const StreamCase cases[] = {
        {"wss://h/p?api_key=SECRET", "", "wss://h/p"},
        {"wss://h/p?v=2&api_key=SECRET", "", "wss://h/p?v=2"},
        {"wss://h/p?api_key=SECRET&v=2", "", "wss://h/p?v=2"},
        {"wss://h/p?a=1&api_key=S1&b=2&api_key=S2", "", "wss://h/p?a=1&b=2"},
        {"wss://h/p?api_key=SECRET#top", "", "wss://h/p#top"},
        {"wss://h/p?my_api_key=x", "", "wss://h/p?my_api_key=x"},
        {"wss://h/api_key=x", "", "wss://h/api_key=x"},
        {"https://host:8443", "", "https://host:8443"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(without_api_key_query(c.base), c.expected) << c.base;
    }
    // Round trip: the ampersand in the key is encoded when added, so removal takes the whole key
    // and gives back the address with its own query.
    EXPECT_EQ(without_api_key_query(with_api_key_query("wss://h/p?v=1", "a&b")), "wss://h/p?v=1");
}

} // namespace
} // namespace ossivane_gui
