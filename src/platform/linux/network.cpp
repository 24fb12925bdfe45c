#include <ifaddrs.h>
#include <limits.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform.hpp"

namespace quelta::platform {

namespace {
// glibc stores each link address in room for this many bytes, though sockaddr_ll declares
// only 8, so that the 20 bytes of an InfiniBand address arrive whole.
constexpr size_t MaxLinkAddress = 24;
}  // namespace

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The AF_PACKET entries of getifaddrs are the links, one per interface, each with its
// hardware address (sll_halen bytes: 6 for Ethernet, 20 for InfiniBand, 0 for a tunnel).
std::vector<NetworkInterface> networkInterfaces() {
  std::vector<NetworkInterface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    size_t length = std::min<size_t>(link->sll_halen, MaxLinkAddress);
    NetworkInterface nic;
    nic.name = it->ifa_name ? it->ifa_name : "";
    nic.hardwareAddress.assign(reinterpret_cast<const char*>(link->sll_addr), length);
    nic.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0 || link->sll_hatype == ARPHRD_LOOPBACK;
    out.push_back(std::move(nic));
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace quelta::platform
