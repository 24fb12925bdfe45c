// What the signature checks add to a manifest retrieval, in the same run with the checks
// switched off (developer mode's --allow-unsigned): a 100,000-entry manifest from a loopback
// server, once through the timestamp, release and digest checks and once without them. The
// allowance is 20 ms, the one small extra request (the timestamp) included.
#include <stdlib.h>

#include <string>

#include "app/app.hpp"
#include "bench/bench.hpp"
#include "core/sha256.hpp"
#include "support/signed_tree.hpp"
#include "support/test_server.hpp"

namespace {

using namespace quelta;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

std::string makeManifest(int64_t n) {
  manifest::Manifest m;
  m.Version = 4137;
  for (int64_t i = 0; i < n; ++i) {
    std::string sha = sha256Hex(std::to_string(i));
    m.Files.push_back({.Path = fmt::format("data/d{:03}/file{:06}.bin", i / 1000, i),
                       .SHA256 = sha,
                       .Size = 1000 + i * 37 % 900000,
                       .URL = "https://cdn.quelta.invalid/files/" + sha});
  }
  auto text = m.Bytes();
  if (!text) fail(text.error().text());
  return *text;
}

std::shared_ptr<app::App> appFor(const std::string& manifestURL, bool checked) {
  auto a = std::make_shared<app::App>();
  a->Config.ManifestURL = manifestURL;
  a->Client = http::newAPIClient();
  a->Download = http::newDownloadClient();
  a->Trust.AllowUnsigned = !checked;
  return a;
}

}  // namespace

int main() {
  // The unchecked side is developer mode's.
  ::setenv("QUELTA_DEV", "1", 1);
  const int64_t n = std::max<int64_t>(2000, static_cast<int64_t>(100000 * bench::scale()));
  const std::string text = makeManifest(n);
  testing::TestServer server;
  server.serveBytes("/manifest.json", text, "application/json");
  // Static documents, as a CDN serves them.
  auto signedDocs = testing::signRelease(
      {.documents = {trust::coveredOf("manifest.json", text)}, .manifestVersion = 4137});
  server.serveBytes("/release.json", signedDocs.release, "application/json");
  server.serveBytes("/timestamp.json", signedDocs.timestamp, "application/json");
  auto checked = appFor(server.url("/manifest.json"), true);
  auto unchecked = appFor(server.url("/manifest.json"), false);
  auto fetch = [&](app::App& a) {
    auto m = a.fetchManifest(background());
    if (!m) fail(m.error().text());
    if (static_cast<int64_t>(m->Files.size()) != n) fail("the manifest lost entries");
  };
  fetch(*checked);
  fetch(*unchecked);
  auto c = bench::compare(fmt::format("manifest retrieval of {} entries ({} MiB), signed vs unchecked", n,
                                      text.size() >> 20),
                          0, [&] { fetch(*checked); }, [&] { fetch(*unchecked); });
  bench::report({"signature checks' added time vs the 20 ms allowance", c.ours - c.peer, 0.020, 1.0});
  return 0;
}
