/*
 * These tests pin how a login refusal becomes an error and then a sentence for the player.
 * errorForCode turns the server's code into a sentinel, or into a new error around ErrServer when
 * the code is unknown. Message then picks the sentence by looking for a sentinel in the error's
 * chain, so wrapping doesn't change it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "core/context.hpp"
#include "core/text.hpp"
#include "support/matchers.hpp"

namespace quelta::auth {
namespace {

using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;

TEST(Refusals, EachCodeHasItsErrorAndSentenceAlsoThroughWrapping) {
  struct Case {
    const char* code;
    const Error& error;
    const char* text;
    const char* sentence;
  };
  const Case cases[] = {
      {"bad_credentials", ErrBadCredentials, "auth: unknown user or wrong password",
       "Unknown user or wrong password."},
      {"banned", ErrBanned, "auth: account banned", "This account is banned."},
      {"hardware_banned", ErrHardwareBanned, "auth: hardware or MAC banned",
       "This machine is banned."},
      {"email_unverified", ErrEmailUnverified, "auth: email not verified",
       "Verify your email address before logging in."},
      {"investigation", ErrInvestigation, "auth: account under investigation",
       "This account is under investigation."},
      {"maintenance", ErrMaintenance, "auth: server in maintenance",
       "The server is in maintenance. Please try again soon."},
      {"not_authorized", ErrNotAuthorized, "auth: not authorized",
       "This account is not authorized."},
      {"server_error", ErrServer, "auth: server error", "Server error. Please try again."},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.code);
    Error err = errorForCode(tc.code);
    // sameAs demands the sentinel itself here, not an error that wraps it.
    EXPECT_TRUE(err.sameAs(tc.error));
    EXPECT_THAT(err, ErrorText(tc.text));
    EXPECT_EQ(Message(err), tc.sentence);
    // The text now starts with "play: sign in: ", so the sentence can't come from comparing texts;
    // it has to come from the sentinel inside.
    EXPECT_EQ(Message(wrapf(wrapf(err, "sign in"), "play")), tc.sentence);
  }
}

TEST(Refusals, AnUnknownCodeIsAServerErrorThatQuotesIt) {
  // Codes match exactly: upper case or a trailing space already makes "banned" unknown.
  for (std::string code : {"", "BANNED", "banned ", "new\"code\n"}) {
    Error err = errorForCode(code);
    EXPECT_THAT(err, ErrorIs(ErrServer));
    EXPECT_FALSE(err.sameAs(ErrServer));
    EXPECT_THAT(err, ErrorText("auth: server error: unexpected code " + quelta::quote(code)));
    EXPECT_EQ(Message(err), "Server error. Please try again.");
  }
  // A long code is cut to ExcerptLimit characters, with the dots inside the quotes, so a reply
  // can't blow up the error text.
  Error long_ = errorForCode(std::string(8000, 'x'));
  EXPECT_THAT(long_, ErrorText("auth: server error: unexpected code \"" + std::string(ExcerptLimit, 'x') + "...\""));
}

TEST(Message, IsEmptyForNoErrorAndNamesTheServerForAnyOther) {
  EXPECT_EQ(Message(Error()), "");
  EXPECT_EQ(
      Message(Error::make(
          "Post \"https://127.0.0.1:1/login\": dial tcp 127.0.0.1:1: connect: connection refused")),
      "Could not reach the server.");
  // A timeout has no sentence of its own and falls through to the general one.
  EXPECT_EQ(Message(wrapf(ErrDeadlineExceeded, "Post \"https://x/login\"")),
            "Could not reach the server.");
  // The first sentinel in the table's order wins when an error wraps two.
  EXPECT_EQ(Message(Error::ofType(ErrBanned, "auth: account banned", ErrServer)),
            "This account is banned.");
}

}  // namespace
}  // namespace quelta::auth
