/*
 * Stores, reads and removes passwords through libsecret's blocking calls, each run by runLimited()
 * on its own thread. Each operation connects afresh, builds the attribute table from its copy of
 * the item and turns a GError into an Error. Failures to reach a provider wrap ErrUnavailable,
 * while refusals by a provider stay plain errors, so callers can tell the two apart. The lambdas
 * capture copies, never references to the caller's arguments, because a call given up on may still
 * be running after the caller has returned.
 */
#include "keyring/keyring.hpp"

#include <libsecret/secret.h>

#include <memory>

#include <fmt/format.h>

#include "keyring/call.hpp"

namespace quelta::keyring {

const Error ErrUnavailable = Error::make("keyring: no Secret Service is available");

namespace {

using detail::Answer;

// DONT_MATCH_NAME makes a search compare the attributes alone, not the schema's name. The entry
// with a null name ends the list.
const SecretSchema schema = {
    .name = "org.lumoquelta.Launcher",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"environment", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

// These deleters need no null check: unique_ptr does not call its deleter for a null pointer.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using OwnedError = std::unique_ptr<GError, GErrorFree>;
struct ObjectUnref {
  void operator()(void* o) const { g_object_unref(o); }
};
using OwnedConnection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using OwnedService = std::unique_ptr<SecretService, ObjectUnref>;
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using OwnedAttributes = std::unique_ptr<GHashTable, HashTableUnref>;

// Whether a D-Bus failure means there is no provider to talk to (rather than one that said no).
bool meansNoProvider(const GError* e) {
  // A cancelled call says nothing about the provider, so it is the one G_IO_ERROR left out. Errors
  // outside the two domains tested here, such as libsecret's own, count as a provider's answer.
  if (e->domain == G_IO_ERROR) return e->code != G_IO_ERROR_CANCELLED;
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      return true;
    default:
      return false;
  }
}

// Takes ownership of e and copies its message before it is freed. A SERVICE_UNKNOWN error comes
// back wrapping ErrUnavailable; an ACCESS_DENIED one while saving becomes "keyring: save the
// password: " and the message.
Error fromGError(std::string_view op, OwnedError e) {
  std::string text = e ? e->message : "no reason given";
  if (e && meansNoProvider(e.get())) return Error::wrapping(fmt::format("{}: {}", ErrUnavailable.text(), text), ErrUnavailable);
  return Error::make(fmt::format("keyring: {}: {}", op, text));
}

// A Secret Service proxy of its own on the session bus, so that an abandoned call shares
// nothing with the next one. The bus's going away must not end the launcher, as it would by
// GLib's default for the shared connection.
Result<OwnedService> connect(GCancellable* cancellable) {
  GError* raw = nullptr;
  OwnedConnection bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &raw));
  if (!bus) return Unexpected(fromGError("connect to the session bus", OwnedError(raw)));
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  // open, unlike secret_service_get_sync, makes a new proxy instead of returning the process-wide
  // one. raw is still null here, since a successful bus call leaves it unset.
  OwnedService service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancellable, &raw));
  if (!service) return Unexpected(fromGError("open the Secret Service", OwnedError(raw)));
  // Without an owner of the name the proxy still builds; every call would then fail slowly.
  std::unique_ptr<gchar, decltype(&g_free)> owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service.get())), g_free);
  if (!owner)
    return Unexpected(Error::wrapping(ErrUnavailable.text() + ": nothing owns org.freedesktop.secrets", ErrUnavailable));
  return service;
}

// The table has no free functions and borrows its strings, so item must outlive it. The callers
// pass the lambda's own copy, and the temporary table lasts until the blocking call returns.
OwnedAttributes attributesOf(const Item& item) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("application"), const_cast<char*>(Application));
  g_hash_table_insert(t, const_cast<char*>("environment"), const_cast<char*>(item.Environment.c_str()));
  g_hash_table_insert(t, const_cast<char*>("account"), const_cast<char*>(item.Account.c_str()));
  return OwnedAttributes(t);
}

// Store and Clear have no password to return, so a success of either is reduced to an empty Error.
Error errorOf(const Answer& answer) { return answer ? Error() : answer.error(); }

}  // namespace

Error Keyring::Store(const Context& ctx, const Item& item, std::string_view password) const {
  return errorOf(detail::runLimited(
      ctx, limit_, [item, secret = std::string(password)](GCancellable* c) mutable -> Answer {
        auto service = connect(c);
        if (!service) {
          detail::wipe(secret);
          return Unexpected(service.error());
        }
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        // secret_value_new has made its own copy, so ours can go before the store call, which may
        // wait on a prompt.
        detail::wipe(secret);
        // The name a keyring program shows: account "ann" in environment "prod" gives "Lumo
        // Quelta: ann (prod)". Searches go by the attributes, not by this text.
        std::string label = fmt::format("Lumo Quelta: {} ({})", item.Account, item.Environment);
        GError* raw = nullptr;
        gboolean stored = secret_service_store_sync(service->get(), &schema, attributesOf(item).get(),
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(), value, c, &raw);
        secret_value_unref(value);
        if (!stored) return Unexpected(fromGError("save the password", OwnedError(raw)));
        return std::nullopt;
      }));
}

Result<std::optional<std::string>> Keyring::Lookup(const Context& ctx, const Item& item) const {
  return detail::runLimited(ctx, limit_, [item](GCancellable* c) -> Answer {
    auto service = connect(c);
    if (!service) return Unexpected(service.error());
    GError* raw = nullptr;
    SecretValue* value = secret_service_lookup_sync(service->get(), &schema, attributesOf(item).get(), c, &raw);
    // A null value means either a failure or no such item, so the error has to be looked at first.
    if (raw != nullptr) return Unexpected(fromGError("read the password", OwnedError(raw)));
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* text = secret_value_get(value, &length);
    // text belongs to value, so it is copied before the unref; the explicit length keeps any zero
    // bytes inside the password.
    std::string password(text, length);
    secret_value_unref(value);  // libsecret wipes its own copy
    return password;
  });
}

Error Keyring::Clear(const Context& ctx, const Item& item) const {
  return errorOf(detail::runLimited(ctx, limit_, [item](GCancellable* c) -> Answer {
    auto service = connect(c);
    if (!service) return Unexpected(service.error());
    GError* raw = nullptr;
    // The result is ignored because FALSE also means that nothing matched; only raw tells a
    // failure from an item that was not there.
    secret_service_clear_sync(service->get(), &schema, attributesOf(item).get(), c, &raw);
    if (raw != nullptr) return Unexpected(fromGError("remove the password", OwnedError(raw)));
    return std::nullopt;
  }));
}

}  // namespace quelta::keyring
