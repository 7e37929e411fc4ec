/*
 * Tests the gate between the page and the host. It checks the grant list, how route_page_call
 * sorts a call by its name, window and origin, which addresses count as the page's own origin, and
 * which addresses the browser helper will open. The routing cases sit in one table and run through
 * one loop, so a failure prints the offending name and window.
 */
#include "access_table.hpp"
#include "app_config.hpp"
#include "browser.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace ossivane_gui;

TEST(AccessTable, OneGrantOfNinetyOperationsForWindowMain) {
    const auto grants = page_capability();
    EXPECT_EQ(grants.size(), 90u);
    std::set<std::string_view> names;
    for (const OperationGrant& g : grants) {
        EXPECT_EQ(g.window, "main") << g.operation;
        names.insert(g.operation);
    }
    // A set of the names the same size as the list means no operation is granted twice.
    EXPECT_EQ(names.size(), grants.size());
}

TEST(AccessTable, RoutesCallsByNameWindowAndOrigin) {
    struct Case {
        std::string_view name;
        std::string_view window;
        bool own_origin;
        CallRoute route;
    };
    // A name without the "host:" prefix goes to Command even when unknown, as "foo" does. A
    // "host:" name goes to Operation only when granted, and "host:" alone is refused. Another
    // window, or another origin, refuses even the plain commands.
    const std::vector<Case> cases = {
        {"get_version", "main", true, CallRoute::Command},
        {"set_always_on_top", "main", true, CallRoute::Command},
        {"close_window", "main", true, CallRoute::Command},
        {"foo", "main", true, CallRoute::Command},
        {"host:event.listen", "main", true, CallRoute::Operation},
        {"host:webview.toggle_devtools", "main", true, CallRoute::Operation},
        {"host:window.close", "main", true, CallRoute::Operation},
        {"host:window.set_always_on_top", "main", true, CallRoute::Operation},
        {"host:tray.create", "main", true, CallRoute::Operation},
        {"host:window.minimize", "main", true, CallRoute::Refused},
        {"host:window.hide", "main", true, CallRoute::Refused},
        {"host:window.set_position", "main", true, CallRoute::Refused},
        {"host:window.set_size", "main", true, CallRoute::Refused},
        {"host:window.set_title", "main", true, CallRoute::Refused},
        {"host:webview.create", "main", true, CallRoute::Refused},
        {"host:app.hide", "main", true, CallRoute::Refused},
        {"host:", "main", true, CallRoute::Refused},
        {"host:event.listen", "other", true, CallRoute::Refused},
        // Another origin gets nothing, not even the application's commands.
        {"host:event.listen", "main", false, CallRoute::Refused},
        {"get_version", "main", false, CallRoute::Refused},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(route_page_call(c.name, c.window, c.own_origin), c.route)
            << c.name << " " << c.window;
    }
    // A refusal's text quotes the full call name, prefix included.
    EXPECT_EQ(refused_call_text("host:window.minimize"),
              "Command host:window.minimize not allowed by ACL");
}

// The host must be exactly "localhost" with no port, although a path, query or fragment may
// follow. So "localhost.evil.example", ":8080", another scheme and the empty string all fail.
TEST(PageOrigin, OnlyOurSchemeAndHost) {
    EXPECT_TRUE(is_page_origin("ossivane://localhost"));
    EXPECT_TRUE(is_page_origin("ossivane://localhost/"));
    EXPECT_TRUE(is_page_origin("ossivane://localhost/index.html?x#y"));
    EXPECT_FALSE(is_page_origin("ossivane://localhost.evil.example/"));
    EXPECT_FALSE(is_page_origin("ossivane://localhost:8080/"));
    EXPECT_FALSE(is_page_origin("ossivane://other/"));
    EXPECT_FALSE(is_page_origin("https://localhost/"));
    EXPECT_FALSE(is_page_origin("about:blank"));
    EXPECT_FALSE(is_page_origin(""));
}

TEST(Browser, OnlyWebAddressesAreOpened) {
    EXPECT_TRUE(is_web_address("https://www.tradingview.com/chart/?symbol=BRK.B"));
    EXPECT_TRUE(is_web_address("http://example.com"));
    EXPECT_FALSE(is_web_address("file:///etc/passwd"));
    EXPECT_FALSE(is_web_address("javascript:alert(1)"));
    EXPECT_FALSE(is_web_address("ossivane://localhost/"));
    EXPECT_FALSE(is_web_address("https:///nohost"));
    EXPECT_FALSE(is_web_address("not a uri"));
    // A refused address comes back as an error naming it after "not a web address: ".
    EXPECT_EQ(open_in_default_browser("file:///etc/passwd").error(),
              "not a web address: file:///etc/passwd");
}
