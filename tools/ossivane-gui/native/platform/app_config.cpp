#include "app_config.hpp"

namespace ossivane_gui {

bool is_page_origin(std::string_view uri) {
    if (!uri.starts_with(PAGE_ORIGIN)) {
        return false;
    }
    const std::string_view rest = uri.substr(PAGE_ORIGIN.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

} // namespace ossivane_gui
