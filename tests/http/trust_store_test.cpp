// The certificates a transport trusts, loaded the same way on every system: the extra bundle
// read up front, the system store (or the file standing for it) at the first TLS use.
#include "http/curl_certificates.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/test_certificate.hpp"

namespace quelta::http::detail {
namespace {

using ::testing::HasSubstr;
using quelta::testing::TempDir;

struct BundleCase {
  const char* what;
  const char* content;  // nullptr: no file at all
  const char* error;    // "" for a usable bundle
};

TEST(TrustStore, AnExtraBundleIsReadUpFrontAndAnUnusableOneIsRefused) {
  TempDir dir;
  std::string ca = quelta::testing::makeTestCertificate(dir.path()).caFile;
  const BundleCase cases[] = {
      {"missing", nullptr, "load CA bundle"},
      {"no certificate in it", "not a certificate\n", "no PEM certificates"},
      {"empty", "", "no PEM certificates"},
  };
  for (const BundleCase& c : cases) {
    std::string path = c.content ? dir.write(std::string("bundle-") + c.what, c.content) : dir.file("missing.pem");
    TrustStore store(ca, path);
    EXPECT_THAT(store.extraError().text(), HasSubstr(c.error)) << c.what;
    EXPECT_EQ(store.ready().text(), store.extraError().text()) << c.what;
  }
  TrustStore usable(ca, ca);
  EXPECT_FALSE(usable.extraError());
  EXPECT_FALSE(usable.ready());
}

TEST(TrustStore, TheSystemStoreIsLoadedAtTheFirstUse) {
  TempDir dir;
  std::string ca = quelta::testing::makeTestCertificate(dir.path()).caFile;
  TrustStore missingSystem(dir.file("system.pem"), ca);
  EXPECT_FALSE(missingSystem.extraError());
  EXPECT_THAT(missingSystem.ready().text(), HasSubstr("error setting certificate file"));
  EXPECT_EQ(missingSystem.ready().category(), Category::Tls);

  // The system's own store, with and without an extra bundle on top.
  TrustStore system("", "");
  EXPECT_FALSE(system.ready());
  TrustStore withExtra("", ca);
  EXPECT_FALSE(withExtra.ready());
}

}  // namespace
}  // namespace quelta::http::detail
