// Which addresses the window hands to the browser: absolute web addresses with a host only.
#include "links.hpp"

#include <gtest/gtest.h>

namespace quelta::gui {
namespace {

// An address as it would arrive, and whether the window may open it.
struct AddressCase {
  const char* address;
  bool opens;
};

class WebAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WebAddressTest, OpensOnlyAbsoluteWebAddressesWithAHost) {
  EXPECT_EQ(webAddress(GetParam().address), GetParam().opens) << GetParam().address;
}

// The accepted cases cover a query, a port and upper case, since scheme and host ignore case.
// Among the refused ones, a single slash after the scheme leaves a path but no host, other schemes
// fail even when well formed, and a leading space is not trimmed away.
INSTANTIATE_TEST_SUITE_P(
    Addresses, WebAddressTest,
    ::testing::Values(AddressCase{"https://www.example/news?id=1", true},
                      AddressCase{"http://127.0.0.1:8080/", true},
                      AddressCase{"HTTPS://WWW.EXAMPLE/", true}, AddressCase{"", false},
                      AddressCase{"www.example", false}, AddressCase{"/relative/path", false},
                      AddressCase{"https://", false}, AddressCase{"https:/www.example", false},
                      AddressCase{"file:///etc/passwd", false},
                      AddressCase{"javascript:alert(1)", false},
                      AddressCase{"ftp://files.example/", false}, AddressCase{"--help", false},
                      AddressCase{" https://www.example/", false}));

}  // namespace
}  // namespace quelta::gui
