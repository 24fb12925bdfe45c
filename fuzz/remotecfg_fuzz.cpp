// The client configuration document as the service sends it: Decode, then Apply to a
// configuration. Whatever is applied must pass the rule of its key, trimmed, and be noted in
// the fixed key order; a refused value changes nothing, and nothing else may change.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "remotecfg/remotecfg.hpp"

using namespace quelta;

namespace {

bool trimmed(const std::string& s) { return trimSpace(s) == s; }

// Compares the two configurations field by field: a key listed in keys must satisfy its rule in
// after, and a key not listed must still have its value from before.
void checkApplied(const config::Config& before, const config::Config& after, const std::vector<std::string>& keys) {
  static const std::vector<std::string> order = {"gameServer", "gamePort", "storeUrl", "webBase", "testServer"};
  // next only moves forward through order, so keys must be a subsequence of it. For gamePort then
  // webBase it stops at 1, steps to 2, stops at 3 and ends at 4. A repeated or unknown key runs it
  // to 5 and is reported.
  size_t next = 0;
  for (const auto& key : keys) {
    while (next < order.size() && order[next] != key) ++next;
    if (next == order.size()) fuzz::violated("applied keys out of order or unknown", key);
    ++next;
  }
  auto applied = [&](const char* key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  if (applied("gameServer") ? !(remotecfg::validHost(after.GameServer) && trimmed(after.GameServer))
                            : after.GameServer != before.GameServer)
    fuzz::violated("gameServer", after.GameServer);
  if (applied("gamePort") ? (after.GamePort < 1 || after.GamePort > 65535) : after.GamePort != before.GamePort)
    fuzz::violated("gamePort");
  // An empty string counts as trimmed, so emptiness gets its own test here; the value may be a
  // bare host or a full web address.
  if (applied("storeUrl") ? !trimmed(after.StoreURL) || after.StoreURL.empty() ||
                                !(remotecfg::validHost(after.StoreURL) || remotecfg::validWebURL(after.StoreURL))
                          : after.StoreURL != before.StoreURL)
    fuzz::violated("storeUrl", after.StoreURL);
  if (applied("webBase") ? !(remotecfg::validWebURL(after.WebBase) && trimmed(after.WebBase))
                         : after.WebBase != before.WebBase)
    fuzz::violated("webBase", after.WebBase);
  // The flag has no rule to check once applied, so only an unrequested change is caught.
  if (!applied("testServer") && after.TestServerOpen != before.TestServerOpen) fuzz::violated("testServer");
  // With the five document fields put back, any difference left lies in a field Apply must not
  // touch, such as ManifestURL.
  config::Config rest = after;
  rest.GameServer = before.GameServer;
  rest.GamePort = before.GamePort;
  rest.StoreURL = before.StoreURL;
  rest.WebBase = before.WebBase;
  rest.TestServerOpen = before.TestServerOpen;
  if (rest != before) fuzz::violated("a field outside the document changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto settings = remotecfg::Decode(fuzz::bytes(data, size));
  if (!settings) return 0;
  config::Config before;
  before.GameServer = "game.example";
  before.GamePort = 9010;
  before.StoreURL = "https://store.example";
  before.WebBase = "https://www.example";
  before.ManifestURL = "https://www.example/launcher/manifest.json";
  config::Config after = before;
  remotecfg::Outcome outcome = remotecfg::Apply(after, *settings);
  checkApplied(before, after, outcome.applied);
  return 0;
}
