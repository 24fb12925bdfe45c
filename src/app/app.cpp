/*
 * Assembles the App and signs players in. New fills the fields in dependency order: the
 * configuration and API client come first because the default authenticator is built from both,
 * and the preferences are attached last through usePreferences. Login registers the password and
 * the returned tokens as log secrets around the call to the authenticator.
 */
#include "app/app.hpp"

#include "core/files.hpp"
#include "hwid/hwid.hpp"
#include "logging/redact.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "prefs/prefs.hpp"

namespace quelta::app {

const Error ErrClientRunning = Error::make(
    "a game client is already running - close it first, or allow multiple game clients in Settings");
const Error ErrAlreadyPlaying = Error::make("this account is already playing");
const Error ErrClientModified =
    Error::make("the game files were modified after the update check - run Verify & repair before playing");
const Error errManifestStalled = Error::make("manifest download stalled", Category::Network);
const Error errCachedManifestUnusable = Error::make("cached manifest unusable");
const Error ErrPublishing =
    Error::make("The game files are being updated on the server right now. Please try again in a minute.");

// Compares the whole name without regard to case: ReShade.ini matches, but a name with a folder in
// front does not.
bool keptPackFile(std::string_view name) {
  std::string lower = toLower(name);
  return lower == "reshade.ini" || lower == "reshade.log" || lower == "qxd9.ini";
}

std::string defaultManifestCacheDir() {
  std::string base = platform::userCacheDir();
  if (base.empty()) return "";
  return files::join(base, "LumoQuelta");
}

// Sets both members together because the callback holds its own copy of the store; assigning
// Preferences alone would leave PackEnabled asking the old one.
void App::usePreferences(prefs::Store preferences) {
  Preferences = std::move(preferences);
  PackEnabled = [preferences = Preferences](const std::string& id) { return preferences.PackEnabled(id); };
}

std::shared_ptr<App> New(std::shared_ptr<auth::Authenticator> authenticator, config::Config config) {
  auto a = std::make_shared<App>();
  a->Config = std::move(config);
  a->Client = http::newAPIClient();
  // The same limit object is handed to the download client below, so App keeps a handle on it.
  a->DownloadRate = std::make_shared<http::RateLimit>();
  a->Download = http::withRateLimit(http::newDownloadClient(), a->DownloadRate);
  a->Auth = authenticator ? std::move(authenticator) : std::make_shared<auth::Modern>(a->Config.AuthURL, a->Client);
  a->ManifestCacheDir = defaultManifestCacheDir();
  a->Clients = Clients::create();
  a->usePreferences(prefs::Store());
  return a;
}

Result<auth::Session> App::Login(const Context& ctx, const std::string& username, const std::string& password) {
  // A plain launch succeeds with an empty session and never contacts the service.
  if (Config.PlainLaunch) return auth::Session{};
  // Neither the password nor what the service answers may ever reach a log line.
  logging::addSecret(password);
  auto session = Auth->Login(ctx, {username, password, hwid::HWID(), hwid::MACID()});
  if (session) logging::addSecret(session->Token), logging::addSecret(session->StoreTicket);
  return session;
}

// An unset callback means disabled; calling an empty std::function would throw.
bool App::packEnabled(const std::string& id) const { return PackEnabled && PackEnabled(id); }


}  // namespace quelta::app
