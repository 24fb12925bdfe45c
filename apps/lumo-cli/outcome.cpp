/*
 * Turns the result of a command into its visible ending: text and hints on standard error, a JSON
 * object on standard output when asked for, and the exit status as return value. failWith prints
 * the advice from hint and puts the word from errorKind into the JSON; both sort the error through
 * categoryOf. Two process-wide values feed this, the address set by failuresConcern and the first
 * signal kept by noteSignal. Both must be set before the failure is reported, or the hint names
 * the manifest and a cancelled run ends with status 1.
 */
#include "outcome.hpp"

#include <csignal>
#include <cstdio>
#include <atomic>

#include "app/diagnostics.hpp"
#include "app/system.hpp"
#include "app/update.hpp"
#include "core/context.hpp"
#include "core/text.hpp"
#include "translate.hpp"

namespace lumo_cli {

using namespace quelta;

namespace {

std::atomic<int> cancellingSignal{0};

// Chosen once by the command, before any thread that fails exists.
Address& concerned() {
  static Address address = manifestAddress();
  return address;
}

}  // namespace

void noteSignal(int sig) {
  int none = 0;
  // The exchange succeeds while the slot still holds 0, so a SIGTERM that follows a SIGINT leaves
  // 2 in place and the exit status stays 130.
  cancellingSignal.compare_exchange_strong(none, sig);
}

std::string errorKind(const Error& err) {
  switch (categoryOf(err)) {
    case Category::Network: return "network";
    case Category::Tls: return "tls";
    case Category::Http: return "http";
    case Category::DiskFull: return "disk-full";
    case Category::Permission: return "permission";
    case Category::Busy: return "busy";
    case Category::NotInstalled: return "not-installed";
    case Category::Cancelled: return "cancelled";
    case Category::BadManifest: return "bad-manifest";
    case Category::Auth: return "auth";
    case Category::BadSignature: return "bad-signature";
    case Category::None:
    case Category::Other: break;
  }
  return "other";
}

Address manifestAddress() { return {"QUELTA_MANIFEST_URL", "--manifest-url", "manifest"}; }

void failuresConcern(Address address) { concerned() = std::move(address); }

std::string hint(const Error& err) {
  const Address& address = concerned();
  using app::sentences::Fill;
  // With both parts set this reads "QUELTA_MANIFEST_URL or --manifest-url" before translation; an
  // address without a flag goes by its variable alone.
  std::string named = address.flag.empty() ? address.variable : Fill(tr("{} or {}"), address.variable, address.flag);
  switch (categoryOf(err)) {
    case Category::Network:
      if (app::Unreachable(err)) return Fill(tr("check the address in {}, and your network"), named);
      return "";
    case Category::Tls:
      if (app::AnsweredWithoutTls(err))
        return Fill(tr("the server answered without TLS: the address in {} is probably http://, not https://"), named);
      return tr("a private certificate authority can be trusted with QUELTA_CA_BUNDLE=FILE (PEM)");
    case Category::Http:
      if (is(err, app::ErrNoManifestThere))
        return Fill(tr("the server has no manifest at that path: check the path in {}"), named);
      return "";
    case Category::DiskFull:
      if (is(err, app::ErrNotEnoughSpace))
        return tr("free some space on the game folder's disk, or choose another folder with --game-dir");
      return tr("free some space on the game folder's disk and run it again: it goes on from the partial download it "
                "kept");
    case Category::Permission:
      return tr("lumo-cli repair-access shows the folders you cannot change and fixes them with --elevate");
    case Category::Busy: return tr("another launcher is updating this folder; wait for it to finish");
    case Category::BadManifest:
      return Fill(tr("check that {} names the game's current {}"), named, address.what);
    case Category::BadSignature:
      return tr("the server's files are not signed by the game's publisher; nothing was changed");
    default: return "";
  }
}

json::Value errorObject(const Error& err, json::Value fields) {
  // Both keys are assigned after the caller's fields are in place, so a "result" or "error"
  // already among them is replaced.
  fields["result"] = "error";
  fields["error"] = {{"message", err.text()}, {"kind", errorKind(err)}};
  return fields;
}

int succeed(bool json, json::Value fields) {
  if (json) {
    fields["result"] = "ok";
    std::printf("%s\n", json::dump(fields, -1).c_str());
  }
  std::fflush(stdout);
  return exitOk;
}

int failWith(bool json, const Error& err, json::Value fields) {
  // Control characters are escaped for the terminal here, while the log and the JSON object
  // receive the text as it is.
  std::fprintf(stderr, "%s\n", escapeControls(err.text()).c_str());
  quelta::app::LogInfo("cli: failed: " + err.text());
  int sig = cancellingSignal.load();
  // Both conditions count. A cancelled error without a recorded signal exits with 1, and a signal
  // that arrives while another error is being reported leaves that error its own hint and status.
  // With SIGINT, number 2, the status is 128 + 2 = 130.
  bool interrupted = is(err, ErrCanceled) && sig != 0;
  if (interrupted) {
    std::fprintf(stderr, "%s\n", tr("Interrupted."));
  } else if (std::string h = hint(err); !h.empty()) {
    std::fprintf(stderr, tr("hint: %s\n"), h.c_str());
  }
  if (json) std::printf("%s\n", json::dump(errorObject(err, std::move(fields)), -1).c_str());
  std::fflush(stdout);
  return interrupted ? 128 + sig : exitFailure;
}

int failShown(bool json, const Error& err, json::Value fields) {
  if (json) std::printf("%s\n", json::dump(errorObject(err, std::move(fields)), -1).c_str());
  std::fflush(stdout);
  return exitFailure;
}

}  // namespace lumo_cli
