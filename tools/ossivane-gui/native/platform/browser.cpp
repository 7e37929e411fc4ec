/*
 * Checks that an address is an absolute http or https URL with a host, then hands it to GIO's
 * default handler for that URI.
 */
#include "browser.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

namespace ossivane_gui {

bool is_web_address(std::string_view uri) {
    const std::string text(uri);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) {
        return false;
    }
    const std::string_view scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool web = (scheme == "http" || scheme == "https") && host != nullptr && *host != '\0';
    g_uri_unref(parsed);
    return web;
}

ossivane_core::Result<void> open_in_default_browser(std::string_view uri) {
    // The check runs again here, so no caller can open another scheme through this function.
    if (!is_web_address(uri)) {
        return ossivane_core::fail(fmt::format("not a web address: {}", uri));
    }
    const std::string text(uri);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
        // The message is copied out before the GError is freed.
        std::string message = fmt::format("failed to open {}: {}", uri,
                                          error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        return ossivane_core::fail(std::move(message));
    }
    return {};
}

} // namespace ossivane_gui
