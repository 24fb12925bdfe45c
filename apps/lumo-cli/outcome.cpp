#include "outcome.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <atomic>
#include <regex>
#include <string_view>

#include "app/app.hpp"
#include "core/context.hpp"
#include "core/text.hpp"
#include "manifest/manifest.hpp"
#include "patch/patch.hpp"

namespace lumo_cli {

using namespace quelta;

namespace {

std::atomic<int> cancellingSignal{0};

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool hasErrno(const Error& err, int code) {
  for (Error e = err; e; e = e.cause()) {
    if (e.code() == code) return true;
  }
  return false;
}

bool diskFull(const Error& err) {
  return is(err, app::ErrNotEnoughSpace) || hasErrno(err, ENOSPC) || hasErrno(err, EDQUOT) ||
         has(err.text(), "disk nearly full") || has(err.text(), "no space left on device");
}

bool httpStatus(const Error& err) {
  static const std::regex status(R"((^|: )http [1-5][0-9][0-9]($|[ :]))");
  return is(err, patch::ErrNotOnServer) || std::regex_search(err.text(), status);
}

bool network(std::string_view text) {
  for (std::string_view part : {"dial tcp", "EOF", "stalled", "connection reset", "read: ", "write: ",
                                "timeout", "redirects", "unsupported protocol scheme"}) {
    if (has(text, part)) return true;
  }
  return false;
}

}  // namespace

void noteSignal(int sig) {
  int none = 0;
  cancellingSignal.compare_exchange_strong(none, sig);
}

std::string errorKind(const Error& err) {
  const std::string& text = err.text();
  if (is(err, ErrCanceled)) return "cancelled";
  if (is(err, app::ErrFolderBusy)) return "busy";
  if (is(err, app::ErrNotAnInstall)) return "not-installed";
  if (diskFull(err)) return "disk-full";
  if (isPermission(err)) return "permission";
  if (is(err, manifest::ErrBadManifest) || has(text, "manifest: json: ") || has(text, "manifest larger than"))
    return "bad-manifest";
  if (httpStatus(err)) return "http";
  if (has(text, "tls: ")) return "tls";
  if (network(text)) return "network";
  if (text.starts_with("auth: ")) return "auth";
  return "other";
}

std::string hint(const Error& err) {
  std::string kind = errorKind(err);
  if (kind == "network" && has(err.text(), "dial tcp"))
    return "check the address in QUELTA_MANIFEST_URL or --manifest-url, and your network";
  if (kind == "tls") return "a private certificate authority can be trusted with QUELTA_CA_BUNDLE=FILE (PEM)";
  if (kind == "disk-full") return "free some space on the game folder's disk, or choose another folder with --game-dir";
  if (kind == "permission")
    return "lumo-cli repair-access shows the folders you cannot change and fixes them with --elevate";
  if (kind == "busy") return "another launcher is updating this folder; wait for it to finish";
  if (kind == "bad-manifest") return "check that QUELTA_MANIFEST_URL or --manifest-url names the game's current manifest";
  return "";
}

json::Value errorObject(const Error& err, json::Value fields) {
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
  std::fprintf(stderr, "%s\n", escapeControls(err.text()).c_str());
  int sig = cancellingSignal.load();
  bool interrupted = is(err, ErrCanceled) && sig != 0;
  if (interrupted) {
    std::fprintf(stderr, "Interrupted.\n");
  } else if (std::string h = hint(err); !h.empty()) {
    std::fprintf(stderr, "hint: %s\n", h.c_str());
  }
  if (json) std::printf("%s\n", json::dump(errorObject(err, std::move(fields)), -1).c_str());
  std::fflush(stdout);
  return interrupted ? 128 + sig : exitFailure;
}

}  // namespace lumo_cli
