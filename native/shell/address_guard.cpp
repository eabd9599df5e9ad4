/*
 * Names the kind of an address that may not be reached, or returns nothing when it may. Text is
 * parsed into a socket address and then takes the same path as one handed in: the family picks the
 * IPv4 or IPv6 classification, and verdict turns the kind into the answer, dropping a loopback
 * refusal when the environment allows it. IPv6 forms that carry an IPv4 address are judged by the
 * carried one. Only numeric text is understood; names are not looked up here.
 */
#include "shell/address_guard.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace tovrane::shell {

namespace {

// Shared by both classifications and by verdict, which recognises loopback by this text; a
// loopback kind worded differently would not be lifted by the setting.
constexpr std::string_view loopback = "a loopback address";

// Read afresh on each call, so a test can switch it while running. Only the exact value "1"
// counts.
bool loopback_allowed() {
  const char* value = std::getenv(allow_loopback_variable);
  return value && std::string_view(value) == "1";
}

bool in_block(std::uint32_t address, std::uint32_t block, int prefix) {
  std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == block;
}

// The address in host order.
std::optional<std::string_view> ipv4_kind(std::uint32_t address) {
  struct Block {
    std::uint32_t start;
    int prefix;
    std::string_view kind;
  };
  static constexpr Block blocks[] = {
      {0x00000000, 8, "an unspecified address"},  // 0.0.0.0/8, "this network"
      {0x7F000000, 8, loopback},                  // 127.0.0.0/8
      {0x0A000000, 8, "a private address"},       // 10.0.0.0/8
      {0xAC100000, 12, "a private address"},      // 172.16.0.0/12
      {0xC0A80000, 16, "a private address"},      // 192.168.0.0/16
      {0x64400000, 10, "a private address"},      // 100.64.0.0/10, shared address space
      {0xA9FE0000, 16, "a link-local address"},   // 169.254.0.0/16
      {0xE0000000, 4, "a multicast address"},     // 224.0.0.0/4
      {0xF0000000, 4, "a reserved address"},      // 240.0.0.0/4 and the broadcast address
  };
  // The blocks do not overlap, so their order does not affect the result.
  for (const auto& block : blocks)
    if (in_block(address, block.start, block.prefix)) return block.kind;
  return std::nullopt;
}

std::uint32_t ipv4_at(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

std::optional<std::string_view> ipv6_kind(const std::array<std::uint8_t, 16>& bytes) {
  auto zero_through = [&](int count) {
    for (int i = 0; i < count; ++i)
      if (bytes[i] != 0) return false;
    return true;
  };
  if (zero_through(16)) return "an unspecified address";
  if (zero_through(15) && bytes[15] == 1) return loopback;
  // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible) reach the IPv4 address.
  if (zero_through(10) && bytes[10] == 0xFF && bytes[11] == 0xFF) return ipv4_kind(ipv4_at(&bytes[12]));
  if (zero_through(12)) return ipv4_kind(ipv4_at(&bytes[12]));
  // 64:ff9b::/96 (NAT64) and 2002::/16 (6to4) carry an IPv4 address too.
  static constexpr std::uint8_t nat64[12] = {0x00, 0x64, 0xFF, 0x9B};
  if (std::memcmp(bytes.data(), nat64, 12) == 0) return ipv4_kind(ipv4_at(&bytes[12]));
  // The IPv4 address sits right after the prefix here, not at the end: 2002:c0a8:0101::1 carries
  // 192.168.1.1.
  if (bytes[0] == 0x20 && bytes[1] == 0x02) return ipv4_kind(ipv4_at(&bytes[2]));
  if ((bytes[0] & 0xFE) == 0xFC) return "a private address";                         // fc00::/7, unique local
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return "a link-local address";  // fe80::/10
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0xC0) return "a private address";     // fec0::/10, site-local
  if (bytes[0] == 0xFF) return "a multicast address";
  return std::nullopt;
}

std::optional<std::string> verdict(std::optional<std::string_view> kind) {
  if (!kind || (*kind == loopback && loopback_allowed())) return std::nullopt;
  return std::string(*kind);
}

}  // namespace

// The memory behind the pointer must hold the full structure of its family, since that many bytes
// are copied. Copying avoids relying on the alignment of the caller's storage.
std::optional<std::string> refused_address(const sockaddr* address) {
  if (!address) return "no address";
  if (address->sa_family == AF_INET) {
    sockaddr_in ipv4;
    std::memcpy(&ipv4, address, sizeof ipv4);
    return verdict(ipv4_kind(ntohl(ipv4.sin_addr.s_addr)));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 ipv6;
    std::memcpy(&ipv6, address, sizeof ipv6);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &ipv6.sin6_addr, 16);
    return verdict(ipv6_kind(bytes));
  }
  return "an address of another family";
}

// The text is copied because inet_pton needs a terminating zero, which a view need not have. A
// host name such as "localhost" ends as "not an address".
std::optional<std::string> refused_address(std::string_view text) {
  std::string owned(text);
  sockaddr_in ipv4{};
  sockaddr_in6 ipv6{};
  if (inet_pton(AF_INET, owned.c_str(), &ipv4.sin_addr) == 1) {
    ipv4.sin_family = AF_INET;
    return refused_address(reinterpret_cast<const sockaddr*>(&ipv4));
  }
  if (inet_pton(AF_INET6, owned.c_str(), &ipv6.sin6_addr) == 1) {
    ipv6.sin6_family = AF_INET6;
    return refused_address(reinterpret_cast<const sockaddr*>(&ipv6));
  }
  return "not an address";
}

// The address must not be null, unlike in refused_address. The buffer starts zeroed, so another
// family leaves an empty text.
std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    sockaddr_in ipv4;
    std::memcpy(&ipv4, address, sizeof ipv4);
    inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    sockaddr_in6 ipv6;
    std::memcpy(&ipv6, address, sizeof ipv6);
    inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace tovrane::shell
