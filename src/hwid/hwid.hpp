// The two machine identifiers sent with every sign-in, computed afresh at every call (nothing
// is cached). The rule itself is a pure function of the host name and the interface list, so
// it can be checked on any machine; HWID() and MACID() feed it this machine's values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace quelta::hwid {

// The hardware addresses (raw bytes) that identify the machine: every interface but
// loopbacks, those without an address and those whose address is all zero bytes, whatever
// the length, sorted by their text (lower-case hex pairs joined by ':'). Duplicates stay.
std::vector<std::string> allMACs(const std::vector<platform::NetworkInterface>& interfaces);

// Upper-case hex SHA-256 of the host name followed directly by the bytes of every address of
// allMACs, in order (64 characters).
std::string HWID(std::string_view hostName,
                 const std::vector<platform::NetworkInterface>& interfaces);
// The first address of allMACs in upper-case hex without separators; "" when there is none.
std::string MACID(const std::vector<platform::NetworkInterface>& interfaces);

// This machine's identifiers (host name and interfaces read now; an unreadable host name
// counts as empty, an unreadable interface list as no interfaces).
std::string HWID();
std::string MACID();

}  // namespace quelta::hwid
