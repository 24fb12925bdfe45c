// Saved passwords in the desktop's keyring: the Secret Service (GNOME Keyring, KWallet,
// KeePassXC) over D-Bus through libsecret, never a file of ours. An item is found by three
// attributes: "application" (Application), "environment" and "account".
//
// Every call runs on a thread of its own and gives up after the keyring's limit (CallLimit
// unless a test names another) or when the caller's context ends, so a provider that never
// answers costs a caller at most that long; the abandoned call is cancelled and ends on its
// own. A locked collection is unlocked through the provider's own prompt, within the same
// limit. Passwords handed in or out are the caller's to wipe; copies made here are wiped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quelta::keyring {

// No Secret Service could be reached: no session bus, no provider on it, or no answer within
// the limit. Nothing was saved, read or removed.
extern const Error ErrUnavailable;  // "keyring: no Secret Service is available"

inline constexpr std::chrono::seconds CallLimit{5};
// The value of the "application" attribute of every item of ours.
inline constexpr const char* Application = "lumo-quelta-launcher";

// What an item is found by besides Application.
struct Item {
  std::string Environment;
  std::string Account;
};

class Keyring {
 public:
  // On the process's session bus (DBUS_SESSION_BUS_ADDRESS, as GLib reads it once).
  explicit Keyring(Clock::duration limit = CallLimit) : limit_(limit) {}

  // Saves password for item in the default collection, replacing an older one.
  Error Store(const Context& ctx, const Item& item, std::string_view password) const;
  // The saved password, or nullopt when none is saved.
  Result<std::optional<std::string>> Lookup(const Context& ctx, const Item& item) const;
  // Removes the item's password; none saved is no error.
  Error Clear(const Context& ctx, const Item& item) const;

  Clock::duration limit() const { return limit_; }

 private:
  Clock::duration limit_;
};

}  // namespace quelta::keyring
