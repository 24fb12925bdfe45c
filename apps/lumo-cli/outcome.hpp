// How every lumo-cli command ends, in one place: on success the exit status 0 and, with
// --json, one result object {"result": "ok", ...}; on failure the error's text on standard
// error (with a hint line where the user can act), with --json the object
// {"result": "error", "error": {"message", "kind"}}, and the exit status: 130 after Ctrl-C,
// 143 after SIGTERM, else 1.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace lumo_cli {

inline constexpr int exitOk = 0;
inline constexpr int exitFailure = 1;
inline constexpr int exitUsage = 2;

// Remembers the first signal that cancelled the run (SIGINT or SIGTERM); safe from any thread.
void noteSignal(int sig);

// The service address a run's failures are about, as the hints name it: the manifest's unless
// the command chose another before it fails.
struct Address {
  std::string variable;  // QUELTA_NEWS_URL
  std::string flag;      // --manifest-url, or "" when there is none
  std::string what;      // the document served there: "manifest", "news"
};
Address manifestAddress();
void failuresConcern(Address address);

// A stable lower-case word for the kind of failure: network, tls, http, disk-full, permission,
// busy, not-installed, cancelled, bad-manifest, auth, bad-signature or other.
std::string errorKind(const quelta::Error& err);
// One line telling the user what to do about err, or "" when there is nothing to tell; the
// address it names is the one of failuresConcern.
std::string hint(const quelta::Error& err);

// {"result": "error", "error": {"message", "kind"}} for err, with the fields before them.
quelta::json::Value errorObject(const quelta::Error& err, quelta::json::Value fields = quelta::json::Value::object());

// The result object of a command that succeeded: fields (an object) with "result": "ok".
int succeed(bool json, quelta::json::Value fields = quelta::json::Value::object());
// Reports err as described above and returns the exit status; with --json the result object
// also carries fields (an object), such as what a command did before it failed.
int failWith(bool json, const quelta::Error& err, quelta::json::Value fields = quelta::json::Value::object());

// For a failure already told on standard error: only the result object (with --json) and
// the exit status 1.
int failShown(bool json, const quelta::Error& err, quelta::json::Value fields = quelta::json::Value::object());

}  // namespace lumo_cli
