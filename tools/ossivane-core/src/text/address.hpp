#pragma once
// Text rules for the addresses the stream clients connect to.

#include <string_view>

namespace ossivane_core {

// True when the host is an IPv4 or IPv6 address (a scope id allowed) rather than a name: such a
// host gets no TLS server name and is checked against the certificate's IP entries.
bool is_ip_literal(std::string_view host);

} // namespace ossivane_core
