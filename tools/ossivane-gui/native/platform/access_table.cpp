/*
 * Decides where each call from the page goes. The grant table pairs operation names with the
 * window label "main", and page_capability hands out the whole table. route_page_call refuses a
 * foreign origin, passes a name without the host prefix as a command, and treats a prefixed name
 * as an operation only when the table holds its exact name for the calling window.
 * refused_call_text gives the answer for a refused call.
 */
#include "access_table.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace ossivane_gui {
namespace {

// The one window label every grant names, so a window with any other label is granted no host
// operation.
constexpr std::string_view MAIN = "main";

// Both fields match exactly and case-sensitively, so an operation reaches the page only when its
// name appears here verbatim.
constexpr std::array<OperationGrant, 90> GRANTS = {{
    // Application: identity, versions, packaging kind, listeners.
    {"app.name", MAIN},
    {"app.version", MAIN},
    {"app.identifier", MAIN},
    {"app.host_version", MAIN},
    {"app.package_kind", MAIN},
    {"app.listen", MAIN},
    {"app.unlisten", MAIN},
    // Events.
    {"event.listen", MAIN},
    {"event.unlisten", MAIN},
    {"event.emit", MAIN},
    {"event.emit_to", MAIN},
    // Images.
    {"image.from_rgba", MAIN},
    {"image.from_bytes", MAIN},
    {"image.from_path", MAIN},
    {"image.rgba", MAIN},
    {"image.size", MAIN},
    // Menus.
    {"menu.create", MAIN},
    {"menu.create_default", MAIN},
    {"menu.get", MAIN},
    {"menu.items", MAIN},
    {"menu.append", MAIN},
    {"menu.prepend", MAIN},
    {"menu.insert", MAIN},
    {"menu.remove", MAIN},
    {"menu.remove_at", MAIN},
    {"menu.text", MAIN},
    {"menu.set_text", MAIN},
    {"menu.is_enabled", MAIN},
    {"menu.set_enabled", MAIN},
    {"menu.is_checked", MAIN},
    {"menu.set_checked", MAIN},
    {"menu.set_icon", MAIN},
    {"menu.set_accelerator", MAIN},
    {"menu.popup", MAIN},
    {"menu.set_as_app_menu", MAIN},
    {"menu.set_as_window_menu", MAIN},
    {"menu.set_as_help_menu", MAIN},
    {"menu.set_as_windows_menu", MAIN},
    // Paths.
    {"path.basename", MAIN},
    {"path.dirname", MAIN},
    {"path.extname", MAIN},
    {"path.is_absolute", MAIN},
    {"path.join", MAIN},
    {"path.normalize", MAIN},
    {"path.resolve", MAIN},
    {"path.resolve_directory", MAIN},
    // Resources.
    {"resources.close", MAIN},
    // Tray icons.
    {"tray.create", MAIN},
    {"tray.get_by_id", MAIN},
    {"tray.remove_by_id", MAIN},
    {"tray.set_icon", MAIN},
    {"tray.set_icon_as_template", MAIN},
    {"tray.set_menu", MAIN},
    {"tray.set_title", MAIN},
    {"tray.set_tooltip", MAIN},
    {"tray.set_visible", MAIN},
    {"tray.set_show_menu_on_left_click", MAIN},
    {"tray.set_temp_dir_path", MAIN},
    // Web views.
    {"webview.list", MAIN},
    {"webview.position", MAIN},
    {"webview.size", MAIN},
    {"webview.toggle_devtools", MAIN},
    // Windows: reading, the internal maximise toggle, close and always on top.
    {"window.list", MAIN},
    {"window.inner_position", MAIN},
    {"window.outer_position", MAIN},
    {"window.inner_size", MAIN},
    {"window.outer_size", MAIN},
    {"window.scale_factor", MAIN},
    {"window.title", MAIN},
    {"window.theme", MAIN},
    {"window.is_fullscreen", MAIN},
    {"window.is_minimized", MAIN},
    {"window.is_maximized", MAIN},
    {"window.is_focused", MAIN},
    {"window.is_decorated", MAIN},
    {"window.is_resizable", MAIN},
    {"window.is_maximizable", MAIN},
    {"window.is_minimizable", MAIN},
    {"window.is_closable", MAIN},
    {"window.is_visible", MAIN},
    {"window.is_enabled", MAIN},
    {"window.is_always_on_top", MAIN},
    {"window.available_monitors", MAIN},
    {"window.current_monitor", MAIN},
    {"window.primary_monitor", MAIN},
    {"window.monitor_from_point", MAIN},
    {"window.cursor_position", MAIN},
    {"window.internal_toggle_maximize", MAIN},
    {"window.close", MAIN},
    {"window.set_always_on_top", MAIN},
}};

} // namespace

// The span views the static table itself, so it stays valid for the whole run and AppContext can
// hold it without a copy.
std::span<const OperationGrant> page_capability() {
    return GRANTS;
}

// For example, with own_origin true and window "main", "host:event.listen" strips to
// "event.listen", matches a grant and routes to Operation. "host:window.set_title" finds no grant
// and is Refused. "save_report" lacks the prefix and goes to Command without a table lookup.
CallRoute route_page_call(std::string_view name, std::string_view window, bool own_origin) {
    // Nothing answers a page of another origin, not even the application's commands.
    if (!own_origin) {
        return CallRoute::Refused;
    }
    if (!name.starts_with(HOST_OPERATION_PREFIX)) {
        return CallRoute::Command;
    }
    const std::string_view operation = name.substr(HOST_OPERATION_PREFIX.size());
    // A linear scan in which the same operation under another window label does not match, so the
    // window must be "main" as well.
    const bool granted = std::any_of(GRANTS.begin(), GRANTS.end(), [&](const OperationGrant& g) {
        return g.operation == operation && g.window == window;
    });
    return granted ? CallRoute::Operation : CallRoute::Refused;
}

std::string refused_call_text(std::string_view name) {
    // The name is embedded as passed, e.g. "Command host:window.set_title not allowed by ACL".
    return fmt::format("Command {} not allowed by ACL", name);
}

} // namespace ossivane_gui
