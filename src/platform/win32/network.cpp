/*
 * Reports the computer's name and its network adapters in the platform's own types, with failure
 * shown as an empty string or an empty list. winsock2.h has to come before windows.h, which may
 * otherwise pull in the older winsock.h and clash with it.
 */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>

#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"

namespace quelta::platform {

std::string hostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // Goes in as the capacity with the NUL and comes back as the length without it.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &size)) return "";
  return win32::narrow(std::wstring_view(name, size));
}

// GetAdaptersAddresses lists every adapter, up or down, with its physical address.
std::vector<NetworkInterface> networkInterfaces() {
  std::vector<NetworkInterface> out;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // A short buffer makes the call store the needed size, which the next round allocates. Adapters
  // may appear in between, hence up to four tries.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  // The list's nodes and strings lie inside buf, so everything kept is copied out.
  for (auto* it = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); it; it = it->Next) {
    NetworkInterface nic;
    nic.name = it->AdapterName ? it->AdapterName : "";
    size_t length = std::min<size_t>(it->PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
    // Raw bytes, not hex text; empty for an adapter without a physical address.
    nic.hardwareAddress.assign(reinterpret_cast<const char*>(it->PhysicalAddress), length);
    nic.loopback = it->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    out.push_back(std::move(nic));
  }
  return out;
}

}  // namespace quelta::platform
