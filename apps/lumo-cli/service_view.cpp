/*
 * Prints the configuration, the news and the server status, each as text lines or as JSON. The two
 * commands that ask the service do so under a time limit, and a failed request ends in failWith
 * before anything is printed. Text output goes line by line through print, with the escaping done
 * beforehand, while JSON takes the values without that escaping.
 */
#include "service_view.hpp"

#include "outcome.hpp"
#include "predownload.hpp"

#include <fmt/format.h>

#include "app/system.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace lumo_cli {

using namespace quelta;

namespace {

constexpr int exitFailure = 1;

// What may be shown of a configured value: no password, no control character.
std::string shown(const std::string& value) { return escapeControls(app::RedactedAddress(value)); }

// Serves both outputs of showConfig, so a field added here shows up in the text as well. Passwords
// in addresses are hidden already at this point, which covers the JSON too; a new address field
// needs the same call.
json::Value configJson(const app::Started& started) {
  const auto& c = started.app->Config;
  json::Value v = json::Value::object();
  v["environment"] = started.environment.str();
  v["gameDir"] = c.GameDir;
  v["manifestUrl"] = app::RedactedAddress(c.ManifestURL);
  v["newsUrl"] = app::RedactedAddress(c.NewsURL);
  v["authUrl"] = app::RedactedAddress(c.AuthURL);
  v["selfUpdateBase"] = app::RedactedAddress(c.SelfUpdateBase);
  v["gameServer"] = c.GameServer;
  v["gamePort"] = c.GamePort;
  v["clientConfigUrl"] = app::RedactedAddress(c.ClientConfigURL);
  v["storeUrl"] = app::RedactedAddress(c.StoreURL);
  v["statusUrl"] = app::RedactedAddress(c.StatusURL);
  v["beatUrl"] = app::RedactedAddress(c.BeatURL);
  v["eventUrl"] = app::RedactedAddress(c.EventURL);
  v["clientExe"] = c.ClientExe;
  v["plainLaunch"] = c.PlainLaunch;
  v["webBase"] = app::RedactedAddress(c.WebBase);
  v["testServerOpen"] = c.TestServerOpen;
  v["remoteConfig"] = {{"applied", started.remoteApplied},
                       {"refused", started.remoteRefused},
                       {"error", started.remoteError.text()}};
  return v;
}

void print(std::FILE* out, const std::string& line) { fmt::print(out, "{}\n", line); }

}  // namespace

int fail(const Error& err) { return failWith(false, err); }

int showConfig(const app::Started& started, bool json, std::FILE* out) {
  json::Value v = configJson(started);
  if (json) return succeed(json, v);
  for (const auto& [name, value] : v.items()) {
    // This nested object would come out as raw JSON; the lines after the loop put it into words.
    if (name == "remoteConfig") continue;
    // Strings are unpacked first because dump() would put quotes around them; numbers and booleans
    // print as dump() writes them.
    print(out, fmt::format("{}: {}", name, value.is_string() ? shown(value.get<std::string>()) : value.dump()));
  }
  // The error is tested first, so a failed remote configuration is not reported as one that
  // applied nothing.
  if (started.remoteError) {
    print(out, fmt::format("remote configuration: not applied ({})", escapeControls(started.remoteError.text())));
  } else if (started.remoteApplied.empty()) {
    print(out, "remote configuration: applied nothing");
  } else {
    print(out, fmt::format("remote configuration: applied {}", fmt::join(started.remoteApplied, ", ")));
  }
  for (const std::string& refused : started.remoteRefused)
    print(out, fmt::format("remote configuration: refused {}", escapeControls(refused)));
  return 0;
}

int showNews(const Context& ctx, const app::App& a, bool json, std::FILE* out) {
  auto [limited, cancel] = withTimeout(ctx, app::NewsLimit);
  auto feed = app::News(a, limited);
  cancel();
  if (!feed) return failWith(json, feed.error());
  if (json) return succeed(json, json::encode(*feed));
  // Titles are escaped in a copy before the card is laid out. Escaping the finished card would
  // also hit the line breaks that the loop below splits on.
  news::Feed safe = *feed;
  for (auto& h : safe.Headlines) h.Title = escapeControls(h.Title);
  std::string card = news::CardText(safe);
  for (auto line : split(card, '\n')) {
    // A card line ending in "\r\n" still carries its "\r" after the split; it is dropped so that
    // it does not reach the terminal.
    if (line.ends_with("\r")) line.remove_suffix(1);
    print(out, std::string(line));
  }
  return 0;
}

int showStatus(const Context& ctx, const app::App& a, bool json, std::FILE* out) {
  auto [limited, cancel] = withTimeout(ctx, app::StatusLimit);
  auto status = app::FetchServerStatus(a, limited);
  cancel();
  if (!status) return failWith(json, status.error());
  app::PredownloadStatus next = a.Predownloaded();
  if (json) {
    json::Value fields = json::encode(*status);
    // The key is left out when there is no pre-download version above 0.
    if (next.Version > 0) fields["predownload"] = predownloadJson(next);
    return succeed(json, fields);
  }
  // Up has three states: no value means unknown, and only a present value is read as online or
  // offline.
  if (!status->Up) print(out, "Server state unknown");
  else print(out, *status->Up ? "Server online" : "Server offline");
  // Tests whether a count is present, not its size, so a count of 0 is still printed.
  if (status->Online) print(out, fmt::format("Players online: {}", *status->Online));
  if (std::string line = app::predownloadLine(next); !line.empty()) print(out, line);
  return 0;
}

}  // namespace lumo_cli
