/*
 * Builds the window host's constant context and tells page-origin addresses from foreign ones.
 */
#include "app_config.hpp"

namespace ossivane_gui {

AppContext generated_context() {
    return AppContext{MAIN_WINDOW, CONTENT_SECURITY_POLICY, &embedded_page_files(),
                      page_capability(), window_icon_rgba()};
}

bool is_page_origin(std::string_view uri) {
    if (!uri.starts_with(PAGE_ORIGIN)) {
        return false;
    }
    const std::string_view rest = uri.substr(PAGE_ORIGIN.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

} // namespace ossivane_gui
