#include "hwid/hwid.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sha256.hpp"

namespace quelta::hwid {
namespace {

using platform::NetworkInterface;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string upperSha(std::string_view data) {
  std::string hex = sha256Hex(data);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

const std::string ethernet = bytes({0x52, 0x54, 0x00, 0xab, 0xcd, 0xef});
const std::string wifi = bytes({0x0a, 0xff, 0x10, 0x20, 0x30, 0x40});
const std::string loopback = bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
// 20 bytes, as an InfiniBand link has.
const std::string infiniband = bytes({0x80, 0x00, 0x02, 0x08, 0xfe, 0x80, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x02, 0xc9, 0x03, 0x00, 0x0b, 0x9e, 0x31});

TEST(Identifiers, DependOnlyOnTheHostNameAndTheUsableAddresses) {
  const std::string bothAddresses = upperSha("gamer-pc" + wifi + ethernet);  // "0a:..." sorts first
  struct Case {
    const char* name;
    std::vector<NetworkInterface> interfaces;
    std::string hwid;
    std::string macid;
  };
  const std::vector<Case> cases = {
      {"two adapters and a loopback",
       {{"lo", loopback, true}, {"eth0", ethernet, false}, {"wlan0", wifi, false}},
       bothAddresses,
       "0AFF10203040"},
      {"the same, listed the other way round",
       {{"wlan0", wifi, false}, {"eth0", ethernet, false}, {"lo", loopback, true}},
       bothAddresses,
       "0AFF10203040"},
      {"all-zero and empty addresses are skipped",
       {{"eth0", ethernet, false},
        {"dummy0", bytes({0, 0, 0, 0, 0, 0}), false},
        {"tun0", "", false},
        {"wlan0", wifi, false}},
       bothAddresses,
       "0AFF10203040"},
      {"a 20-byte address is kept whole",
       {{"ib0", infiniband, false}, {"eth0", ethernet, false}},
       upperSha("gamer-pc" + ethernet + infiniband),
       "525400ABCDEF"},
      {"the same address twice counts twice",
       {{"eth0", ethernet, false}, {"bond0", ethernet, false}},
       upperSha("gamer-pc" + ethernet + ethernet),
       "525400ABCDEF"},
      {"no usable adapter",
       {{"lo", bytes({0, 0, 0, 0, 0, 0}), true}, {"sit0", "", false}},
       upperSha("gamer-pc"),
       ""},
      {"no interfaces at all", {}, upperSha("gamer-pc"), ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(HWID("gamer-pc", tc.interfaces), tc.hwid);
    EXPECT_EQ(MACID(tc.interfaces), tc.macid);
  }
}

TEST(Identifiers, ThisMachinesValuesFollowTheSameRule) {
  auto interfaces = platform::networkInterfaces();
  EXPECT_EQ(HWID(), HWID(platform::hostName(), interfaces));
  EXPECT_EQ(MACID(), MACID(interfaces));
  EXPECT_EQ(HWID().size(), 64u);
  // Every link is listed, loopback included, marked as such.
  bool sawLoopback = false;
  for (const auto& nic : interfaces)
    sawLoopback = sawLoopback || (nic.name == "lo" && nic.loopback);
  EXPECT_TRUE(sawLoopback);
}

}  // namespace
}  // namespace quelta::hwid
