#include <gtest/gtest.h>

#include "http/client.hpp"

namespace quelta::http {
namespace {

using namespace std::chrono_literals;

TEST(Retryable, OnlyAnEndedContextOrAForbiddenSchemeIsFinal) {
  auto [ended, cancel] = withCancel(background());
  cancel();
  struct Case {
    const char* name;
    Error err;
    bool retry;
  } cases[] = {
      {"canceled", wrapf(ended.err(), "Get \"http://a/x\""), false},
      {"deadline", wrapf(ErrDeadlineExceeded, "Get \"http://a/x\""), false},
      {"scheme", Error::ofType(ErrUnsupportedScheme, "unsupported protocol scheme \"file\"", {}), false},
      {"stalled", wrapf(ErrStalled, "Get \"http://a/x\""), true},
      {"cut short", wrapf(ErrUnexpectedEOF, "Get \"http://a/x\""), true},
      {"header timeout", wrapf(ErrHeaderTimeout, "Get \"http://a/x\""), true},
      {"status", errorf("http {}", 503), true},
      {"digest", Error::make("hash mismatch"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(retryable(c.err), c.retry) << c.name;
}

TEST(DownloadRequest, CarriesUrlContextAndBothStallLimits) {
  auto [ctx, cancel] = withCancel(background());
  Request req = downloadRequest(ctx, "http://127.0.0.1:1/f", 250ms,
                                Request::LowSpeed{.bytesPerSecond = 1024, .window = std::chrono::seconds(60)});
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.url, "http://127.0.0.1:1/f");
  EXPECT_EQ(req.stallTimeout, 250ms);
  ASSERT_TRUE(req.lowSpeed);
  EXPECT_EQ(req.lowSpeed->bytesPerSecond, 1024);
  EXPECT_EQ(req.lowSpeed->window, std::chrono::seconds(60));
  cancel();
  EXPECT_TRUE(req.ctx.done());
  Request unlimited = downloadRequest(background(), "http://127.0.0.1:1/f", std::nullopt, std::nullopt);
  EXPECT_FALSE(unlimited.stallTimeout);
  EXPECT_FALSE(unlimited.lowSpeed);
}

}  // namespace
}  // namespace quelta::http
