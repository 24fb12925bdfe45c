/*
 * Checks the error value used across the program: an empty one means success, and wrapping adds
 * context while the original stays findable. Two kinds of matching are kept apart, by identity
 * through is and findError, and by system error kind through isNotExist and its relatives. The
 * last test covers the sink that receives errors dropped on purpose.
 */
#include "core/error.hpp"

#include <cerrno>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/matchers.hpp"

namespace quelta {
namespace {

using testing::ErrorIs;
using testing::ErrorText;

const Error ErrSentinel = Error::make("sentinel happened");

TEST(Error, EmptyErrorIsSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.text(), "");
  // Wrapping a success stays a success, so a result can be wrapped without testing it first.
  EXPECT_FALSE(Error::wrap(Error(), "prefix"));
}

TEST(Error, WrappingAddsLowerCasePrefixAndKeepsIdentity) {
  Error inner = wrapf(ErrSentinel, "patch {}", "data/a.bin");
  Error outer = Error::wrap(inner, "check files");
  EXPECT_THAT(outer, ErrorText("check files: patch data/a.bin: sentinel happened"));
  EXPECT_THAT(outer, ErrorIs(ErrSentinel));
  EXPECT_THAT(outer, ErrorIs(inner));
  // Identity comes from the object and not from its text, so a sentinel must be one shared
  // constant.
  EXPECT_FALSE(is(Error::make("sentinel happened"), ErrSentinel)) << "same text is not the same error";
}

// Unlike wrap, the new text stands alone with no prefix added, yet the sentinel remains the cause.
TEST(Error, WrappingWithOwnTextKeepsCauseReachable) {
  Error e = Error::wrapping(fmt::format("{}, 3 attempts", ErrSentinel.text()), ErrSentinel);
  EXPECT_THAT(e, ErrorText("sentinel happened, 3 attempts"));
  EXPECT_TRUE(e.cause().sameAs(ErrSentinel));
}

// The kind survives wrapping: ENOENT is still recognised after "load" is put in front.
TEST(Error, SystemErrorsCarryTheirKindThroughWrapping) {
  Error missing = Error::system(ENOENT, "open", "/x/y");
  EXPECT_THAT(missing, ErrorText("open /x/y: no such file or directory"));
  EXPECT_TRUE(isNotExist(Error::wrap(missing, "load")));
  EXPECT_FALSE(isPermission(missing));
  EXPECT_TRUE(isPermission(Error::system(EACCES, "open", "/root")));
  EXPECT_TRUE(isExist(Error::system(EEXIST, "mkdir", "/tmp")));
  EXPECT_EQ(missing.code(), ENOENT);
}

TEST(Error, FormatsAsItsText) { EXPECT_EQ(fmt::format("[{}]", ErrSentinel), "[sentinel happened]"); }

}  // namespace
}  // namespace quelta

namespace quelta {
namespace {

const Error ErrKindSentinel = Error::make("kind");

// A typed error answers to its kind and also to everything in its cause chain. The relation is
// one-way: the cause alone does not match the kind.
TEST(Error, TypedErrorMatchesItsKindAndUnwrapsToItsCause) {
  Error cause = Error::wrap(ErrSentinel, "patch a.bin");
  Error typed = Error::ofType(ErrKindSentinel, "Fixed sentence for the user.", cause);
  EXPECT_EQ(typed.text(), "Fixed sentence for the user.");
  EXPECT_TRUE(is(typed, ErrKindSentinel));
  EXPECT_TRUE(is(typed, ErrSentinel));
  EXPECT_TRUE(typed.cause().sameAs(cause));
  EXPECT_FALSE(is(cause, ErrKindSentinel));
}

TEST(Error, FindErrorGivesTheMatchingErrorOfAWrappedChainWithItsOwnCode) {
  Error typed = Error::ofType(ErrKindSentinel, "exit status 3", Error(), 3);
  Error wrapped = Error::wrap(typed, "client 1");
  // A wrapper has code 0 of its own, so the exit code 3 must be read from the error that findError
  // returns.
  EXPECT_EQ(wrapped.code(), 0);
  EXPECT_EQ(findError(wrapped, ErrKindSentinel).code(), 3);
  EXPECT_TRUE(findError(wrapped, typed).sameAs(typed));
  EXPECT_FALSE(findError(wrapped, ErrSentinel));
  EXPECT_FALSE(findError(Error(), ErrKindSentinel));
}

// Lives at namespace scope because the sink below captures nothing.
std::vector<std::string> droppedNotes;

TEST(IgnoreError, HandsErrorAndReasonToTheSinkOnce) {
  droppedNotes.clear();
  ignoreError(Error::make("before any sink"), "nowhere to go");
  setDroppedErrorSink([](const Error& err, std::string_view why) {
    droppedNotes.push_back(std::string(why) + ": " + err.text());
    // Calling ignoreError from within the sink must be dropped; otherwise the sink would call
    // itself without end.
    ignoreError(Error::make("inside the sink"), "must not recurse");
  });
  ignoreError(Error::make("close x: bad file descriptor"), "the copy is complete");
  ignoreError(Error(), "success is not an error");
  setDroppedErrorSink(nullptr);
  ignoreError(Error::make("after"), "sink cleared");
  // Of the five calls only one leaves a note: the others come before the sink, from inside it,
  // with a success or after it is cleared.
  EXPECT_EQ(droppedNotes, std::vector<std::string>{"the copy is complete: close x: bad file descriptor"});
}

}  // namespace
}  // namespace quelta
