/*
 * Builds the endpoint record of an environment in two steps: defaults picks a built-in record,
 * then For lays the QUELTA_* variables over it field by field. An override touches its own field
 * alone, so a new WebBase does not move the other URLs built from the same host.
 */
#include <climits>
#include <cstdlib>

#include <quelta/build_settings.hpp>

#include "config/config.hpp"
#include "core/env.hpp"
#include "core/text.hpp"

namespace quelta::config {

namespace {

constexpr int defaultGamePort = 9010;
constexpr int stagingGamePort = 29010;

std::string https(std::string_view host, std::string_view path = "") {
  return fmt::format("https://{}{}", host, path);
}

// The production and staging records differ only in their web host, port and server choice.
Config webService(std::string_view host) {
  Config c;
  c.ManifestURL = https(host, "/launcher/manifest.json");
  c.NewsURL = https(host, "/launcher/news.json");
  c.AuthURL = https(host, "/api/v1/auth/login");
  // Uses the production host whatever host was passed in, so staging shares its self-update base.
  c.SelfUpdateBase = https(build::ProductionWebHost, "/launcher");
  c.GameServer = std::string(build::GameServerHost);
  c.GamePort = defaultGamePort;
  c.ClientConfigURL = https(host, "/api/v1/client-config");
  c.StoreURL = https(host);
  c.StatusURL = https(host, "/api/v1/status");
  c.BeatURL = https(host, "/api/v1/ac/beat");
  c.EventURL = https(host, "/api/v1/launcher/event");
  c.WebBase = https(host);
  return c;
}

Config defaults(const Environment& environment) {
  if (environment == Staging) {
    // Starts from the shared web record, so the port set there must be replaced afterwards.
    Config c = webService(build::StagingWebHost);
    c.GamePort = stagingGamePort;
    c.TestServerOpen = true;
    return c;
  }
  if (environment == Dev) {
    // Fields not set here keep their empty defaults, which for BeatURL means no heartbeat unless
    // an override supplies one.
    Config c;
    c.ManifestURL = std::string(build::DevManifestURL);
    c.SelfUpdateBase = https(build::ProductionWebHost, "/launcher");
    c.GameServer = std::string(build::DevGameServer);
    c.GamePort = defaultGamePort;
    c.ClientExe = "Quelta.bin";
    c.PlainLaunch = true;
    return c;
  }
  return webService(build::ProductionWebHost);
}

void overrideString(std::string& field, const char* variable) {
  std::string value = envValue(variable);
  // An empty value counts as unset, so a variable can replace a field but not clear it.
  if (!value.empty()) field = value;
}

}  // namespace

void overrideInt(int& field, const char* variable) {
  std::string value = envValue(variable);
  if (value.empty()) return;
  auto number = parseInt(value);
  // The upper bound is checked before narrowing to int; 0 or -5 leaves the field as it was.
  if (number && *number > 0 && *number <= INT_MAX) field = static_cast<int>(*number);
}

Config For(const Environment& environment) {
  // Normalising first gives an unknown name, such as "Staging" with a capital, the production
  // record.
  Config c = defaults(environment.Normalize());
  overrideString(c.ManifestURL, "QUELTA_MANIFEST_URL");
  overrideString(c.NewsURL, "QUELTA_NEWS_URL");
  overrideString(c.AuthURL, "QUELTA_AUTH_URL");
  overrideString(c.SelfUpdateBase, "QUELTA_SELFUPDATE_URL");
  overrideString(c.GameServer, "QUELTA_GAME_SERVER");
  overrideInt(c.GamePort, "QUELTA_GAME_PORT");
  overrideString(c.ClientConfigURL, "QUELTA_CLIENT_CONFIG_URL");
  overrideString(c.StoreURL, "QUELTA_STORE_URL");
  overrideString(c.WebBase, "QUELTA_WEB_URL");
  overrideString(c.StatusURL, "QUELTA_STATUS_URL");
  overrideString(c.BeatURL, "QUELTA_BEAT_URL");
  overrideString(c.EventURL, "QUELTA_EVENT_URL");
  return c;
}

}  // namespace quelta::config
