// Which network addresses a request limited to public addresses may reach:
// public unicast ones only. Unspecified, loopback, private (RFC 1918, shared
// address space, unique local, site-local), link-local, multicast and
// reserved addresses are refused, also when an IPv6 address carries an IPv4
// one (mapped, compatible, NAT64, 6to4).
//
// Tests start their fake servers on loopback: the environment setting
// TOVRANE_TEST_WEB_ALLOW_LOOPBACK=1, which the product never sets, lifts
// the loopback refusal alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace tovrane::shell {

inline constexpr const char* allow_loopback_variable = "TOVRANE_TEST_WEB_ALLOW_LOOPBACK";

// What the address is when it may not be reached ("a private address"), or
// nothing for a public address. Families other than IPv4 and IPv6 are refused.
std::optional<std::string> refused_address(const sockaddr* address);

// The same for an address written as text; text that is no address is refused.
std::optional<std::string> refused_address(std::string_view text);

// The numeric text of an IPv4 or IPv6 socket address ("" for other families).
std::string address_text(const sockaddr* address);

}  // namespace tovrane::shell
