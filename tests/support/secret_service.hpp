// A private D-Bus session bus for a test, with or without a Secret Service on it: a real
// GNOME Keyring daemon whose login keyring is unlocked with a test password, a stand-in that
// owns the service's name and never answers, or nothing at all. The bus has no service
// files, so nothing is started on demand. Everything it starts ends when it is destroyed,
// and its folder (keyring files, sockets) goes with it.
//
//   SecretServiceBus bus(SecretServiceBus::Provider::GnomeKeyring);
//   keyring::Keyring k(bus.address);
//   Subprocess::run({"secret-tool", ...}, bus.environment());
#pragma once

#include <memory>
#include <string>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace quelta::testing {

class SecretServiceBus {
 public:
  enum class Provider { None, GnomeKeyring, Hanging };
  static constexpr const char* KeyringPassword = "test-keyring-password";

  explicit SecretServiceBus(Provider provider);
  ~SecretServiceBus();
  SecretServiceBus(const SecretServiceBus&) = delete;
  SecretServiceBus& operator=(const SecretServiceBus&) = delete;

  std::string address;  // the bus's address; empty when it did not start
  std::string error;    // why it did not start

  // Stops the provider and starts another on the same bus (a keyring daemon with empty
  // folders of its own), so that a program that keeps its bus connection meets each in turn.
  // False (and error set) when it did not start.
  bool replaceProvider(Provider provider);

  // DBUS_SESSION_BUS_ADDRESS and the folders the keyring daemon was given.
  Environment environment() const;
  // The keyring daemon's data folder (where its keyring files are).
  std::string dataDir() const { return dir_.file("data-" + std::to_string(generation_)); }
  std::string runtimeDir() const { return dir_.file("run-" + std::to_string(generation_)); }

 private:
  bool startBus();
  void stopProvider();
  bool startGnomeKeyring();
  bool startHanging();
  bool waitForOwner();
  bool nameOwned() const;

  TempDir dir_;
  int generation_ = 0;  // one per provider started
  std::unique_ptr<Subprocess> bus_;
  std::unique_ptr<Subprocess> provider_;
};

}  // namespace quelta::testing
