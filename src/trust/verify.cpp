// The order of the checks of a run: root rotations, timestamp, release.
#include "trust/trust.hpp"

namespace quelta::trust {

namespace {

// A server would need thousands of years of rotations to need more in one run.
constexpr int maxRotations = 64;

Error refused(std::string text) { return Error::ofType(ErrBadSignature, std::move(text), {}); }

// The root in force: the built-in one, or the stored one when that is newer.
Result<Root> rootInForce(std::string_view builtInRoot, const Stored& stored) {
  auto root = selfSignedRoot(builtInRoot);
  if (!root) return Unexpected(wrapf(root.error(), "built-in trust root"));
  if (stored.root.empty()) return root;
  auto kept = selfSignedRoot(stored.root);
  if (!kept) return Unexpected(wrapf(kept.error(), "stored trust root"));
  return kept->version > root->version ? *kept : *root;
}

// The root version the timestamp points to, read before its signature can be checked: only
// ever a reason to fetch rotations, each of which is checked on its own.
int64_t rootHint(std::string_view timestampText) {
  auto doc = parseSigned(timestampText);
  if (!doc) return 0;
  auto it = doc->body.find("rootVersion");
  return it != doc->body.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

Error followRotations(Root& root, int64_t wanted, const Fetch& fetch) {
  for (int step = 0; root.version < wanted && step < maxRotations; ++step) {
    std::string name = rootName(root.version + 1);
    auto text = fetch(name);
    if (!text) return text.error();
    auto next = rotate(root, *text);
    if (!next) return next.error();
    root = std::move(*next);
  }
  return {};
}

Result<std::string> releaseText(const Timestamp& ts, const Stored& stored, const Fetch& fetch, bool& kept) {
  auto matches = [&](std::string_view text) {
    Covered c = coveredOf(std::string(ReleaseName), text);
    return c.size == ts.release.size && c.sha256 == ts.release.sha256;
  };
  kept = !stored.release.empty() && matches(stored.release);
  if (kept) return stored.release;
  auto text = fetch(ReleaseName);
  if (!text) return Unexpected(text.error());
  if (!matches(*text))
    return Unexpected(refused(fmt::format("signature check failed: {} is not the one timestamp {} names", ReleaseName,
                                          ts.version)));
  return text;
}

}  // namespace

Result<Verified> verify(std::string_view builtInRoot, const Stored& stored, std::string_view timestampText,
                        const Fetch& fetch, std::chrono::system_clock::time_point now) {
  auto root = rootInForce(builtInRoot, stored);
  if (!root) return Unexpected(root.error());
  if (Error err = followRotations(*root, rootHint(timestampText), fetch)) return Unexpected(err);

  auto ts = checkTimestamp(*root, timestampText);
  if (!ts) return Unexpected(ts.error());
  if (now > ts->expiresAt + ClockSkew) return Unexpected(refused(fmt::format("timestamp expired on {}", ts->expires)));
  if (ts->version < stored.timestampVersion)
    return Unexpected(
        refused(fmt::format("timestamp rolled back: version {} after {}", ts->version, stored.timestampVersion)));

  bool kept = false;
  auto text = releaseText(*ts, stored, fetch, kept);
  if (!text) return Unexpected(text.error());
  auto release = checkRelease(*root, *text);
  if (!release) return Unexpected(release.error());
  if (release->version != ts->releaseVersion)
    return Unexpected(refused(fmt::format("signature check failed: release version {} where timestamp {} names {}",
                                          release->version, ts->version, ts->releaseVersion)));
  if (release->version < stored.releaseVersion)
    return Unexpected(
        refused(fmt::format("release rolled back: version {} after {}", release->version, stored.releaseVersion)));

  Verified v{.root = *root, .timestamp = *ts, .release = *release, .next = {}, .keptRelease = kept};
  v.next = {.root = root->text,
            .timestampVersion = ts->version,
            .timestampExpires = ts->expires,
            .releaseVersion = release->version,
            .release = *text};
  return v;
}

}  // namespace quelta::trust
