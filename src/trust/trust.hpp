// Signed release metadata: what the launcher trusts before it uses anything the server sends.
//
// Three roles, each a set of Ed25519 keys and a threshold of distinct keys that must sign:
//
//   root       offline; lists the keys and thresholds of every role, its own included. The
//              launcher has one built in; root N+1 replaces root N only when a threshold of
//              N's root keys and a threshold of its own sign it.
//   release    signs the release document: each covered document (the manifest, self-update
//              documents, the client configuration, ...) by name, SHA-256 and size, and the
//              manifest's version.
//   timestamp  online; signs a small document naming the release document's digest, size
//              and version, with an expiry of days, so a frozen server shows within days.
//
// A document is {"signed": BODY, "signatures": [{"keyid": ID, "sig": HEX}]}; the signatures
// cover the canonical form of BODY (keys sorted, no white space, integers only). A key id is
// the SHA-256 of the raw 32-byte public key in lower-case hexadecimal.
//
// Every failure is an error of kind ErrBadSignature (Category::BadSignature) with one of the
// texts "signature check failed: ...", "unknown signing key ...", "release rolled back: ...",
// "timestamp rolled back: ..." or "timestamp expired on ...".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace quelta::trust {

extern const Error ErrBadSignature;

// Signed documents are small; anything larger is refused before it is parsed.
inline constexpr int64_t MaxDocumentSize = 1 << 20;
// How far the player's clock may run ahead of the publisher's before a timestamp counts as
// expired.
inline constexpr std::chrono::seconds ClockSkew{10 * 60};

// The names the documents have beside the manifest.
inline constexpr std::string_view TimestampName = "timestamp.json";
inline constexpr std::string_view ReleaseName = "release.json";
inline constexpr std::string_view ManifestName = "manifest.json";
inline constexpr std::string_view ClientConfigName = "client-config.json";
// "root-N.json": the root of version N.
std::string rootName(int64_t version);

// ---- documents ----

struct Signature {
  std::string keyid;
  std::string sig;  // hexadecimal, 64 bytes
};

// A parsed signed document: its body (sorted keys) and the bytes the signatures cover.
struct Signed {
  nlohmann::json body;
  std::string canonical;
  std::vector<Signature> signatures;
};

// Parses {"signed": ..., "signatures": [...]}. Refuses anything else: another top-level key,
// a body that is not an object or holds a number that is not an integer, a signature
// without its two strings.
Result<Signed> parseSigned(std::string_view text);
// The canonical form of an object: sorted keys, no white space; integers only.
Result<std::string> canonical(const nlohmann::json& body);

struct Role {
  std::vector<std::string> keyids;
  int64_t threshold = 1;
};

struct Root {
  int64_t version = 0;
  std::map<std::string, std::string> keys;  // key id -> raw 32-byte public key
  Role root, release, timestamp;
  std::string text;                         // the document as published
};

// A document the release covers.
struct Covered {
  std::string name;
  std::string sha256;
  int64_t size = 0;
};

struct Release {
  int64_t version = 0;
  int64_t manifestVersion = 0;
  std::vector<Covered> documents;
  std::string text;
  // The entries of this name (a document served in more than one form has several).
  std::vector<const Covered*> find(std::string_view name) const;
};

struct Timestamp {
  int64_t version = 0;
  std::string expires;  // "YYYY-MM-DDTHH:MM:SSZ"
  std::chrono::system_clock::time_point expiresAt;
  Covered release;
  int64_t releaseVersion = 0;
  int64_t rootVersion = 0;  // the newest root; a hint to fetch rotations (checked by them)
};

// A root document checked against itself (a threshold of its own root keys); for the built-in
// root and the one the launcher stored.
Result<Root> selfSignedRoot(std::string_view text);
// The next root: version current+1, signed by a threshold of current's root keys and of its own.
Result<Root> rotate(const Root& current, std::string_view next);
// The timestamp as current's timestamp role signed it (expiry and version are the checker's).
Result<Timestamp> checkTimestamp(const Root& root, std::string_view text);
Result<Release> checkRelease(const Root& root, std::string_view text);

// Whether data is what release lists under name (one of its entries, by SHA-256 and size).
Error checkCovered(const Release& release, std::string_view name, std::string_view data);
// The same for a document hashed while it was read (sha256 in lower-case hexadecimal).
Error checkCoveredDigest(const Release& release, std::string_view name, std::string_view sha256, int64_t size);

// ---- keys and signing (the publisher, the development server and tests) ----

struct KeyPair {
  std::string privatePem;  // PKCS#8
  std::string publicKey;   // raw 32 bytes
  std::string keyid;
};
Result<KeyPair> generateKey();
// Reads a private key file ("-----BEGIN PRIVATE KEY-----", Ed25519).
Result<KeyPair> loadKey(const std::string& path);
Result<KeyPair> keyFromPem(std::string_view pem);
// Writes the private key to path with mode 0600 (through a temporary file).
Error saveKey(const KeyPair& key, const std::string& path);
// The signed document of body, signed by each key.
Result<std::string> signDocument(const nlohmann::json& body, const std::vector<KeyPair>& keys);
std::string keyIdOf(std::string_view publicKey);
// The raw 32 bytes of a public key written in hexadecimal; nothing for anything else.
std::optional<std::string> checkedPublicKey(std::string_view hex);

// Bodies in the shapes the checks read.
struct RootKeys {
  std::vector<KeyPair> root, release, timestamp;
  int64_t rootThreshold = 1, releaseThreshold = 1, timestampThreshold = 1;
};
nlohmann::json rootBody(int64_t version, const RootKeys& keys);
// Same as rootBody, from public keys only (key id -> raw public key per role).
nlohmann::json rootBodyOf(int64_t version, const Root& root);
nlohmann::json releaseBody(int64_t version, int64_t manifestVersion, const std::vector<Covered>& documents);
nlohmann::json timestampBody(int64_t version, std::chrono::system_clock::time_point expires,
                             std::string_view releaseText, int64_t releaseVersion, int64_t rootVersion);
Covered coveredOf(std::string name, std::string_view data);
std::string formatTime(std::chrono::system_clock::time_point t);  // "YYYY-MM-DDTHH:MM:SSZ"

// ---- what the launcher keeps between runs ----

// The newest trusted root, versions and release, per environment, outside the game folder.
struct Stored {
  std::string root;             // root document text; empty: the built-in one
  int64_t timestampVersion = 0;
  std::string timestampExpires;
  int64_t releaseVersion = 0;
  std::string release;          // the last trusted release document
};
// A missing file gives the empty record; a damaged one is an error (it is never overwritten
// by guesses: versions only go up after a full check).
Result<Stored> loadStored(const std::string& path);
// Written atomically (temporary file renamed over path), flushed.
Error saveStored(const std::string& path, const Stored& stored);

// ---- the order of the checks ----

// Fetches a document beside the manifest by name ("release.json", "root-3.json").
using Fetch = std::function<Result<std::string>(std::string_view name)>;

struct Verified {
  Root root;
  Timestamp timestamp;
  Release release;
  // What to store once the caller has checked the documents it uses against release.
  Stored next;
  // Whether the release was the stored one (not fetched).
  bool keptRelease = false;
};

// Timestamp (signature by root's timestamp role after any root rotation it points to,
// expiry with ClockSkew, version not below stored), then the release (the digest the
// timestamp names, signature, version not below stored). builtInRoot is the build's own;
// a stored root replaces it when newer.
Result<Verified> verify(std::string_view builtInRoot, const Stored& stored, std::string_view timestampText,
                        const Fetch& fetch, std::chrono::system_clock::time_point now);

}  // namespace quelta::trust
