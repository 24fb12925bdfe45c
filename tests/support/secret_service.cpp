/*
 * Runs a private session bus and at most one provider of org.freedesktop.secrets on it, both as
 * child processes. The constructor starts the bus first, because its printed address is what the
 * provider, the ownership query and environment() need. replaceProvider() then stops the old
 * provider, moves to fresh folders and starts the next one, waiting until the name has an owner.
 * Failures leave their reason in error, and the destructor ends the provider before the bus.
 */
#include "support/secret_service.hpp"

#include <signal.h>

#include <chrono>
#include <thread>

namespace quelta::testing {

namespace {

using namespace std::chrono_literals;

// A session bus that lets everything through and starts nothing on demand.
std::string busConfig(const std::string& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// Owns org.freedesktop.secrets and never reads a message, so every call waits for ever.
constexpr const char* hangingService = R"(import sys, time, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
bus.request_name("org.freedesktop.secrets")
print("ready", flush=True)
while True:
    time.sleep(3600)
)";

}  // namespace

SecretServiceBus::SecretServiceBus(Provider provider) {
  if (!startBus()) return;
  // A bus without the wanted provider counts as not started: address is emptied, so callers need
  // to check only that, and error keeps the reason.
  if (!replaceProvider(provider)) address.clear();
}

bool SecretServiceBus::replaceProvider(Provider provider) {
  stopProvider();
  // Raised before the folders are made, since dataDir() and runtimeDir() build their names from
  // it: the constructor's provider gets data-1 and run-1, the next one data-2 and run-2.
  ++generation_;
  std::filesystem::create_directories(dataDir());
  std::filesystem::create_directories(runtimeDir());
  // The XDG rules want a runtime folder that only its owner can enter (mode 0700).
  std::filesystem::permissions(runtimeDir(), std::filesystem::perms::owner_all);
  // None succeeds without starting anything; the other two succeed once the name is owned.
  return provider == Provider::None || (provider == Provider::GnomeKeyring && startGnomeKeyring()) ||
         (provider == Provider::Hanging && startHanging());
}

void SecretServiceBus::stopProvider() {
  if (!provider_) return;
  provider_->signal(SIGTERM);
  // wait() kills the provider if it has not ended 5 s after the SIGTERM, so the process is gone in
  // either case.
  provider_->wait(5s);
  provider_.reset();
  // Until the bus has seen the name go, a new provider could not take it.
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (!nameOwned()) return;
    std::this_thread::sleep_for(10ms);
  }
}

SecretServiceBus::~SecretServiceBus() {
  // Goes first because stopProvider() asks the bus whether the name is still owned.
  stopProvider();
  if (bus_) {
    bus_->signal(SIGTERM);
    bus_->wait(5s);
  }
}

Environment SecretServiceBus::environment() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address},
          {"HOME", dir_.file("home")},
          {"XDG_DATA_HOME", dataDir()},
          {"XDG_RUNTIME_DIR", runtimeDir()},
          {"PATH", "/usr/bin:/bin"}};
}

bool SecretServiceBus::startBus() {
  std::string socket = dir_.file("bus");
  std::string config = dir_.write("bus.conf", busConfig(socket));
  dir_.write("home/.keep", "");
  // With --nofork the daemon stays the process started here, so signal() and wait() reach it;
  // --print-address writes the address to its standard output.
  auto bus = Subprocess::start({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"}, {});
  if (!bus) {
    error = bus.error().text();
    return false;
  }
  bus_ = std::move(*bus);
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    std::string out = bus_->outputSoFar();
    // The output can arrive in pieces; only the line feed shows that the address is complete.
    if (auto end = out.find('\n'); end != std::string::npos) {
      address = out.substr(0, end);
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  error = "dbus-daemon gave no address: " + bus_->errorsSoFar();
  return false;
}

bool SecretServiceBus::startGnomeKeyring() {
  // With --unlock the daemon reads the keyring's password from standard input, up to its end, so
  // the password is passed without a line feed.
  auto daemon = Subprocess::start({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                                  environment(), std::string(KeyringPassword));
  if (!daemon) {
    error = daemon.error().text();
    return false;
  }
  provider_ = std::move(*daemon);
  return waitForOwner();
}

bool SecretServiceBus::startHanging() {
  std::string script = dir_.write("hanging_secret_service.py", hangingService);
  auto standIn = Subprocess::start({"/usr/bin/python3", script, address}, environment());
  if (!standIn) {
    error = standIn.error().text();
    return false;
  }
  provider_ = std::move(*standIn);
  return waitForOwner();
}

bool SecretServiceBus::nameOwned() const {
  auto asked = Subprocess::run({"/usr/bin/gdbus", "call", "--address", address, "--dest", "org.freedesktop.DBus",
                                "--object-path", "/org/freedesktop/DBus", "--method",
                                "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"},
                               {}, 5s);
  // gdbus prints the reply as "(true,)" or "(false,)". A call that fails or runs into the 5 s
  // limit prints no "true" and counts as not owned.
  return asked.out.find("true") != std::string::npos;
}

// Until the provider owns org.freedesktop.secrets on the bus.
bool SecretServiceBus::waitForOwner() {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (nameOwned()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // What the provider wrote to standard error so far usually tells why it did not take the name.
  error = "no owner of org.freedesktop.secrets: " + provider_->errorsSoFar();
  return false;
}

}  // namespace quelta::testing
