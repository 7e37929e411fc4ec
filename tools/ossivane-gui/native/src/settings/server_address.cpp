/*
 * Derives server addresses as plain text. A base address such as effective_api_url gives becomes a
 * WebSocket stream address with stream_url. with_api_key_query then appends the key, encoded by
 * percent_encode through libcurl. A legacy alert-stream address maps back to a base with
 * api_url_from_websocket_url.
 */
#include "settings/server_address.hpp"

#include "settings/runtime_settings.hpp"
#include "text/redaction.hpp"

#include <curl/curl.h>

#include <memory>
#include <new>

namespace ossivane_gui {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes past the inserted text, so a replacement that itself contains `from` is
    // never matched again.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

} // namespace

std::string default_quic_url() {
    constexpr std::string_view scheme = "https://";
    return "quic://" + std::string(DEFAULT_API_BASE.substr(scheme.size())) + ":4433";
}

std::string_view effective_api_url(const RuntimeSettings& settings) {
    if (settings.api_url) {
        return *settings.api_url;
    }
    return DEFAULT_API_BASE;
}

std::string stream_url(std::string_view base, std::string_view path) {
    std::string url(base);
    replace_all(url, "http://", "ws://");
    replace_all(url, "https://", "wss://");
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    url += path;
    return url;
}

std::string with_api_key_query(std::string_view address, const std::optional<std::string>& key) {
    std::string url(address);
    if (!key || key->empty()) {
        return url;
    }
    url += url.find('?') == std::string::npos ? "?api_key=" : "&api_key=";
    url += percent_encode(*key);
    return url;
}

std::string api_url_from_websocket_url(std::string_view websocket_url) {
    std::string address(websocket_url);
    while (address.ends_with(ALERTS_STREAM_PATH)) {
        address.resize(address.size() - ALERTS_STREAM_PATH.size());
    }
    replace_all(address, "ws://", "http://");
    replace_all(address, "wss://", "https://");
    return address;
}

std::string percent_encode(std::string_view value) {
    if (value.empty()) {
        return {}; // a length of 0 would make libcurl measure the text itself
    }
    // libcurl keeps exactly the unreserved bytes and writes upper-case hex; the handle is unused.
    std::unique_ptr<char, decltype(&curl_free)> encoded(
        curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())), &curl_free);
    // A null result from libcurl is reported as an allocation failure.
    if (!encoded) {
        throw std::bad_alloc();
    }
    // The bytes are copied before the unique_ptr hands the buffer to curl_free.
    return std::string(encoded.get());
}

std::string without_api_key_query(std::string_view address) {
    return ossivane_core::without_api_key(address);
}

} // namespace ossivane_gui
