/*
 * Checks that log text loses its secrets: redactWith takes out the values and home folder it is
 * given, and also secrets known by their form, such as user information in a URL. redact does the
 * same with what addSecret has stored.
 */
#include <gmock/gmock.h>

#include "logging/redact.hpp"

namespace quelta::logging {
namespace {

TEST(Redact, TakesOutSecretsTheHomeFolderUserInformationAndSecretValues) {
  // The third secret is the start of the second: replacing it first would leave "abcdef0123" in
  // the text.
  const Redactions what{.secrets = {"hunter2", "0123456789abcdef0123", "0123456789"}, .home = "/home/ann"};
  struct Case {
    const char* text;
    const char* want;
  };
  // The home folder must match up to the end of a path part, so /home/anna stays.
  const Case cases[] = {
      {"play: login FAILED: wrong password hunter2", "play: login FAILED: wrong password [redacted]"},
      {"token 0123456789abcdef0123 and its start 0123456789", "token [redacted] and its start [redacted]"},
      {"gameDir=\"/home/ann/Games/LQ\"", "gameDir=\"~/Games/LQ\""},
      {"home is /home/ann", "home is ~"},
      {"another user /home/anna/x", "another user /home/anna/x"},
      {"GET https://ann:pw@cdn.example:8443/m.json", "GET https://[redacted]@cdn.example:8443/m.json"},
      {"ftp://only-user@host/x and http://plain.example/a@b", "ftp://[redacted]@host/x and http://plain.example/a@b"},
      {"-osk_token abc --x password=s3cret&token=t0k hwid=ABCD", "-osk_token abc --x password=[redacted]&token=[redacted] hwid=[redacted]"},
      {"nothing to hide", "nothing to hide"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactWith(c.text, what), c.want) << c.text;
}

TEST(Redact, ShortSecretsAndAnEmptyOrRootHomeAreLeftAlone) {
  EXPECT_EQ(redactWith("a / b /x", {.secrets = {}, .home = "/"}), "a / b /x");
  EXPECT_EQ(redactWith("a b", {.secrets = {}, .home = ""}), "a b");
  // Too short to be kept as a secret; otherwise ordinary log words would vanish.
  addSecret("wrong");
  EXPECT_EQ(redact("auth: unknown user or wrong password"), "auth: unknown user or wrong password");
}

}  // namespace
}  // namespace quelta::logging
