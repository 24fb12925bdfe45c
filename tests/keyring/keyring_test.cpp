/*
 * Checks saving, finding and clearing passwords through a Secret Service, and compares the results
 * with what secret-tool sees. A SecretServiceBus offers a GNOME Keyring, no service, or one that
 * never answers, and onBus runs the keyring calls in a forked child connected to it. What the
 * child saves lives in the service, so the parent can read it afterwards, while changes to the
 * test's own objects are lost with the child.
 */
#include "keyring/keyring.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "support/secret_service.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace quelta::keyring {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ErrorIs;
using quelta::testing::SecretServiceBus;
using quelta::testing::Subprocess;
using quelta::testing::Succeeded;

// Runs body in a child process (forked, so it shares this test's objects) whose session bus is
// bus's: GLib reads the address once a process, so every bus needs a process of its own. The
// child's failures are printed and make it exit 1.
void onBus(const std::string& address, const std::function<void()>& body) {
  // Set before the fork so that the child inherits the address; the parent gets its old value back
  // on return.
  quelta::testing::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address);
  // A failed ASSERT in body only leaves body, so the child still reaches the HasFailure check and
  // exits 1. _Exit skips destructors, which keeps the child from tearing down the bus it shares,
  // but also skips flushing, hence the fflush.
  EXPECT_EXIT(
      {
        body();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// secret-tool's answer for these attributes (with ours for "application").
std::string secretTool(const SecretServiceBus& bus, const std::string& verb, const Item& item) {
  // Returns only standard output, so an item that does not exist reads as an empty string.
  auto done = Subprocess::run({"/usr/bin/secret-tool", verb, "application", Application, "environment",
                               item.Environment, "account", item.Account},
                              bus.environment(), 20s);
  return done.out;
}

class WithGnomeKeyring : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
  // address.
  void SetUp() override { ASSERT_FALSE(bus.address.empty()) << bus.error; }
  SecretServiceBus bus{SecretServiceBus::Provider::GnomeKeyring};
  Keyring keyring;
};

TEST_F(WithGnomeKeyring, SavedPasswordIsFoundByItsAttributesUntilCleared) {
  Item alice{"production", "Alice"};
  onBus(bus.address, [&] {
    ASSERT_THAT(keyring.Store(background(), alice, "s3cret pass"), Succeeded());
    auto found = keyring.Lookup(background(), alice);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->value_or(""), "s3cret pass");
    EXPECT_EQ(secretTool(bus, "lookup", alice), "s3cret pass");

    ASSERT_THAT(keyring.Clear(background(), alice), Succeeded());
    found = keyring.Lookup(background(), alice);
    ASSERT_TRUE(found) << found.error().text();
    // The outer result is about the call and the inner optional about the item: nothing saved is a
    // successful lookup without a value.
    EXPECT_FALSE(found->has_value());
    EXPECT_EQ(secretTool(bus, "lookup", alice), "");
    EXPECT_THAT(keyring.Clear(background(), alice), Succeeded()) << "nothing saved is no error";
  });
}

TEST_F(WithGnomeKeyring, EachAccountAndEnvironmentHasOneItemOfItsOwn) {
  // The second differs from the first only in its environment and the third only in its account,
  // so ignoring either attribute would make two of them collide.
  const Item items[] = {{"production", "Alice"}, {"staging", "Alice"}, {"production", "Bob"}};
  onBus(bus.address, [&] {
    for (const auto& item : items)
      ASSERT_THAT(keyring.Store(background(), item, "pw-" + item.Environment + "-" + item.Account), Succeeded());
    ASSERT_THAT(keyring.Store(background(), items[0], "changed"), Succeeded()) << "a second save replaces the first";
  });
  // Read from the parent after the child has exited, so the passwords must have outlived the
  // process that saved them.
  EXPECT_EQ(secretTool(bus, "lookup", items[0]), "changed");
  EXPECT_EQ(secretTool(bus, "lookup", items[1]), "pw-staging-Alice");
  EXPECT_EQ(secretTool(bus, "lookup", items[2]), "pw-production-Bob");
  auto all = Subprocess::run({"/usr/bin/secret-tool", "search", "--all", "application", Application},
                             bus.environment(), 20s);
  size_t count = 0;
  // Counts the items by their label lines; ++at moves past each match so that it is not found
  // again. Four saves must leave three items.
  for (size_t at = 0; (at = all.out.find("\nlabel = ", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 3u) << all.out << all.err;
}

// Every call of a keyring that cannot be reached gives ErrUnavailable.
void expectUnavailable(const Keyring& keyring) {
  Item item{"production", "Alice"};
  EXPECT_THAT(keyring.Store(background(), item, "pw"), ErrorIs(ErrUnavailable));
  auto found = keyring.Lookup(background(), item);
  // Must stop here on success, since a result with a value has no error to read.
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error(), ErrorIs(ErrUnavailable));
  EXPECT_THAT(keyring.Clear(background(), item), ErrorIs(ErrUnavailable));
}

TEST(NoSecretService, EveryCallIsUnavailable) {
  SecretServiceBus empty(SecretServiceBus::Provider::None);
  ASSERT_FALSE(empty.address.empty()) << empty.error;
  quelta::testing::TempDir dir;
  quelta::testing::ScopedEnv env;
  // GLib would otherwise look for a bus in the user's runtime folder or launch one through the
  // display.
  env.unset("DISPLAY").set("XDG_RUNTIME_DIR", dir.path());
  onBus(empty.address, [] { expectUnavailable(Keyring()); });
  onBus("unix:path=" + dir.file("no-bus"), [] { expectUnavailable(Keyring()); });
  env.unset("DBUS_SESSION_BUS_ADDRESS");
  // Forks directly because onBus would set the address that this case needs to be missing.
  EXPECT_EXIT(
      {
        expectUnavailable(Keyring());
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "")
      << "no session bus at all";
}

TEST(HangingSecretService, CallsGiveUpAtTheLimitOrWhenTheCallerCancels) {
  SecretServiceBus bus(SecretServiceBus::Provider::Hanging);
  ASSERT_FALSE(bus.address.empty()) << bus.error;
  onBus(bus.address, [&] {
    Keyring keyring(300ms);
    Item item{"production", "Alice"};
    Error err = keyring.Store(background(), item, "pw");
    EXPECT_THAT(err, ErrorIs(ErrUnavailable));
    // The 300 ms given to the constructor appear in the message as 0.3 s.
    EXPECT_EQ(err.text(), "keyring: no Secret Service is available: no answer within 0.3 s");
    auto found = keyring.Lookup(background(), item);
    ASSERT_FALSE(found);
    EXPECT_THAT(found.error(), ErrorIs(ErrUnavailable));

    auto [ctx, cancel] = withCancel(background());
    cancel();
    // Cancelled before the call starts. Running into the limit gives ErrUnavailable, so
    // ErrCanceled shows that the cancellation ended the call.
    EXPECT_THAT(Keyring(60s).Clear(ctx, item), ErrorIs(ErrCanceled));
  });
}

}  // namespace
}  // namespace quelta::keyring
