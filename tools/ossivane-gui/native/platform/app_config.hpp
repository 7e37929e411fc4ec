#pragma once
// The program's fixed configuration: identity, the window "main", the page's origin and policy.

#include "access_table.hpp"
#include "page_files.hpp"

#include <span>
#include <string_view>

namespace ossivane_gui {

inline constexpr std::string_view PRODUCT_NAME = "brimvatch Monitor";
inline constexpr std::string_view APP_IDENTIFIER = "com.brimvatch.ossivane";
inline constexpr std::string_view PACKAGE_NAME = "ossivane-gui";

// The page is served from a scheme of our own; everything else is a foreign origin.
inline constexpr std::string_view PAGE_SCHEME = "ossivane";
inline constexpr std::string_view PAGE_ORIGIN = "ossivane://localhost";
inline constexpr std::string_view PAGE_START_URI = "ossivane://localhost/";

inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:;";

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
};

inline constexpr WindowConfig MAIN_WINDOW{"main", PRODUCT_NAME, 1200, 800, 900, 400};

// 32 x 32 pixels, RGBA rows from the top (4,096 bytes), made at build time from icons/32x32.png.
std::span<const unsigned char> window_icon_rgba();

// What the window host is built from: all constant data, referenced in place.
struct AppContext {
    WindowConfig window;
    std::string_view content_security_policy;
    const PageFiles* files;
    std::span<const OperationGrant> capability;
    std::span<const unsigned char> icon_rgba;
};

AppContext generated_context();

// True for an address on the page's own origin.
bool is_page_origin(std::string_view uri);

} // namespace ossivane_gui
