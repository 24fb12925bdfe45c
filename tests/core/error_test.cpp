/*
 * These tests pin the error type shared by the program: a chain in which each link has a text and
 * may have a cause, a kind, a code and a category. Matching goes by identity along the chain,
 * never by text, so wrapping can add words freely. Codes, HTTP statuses and categories are looked
 * up through the wrappers. The last test covers ignoreError, which reports errors dropped on
 * purpose to a sink for the whole process.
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
  // Wrapping success stays success, so a result can be wrapped without checking it first.
  EXPECT_FALSE(Error::wrap(Error(), "prefix"));
}

TEST(Error, WrappingAddsLowerCasePrefixAndKeepsIdentity) {
  Error inner = wrapf(ErrSentinel, "patch {}", "data/a.bin");
  Error outer = Error::wrap(inner, "check files");
  EXPECT_THAT(outer, ErrorText("check files: patch data/a.bin: sentinel happened"));
  EXPECT_THAT(outer, ErrorIs(ErrSentinel));
  // Any link of the chain matches, not just the innermost one.
  EXPECT_THAT(outer, ErrorIs(inner));
  EXPECT_FALSE(is(Error::make("sentinel happened"), ErrSentinel)) << "same text is not the same error";
}

TEST(Error, WrappingWithOwnTextKeepsCauseReachable) {
  // wrapping takes the whole text as given and doesn't append the cause's, unlike wrap, so the
  // cause's words appear here only because they were formatted in.
  Error e = Error::wrapping(fmt::format("{}, 3 attempts", ErrSentinel.text()), ErrSentinel);
  EXPECT_THAT(e, ErrorText("sentinel happened, 3 attempts"));
  EXPECT_TRUE(e.cause().sameAs(ErrSentinel));
}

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

TEST(Error, TypedErrorMatchesItsKindAndUnwrapsToItsCause) {
  Error cause = Error::wrap(ErrSentinel, "patch a.bin");
  // A typed error has two ways down: is() matches both its kind and its cause's chain, while
  // cause() gives the cause alone. Its text shows nothing of the cause, which suits a sentence
  // meant for the user.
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
  // A wrapper doesn't take over the code of what it wraps. To read the 3, findError must first
  // fetch the link that carries it.
  EXPECT_EQ(wrapped.code(), 0);
  EXPECT_EQ(findError(wrapped, ErrKindSentinel).code(), 3);
  EXPECT_TRUE(findError(wrapped, typed).sameAs(typed));
  // No match gives an empty error, which tests as false and looks like success, so check it before
  // reading its code.
  EXPECT_FALSE(findError(wrapped, ErrSentinel));
  EXPECT_FALSE(findError(Error(), ErrKindSentinel));
}

TEST(ErrorCategory, TheCategorySetNearestTheOutsideSpeaksForTheChain) {
  const Error busy = Error::make("folder held", Category::Busy);
  const Error full = Error::system(ENOSPC, "write", "/g/a.bin");
  // The search runs from the outside in and stops at the first link with a category. An abort
  // around a full disk is therefore Cancelled, while a plain wrapper around the same error stays
  // DiskFull. An error without any is Other; None is kept for success.
  struct Case {
    const char* name;
    Error err;
    Category category;
  } cases[] = {
      {"success", Error(), Category::None},
      {"nothing in the chain names one", Error::wrap(ErrSentinel, "patch a.bin"), Category::Other},
      {"a plain wrapper passes its cause's on", wrapf(full, "patch {}", "a.bin"), Category::DiskFull},
      {"a wrapper that sets one wins", Error::wrapping("aborted", full, Category::Cancelled), Category::Cancelled},
      {"an instance has its sentinel's", Error::ofType(busy, "folder held by 12", {}), Category::Busy},
      {"an instance of a sentinel without one passes its cause's on",
       Error::ofType(ErrKindSentinel, "kind", full), Category::DiskFull},
#ifdef EDQUOT  // Windows has no disk quotas of this kind
      {"quota", Error::system(EDQUOT, "write", "/g"), Category::DiskFull},
#endif
      {"denied", Error::system(EACCES, "open", "/g"), Category::Permission},
      {"not permitted", Error::system(EPERM, "unlink", "/g"), Category::Permission},
      {"read-only", Error::system(EROFS, "open", "/g"), Category::Permission},
      {"missing is no category", Error::system(ENOENT, "open", "/g"), Category::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(categoryOf(c.err), c.category) << c.name;
  EXPECT_EQ(categoryOf(Error::wrap(busy, "update")), Category::Busy) << "the sentinel itself, wrapped";
}

TEST(ErrorCategory, AnHttpStatusIsANumberInTheError) {
  const Error notThere = Error::make("not there");
  // The status is stored as a number beside the text and stays readable through the wrapper, so
  // nobody has to parse it out of the message.
  Error gone = Error::wrap(Error::httpStatus("file gone (http 410)", 410, notThere), "download a.bin");
  EXPECT_EQ(categoryOf(gone), Category::Http);
  EXPECT_EQ(httpStatusOf(gone), 410);
  EXPECT_TRUE(is(gone, notThere));
  EXPECT_EQ(gone.text(), "download a.bin: file gone (http 410)");
  EXPECT_EQ(httpStatusOf(Error::system(ENOSPC, "write", "/g")), 0);
}

TEST(ErrorCategory, OnlyAnErrnoReadsAsAnErrno) {
  // ENOSPC is 28 on Linux, the same number as this exit status. The CodeKind tells them apart;
  // without it a failed setup would be reported as a full disk.
  Error exited = Error::ofType(ErrKindSentinel, "exit status 28", {}, ENOSPC, CodeKind::ExitStatus);
  EXPECT_EQ(errnoOf(Error::wrap(exited, "setup")), 0);
  EXPECT_EQ(categoryOf(exited), Category::Other) << "an exit status of 28 is not a full disk";
  EXPECT_EQ(errnoOf(Error::wrap(Error::system(ENOSPC, "write", "/g"), "patch")), ENOSPC);
  EXPECT_EQ(errnoOf(Error::fromCode(std::make_error_code(std::errc::read_only_file_system), "open", "/g")), EROFS);
  EXPECT_EQ(Error::system(ENOSPC, "write", "/g").codeKind(), CodeKind::Errno);
  // A Windows code can equal an errno by chance too: errnoOf gives 0 for it, while code() still
  // returns the raw number.
  Error windows = Error::withCode("open a: the process cannot access the file", ENOSPC, CodeKind::Windows);
  EXPECT_EQ(errnoOf(windows), 0);
  EXPECT_EQ(windows.code(), ENOSPC);
}

std::vector<std::string> droppedNotes;

TEST(IgnoreError, HandsErrorAndReasonToTheSinkOnce) {
  // The list outlives the test, so a repeated run would otherwise start with old notes.
  droppedNotes.clear();
  // Without a sink the error is dropped quietly.
  ignoreError(Error::make("before any sink"), "nowhere to go");
  setDroppedErrorSink([](const Error& err, std::string_view why) {
    droppedNotes.push_back(std::string(why) + ": " + err.text());
    // A sink may itself drop an error, for example while logging. That call must not enter the
    // sink again, or it would recurse without end.
    ignoreError(Error::make("inside the sink"), "must not recurse");
  });
  ignoreError(Error::make("close x: bad file descriptor"), "the copy is complete");
  ignoreError(Error(), "success is not an error");
  // The sink is shared by the process, so it is removed before other tests can reach it.
  setDroppedErrorSink(nullptr);
  ignoreError(Error::make("after"), "sink cleared");
  // Of the five errors handed over, just one is noted: the others came before the sink, from
  // inside it, as success, or after it was cleared.
  EXPECT_EQ(droppedNotes, std::vector<std::string>{"the copy is complete: close x: bad file descriptor"});
}

}  // namespace
}  // namespace quelta
