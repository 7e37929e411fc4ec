/*
 * Tells an IP address literal from a host name by letting Boost.Asio try to parse it.
 */
#include "text/address.hpp"

#include <boost/asio/ip/address.hpp>

#include <string>

namespace ossivane_core {

bool is_ip_literal(std::string_view host) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(std::string(host), ec);
    return !ec;
}

} // namespace ossivane_core
