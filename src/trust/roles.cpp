// The three roles' documents: reading their bodies and counting the signatures of a role.
#include <algorithm>
#include <chrono>
#include <set>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "trust/keys.hpp"
#include "trust/trust.hpp"

namespace quelta::trust {

namespace {

// Takes the whole message, so that countSignatures can report an unknown key without the usual
// prefix.
Error refused(std::string text) { return Error::ofType(ErrBadSignature, std::move(text), {}); }

Error badBody(std::string_view what, std::string_view why) {
  return refused(fmt::format("signature check failed: {}: {}", what, why));
}

// The field of body, of the JSON type wanted; nothing when absent or of another type.
const nlohmann::json* field(const nlohmann::json& body, std::string_view key) {
  // Only presence is tested here: a member holding null still gives a pointer, so each caller
  // checks the type itself. The pointer leads into body and must not outlive it.
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

Result<int64_t> integer(const nlohmann::json& body, std::string_view key, std::string_view what) {
  const auto* v = field(body, key);
  // The test holds for signed and unsigned values alike, so both 7 and -7 pass; callers that need
  // a range check it themselves.
  if (!v || !v->is_number_integer()) return Unexpected(badBody(what, fmt::format("no integer \"{}\"", key)));
  return v->get<int64_t>();
}

Result<std::string> textField(const nlohmann::json& body, std::string_view key, std::string_view what) {
  const auto* v = field(body, key);
  if (!v || !v->is_string()) return Unexpected(badBody(what, fmt::format("no text \"{}\"", key)));
  return v->get<std::string>();
}

// Keeps a document of one role from passing as another's, which matters when one key serves
// several roles. An empty Error means the type fits.
Error typeIs(const nlohmann::json& body, std::string_view type, std::string_view what) {
  auto t = textField(body, "type", what);
  if (!t) return t.error();
  if (*t != type) return badBody(what, fmt::format("a {} document where a {} document belongs", *t, type));
  return {};
}

// Reads both the timestamp's single "release" entry and each entry of a release's "documents", so
// both obey the same rules.
Result<Covered> coveredFrom(const nlohmann::json& v, std::string_view what) {
  if (!v.is_object()) return Unexpected(badBody(what, "a covered document that is not an object"));
  Covered c;
  auto name = textField(v, "name", what);
  auto sha = textField(v, "sha256", what);
  auto size = integer(v, "size", what);
  if (!name) return Unexpected(name.error());
  if (!sha) return Unexpected(sha.error());
  if (!size) return Unexpected(size.error());
  if (!isHexDigest(*sha) || *size < 0) return Unexpected(badBody(what, fmt::format("bad entry for {}", *name)));
  c.name = std::move(*name);
  // Lower case is the stored form because checkCoveredDigest compares the digests as plain text.
  c.sha256 = toLower(*sha);
  c.size = *size;
  return c;
}

// root.keys must be filled before this is called, since each id is looked up there.
Result<Role> roleFrom(const nlohmann::json& roles, std::string_view name, const Root& root) {
  const auto* r = field(roles, name);
  if (!r || !r->is_object()) return Unexpected(badBody("root", fmt::format("no role \"{}\"", name)));
  Role role;
  auto threshold = integer(*r, "threshold", "root");
  if (!threshold) return Unexpected(threshold.error());
  role.threshold = *threshold;
  const auto* ids = field(*r, "keyids");
  if (!ids || !ids->is_array()) return Unexpected(badBody("root", fmt::format("role \"{}\" lists no keys", name)));
  std::set<std::string> seen;
  for (const auto& id : *ids) {
    if (!id.is_string() || !root.keys.contains(id.get<std::string>()))
      return Unexpected(badBody("root", fmt::format("role \"{}\" names a key the root does not hold", name)));
    // A repeated id is kept once. Two copies of one id with threshold 2 leave a single key, and
    // the check below refuses the role.
    if (seen.insert(id.get<std::string>()).second) role.keyids.push_back(id.get<std::string>());
  }
  // A threshold of 0 would let countSignatures accept a document without signatures, and one above
  // the number of keys could never be met.
  if (role.threshold < 1 || role.threshold > static_cast<int64_t>(role.keyids.size()))
    return Unexpected(badBody("root", fmt::format("role \"{}\" has threshold {} for {} keys", name, role.threshold,
                                                  role.keyids.size())));
  return role;
}

// Reads and checks the body but no signatures; selfSignedRoot and rotate count those afterwards,
// with the keys found here.
Result<Root> rootFrom(const Signed& doc, std::string_view raw) {
  Root root;
  if (Error err = typeIs(doc.body, "root", "root")) return Unexpected(err);
  auto version = integer(doc.body, "version", "root");
  if (!version) return Unexpected(version.error());
  root.version = *version;
  const auto* keys = field(doc.body, "keys");
  if (!keys || !keys->is_object()) return Unexpected(badBody("root", "no \"keys\""));
  for (const auto& [id, key] : keys->items()) {
    const auto* pub = key.is_object() ? field(key, "public") : nullptr;
    auto raw32 = pub && pub->is_string() ? fromHex(pub->get<std::string>()) : std::nullopt;
    // Tying the id to the key's own digest means two ids cannot stand for the same key, so one key
    // cannot count twice towards a threshold.
    if (!raw32 || raw32->size() != 32 || keyIdOf(*raw32) != id)
      return Unexpected(badBody("root", fmt::format("key {} is not an Ed25519 public key of that id", id)));
    root.keys[id] = *raw32;
  }
  const auto* roles = field(doc.body, "roles");
  if (!roles || !roles->is_object()) return Unexpected(badBody("root", "no \"roles\""));
  // The roles come after the loop over the keys because roleFrom accepts only ids already in
  // root.keys.
  auto rootRole = roleFrom(*roles, "root", root);
  auto release = roleFrom(*roles, "release", root);
  auto timestamp = roleFrom(*roles, "timestamp", root);
  if (!rootRole) return Unexpected(rootRole.error());
  if (!release) return Unexpected(release.error());
  if (!timestamp) return Unexpected(timestamp.error());
  root.root = std::move(*rootRole);
  root.release = std::move(*release);
  root.timestamp = std::move(*timestamp);
  root.text = std::string(raw);
  return root;
}

// Enough distinct keys of role signed doc. The first failure found names what is wrong: a
// signature that does not verify, a key the root does not list for the role, or too few.
Error countSignatures(const Signed& doc, const Root& root, const Role& role, std::string_view what) {
  // A set of ids, so a key that signed twice still counts once.
  std::set<std::string> valid;
  std::string bad, unknown;
  for (const auto& s : doc.signatures) {
    bool listed = std::find(role.keyids.begin(), role.keyids.end(), s.keyid) != role.keyids.end();
    // A signature by an unlisted key is passed over, not fatal: a new root carries signatures for
    // the old root's keys and for its own, and each count sees only its own role.
    if (!listed) {
      if (unknown.empty()) unknown = s.keyid;
      continue;
    }
    auto sig = fromHex(s.sig);
    // The lookup cannot fail, because roleFrom let only ids held in root.keys into a role. The
    // signature is checked against the canonical body, not the text received.
    if (sig && verifySignature(root.keys.at(s.keyid), *sig, doc.canonical)) {
      valid.insert(s.keyid);
    } else if (bad.empty()) {
      bad = s.keyid;
    }
  }
  // Reaching the threshold outweighs any bad or unknown signature: with threshold 2, two valid and
  // one broken pass.
  if (static_cast<int64_t>(valid.size()) >= role.threshold) return {};
  if (!bad.empty()) return refused(fmt::format("signature check failed: {}: the signature by key {} does not match", what, bad));
  // An unknown key is blamed only when nothing valid was found. With threshold 2, one valid and
  // one unknown signature report "1 of the 2 signatures needed" instead.
  if (!unknown.empty() && valid.empty())
    return refused(fmt::format("unknown signing key {} on the {} document", unknown, what));
  return refused(fmt::format("signature check failed: {}: {} of the {} signatures needed", what, valid.size(),
                             role.threshold));
}

// A document of this type, signed by a threshold of role.
Result<Signed> signedAs(std::string_view text, std::string_view type, const Root& root, const Role& role) {
  auto doc = parseSigned(text);
  if (!doc) return Unexpected(doc.error());
  if (Error err = typeIs(doc->body, type, type)) return Unexpected(err);
  if (Error err = countSignatures(*doc, root, role, type)) return Unexpected(err);
  return doc;
}

Result<std::chrono::system_clock::time_point> parseTime(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SSZ; a day past the month's end runs on into the next, as timegm has it.
  constexpr std::string_view layout = "dddd-dd-ddTdd:dd:ddZ";
  auto bad = [&] { return Unexpected(badBody("timestamp", fmt::format("\"expires\" {} is no UTC time", s))); };
  // Equal lengths keep both indexes in the loop below within range.
  if (s.size() != layout.size()) return bad();
  for (size_t i = 0; i < layout.size(); ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    if (layout[i] == 'd' ? !digit : s[i] != layout[i]) return bad();
  }
  // The result of parseInt is used unchecked because the loop above has shown that these places
  // hold only digits.
  auto number = [&](size_t at, size_t len) { return static_cast<int>(*parseInt(s.substr(at, len))); };
  int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // Second 60 is let through for leap seconds and runs on: 23:59:60 on 31 December becomes
  // 00:00:00 on 1 January.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return bad();
  // Counting from the first of the month avoids building a date that does not exist: 2023-02-30 is
  // 1 February plus 29 days, 2 March.
  std::chrono::sys_days first{std::chrono::year{year} / month / 1};
  return std::chrono::system_clock::time_point(first + std::chrono::days{day - 1} + std::chrono::hours{hour} +
                                                std::chrono::minutes{minute} + std::chrono::seconds{second});
}

}  // namespace

// An empty text gives an empty result, not a failure, so callers that need a length check it
// themselves.
std::optional<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "4a" gives 4 * 16 + 10 = 74, one byte.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// A name may be listed more than once, so all matches are returned. The pointers lead into
// documents and hold only while that list is unchanged.
std::vector<const Covered*> Release::find(std::string_view name) const {
  std::vector<const Covered*> out;
  for (const auto& d : documents) {
    if (d.name == name) out.push_back(&d);
  }
  return out;
}

// The document is measured by the keys it brings itself, which shows only that their holders
// signed it. It is not tied to a root held before; rotate does that.
Result<Root> selfSignedRoot(std::string_view text) {
  auto doc = parseSigned(text);
  if (!doc) return Unexpected(wrapf(doc.error(), "root"));
  auto root = rootFrom(*doc, text);
  if (!root) return Unexpected(root.error());
  if (Error err = countSignatures(*doc, *root, root->root, "root")) return Unexpected(err);
  return root;
}

Result<Root> rotate(const Root& current, std::string_view next) {
  auto doc = parseSigned(next);
  if (!doc) return Unexpected(doc.error());
  auto root = rootFrom(*doc, next);
  if (!root) return Unexpected(root.error());
  // Versions go up one at a time: from root 3 only root 4 is accepted, so reaching root 6 means
  // applying 4, 5 and 6 in turn.
  if (root->version != current.version + 1)
    return Unexpected(refused(fmt::format("signature check failed: root version {} where {} was due", root->version,
                                          current.version + 1)));
  std::string what = fmt::format("root {}", root->version);
  // The current root's keys must approve the successor; without this count a new root could vouch
  // for itself.
  if (Error err = countSignatures(*doc, current, current.root, what + " (by root " + std::to_string(current.version) + ")"))
    return Unexpected(err);
  // The new root must also meet its own threshold, which shows that its listed keys can really
  // sign, before it replaces the current one.
  if (Error err = countSignatures(*doc, *root, root->root, what)) return Unexpected(err);
  return root;
}

// The expiry and the versions are only read and returned. Comparing them with the clock or with
// values seen earlier is left to the caller.
Result<Timestamp> checkTimestamp(const Root& root, std::string_view text) {
  auto doc = signedAs(text, "timestamp", root, root.timestamp);
  if (!doc) return Unexpected(doc.error());
  Timestamp ts;
  auto version = integer(doc->body, "version", "timestamp");
  auto expires = textField(doc->body, "expires", "timestamp");
  auto releaseVersion = integer(doc->body, "releaseVersion", "timestamp");
  const auto* release = field(doc->body, "release");
  if (!version) return Unexpected(version.error());
  if (!expires) return Unexpected(expires.error());
  if (!releaseVersion) return Unexpected(releaseVersion.error());
  if (!release) return Unexpected(badBody("timestamp", "no \"release\""));
  auto covered = coveredFrom(*release, "timestamp");
  if (!covered) return Unexpected(covered.error());
  auto at = parseTime(*expires);
  if (!at) return Unexpected(at.error());
  ts.version = *version;
  ts.expires = *expires;
  ts.expiresAt = *at;
  ts.release = std::move(*covered);
  ts.releaseVersion = *releaseVersion;
  // "rootVersion" is optional: when it is absent or not an integer, the version of the root used
  // for checking stands in.
  ts.rootVersion = integer(doc->body, "rootVersion", "timestamp").value_or(root.version);
  return ts;
}

// Checks the role's signatures but not the timestamp's entry for this release. The exact text is
// kept in r.text, since that entry's digest covers those bytes, signatures included.
Result<Release> checkRelease(const Root& root, std::string_view text) {
  auto doc = signedAs(text, "release", root, root.release);
  if (!doc) return Unexpected(doc.error());
  Release r;
  auto version = integer(doc->body, "version", "release");
  auto manifestVersion = integer(doc->body, "manifestVersion", "release");
  const auto* documents = field(doc->body, "documents");
  if (!version) return Unexpected(version.error());
  if (!manifestVersion) return Unexpected(manifestVersion.error());
  if (!documents || !documents->is_array()) return Unexpected(badBody("release", "no \"documents\" list"));
  for (const auto& d : *documents) {
    auto c = coveredFrom(d, "release");
    if (!c) return Unexpected(c.error());
    r.documents.push_back(std::move(*c));
  }
  r.version = *version;
  r.manifestVersion = *manifestVersion;
  r.text = std::string(text);
  return r;
}

Error checkCovered(const Release& release, std::string_view name, std::string_view data) {
  // An unlisted name needs no hashing; the empty digest and size 0 only lead to the "not listed"
  // refusal.
  if (release.find(name).empty()) return checkCoveredDigest(release, name, "", 0);
  return checkCoveredDigest(release, name, sha256Hex(data), static_cast<int64_t>(data.size()));
}

// For callers that already have the digest, which must be in lower case like the stored ones.
Error checkCoveredDigest(const Release& release, std::string_view name, std::string_view sha256, int64_t size) {
  auto entries = release.find(name);
  if (entries.empty())
    return refused(fmt::format("signature check failed: {} is not listed in release {}", name, release.version));
  for (const Covered* c : entries) {
    // Size and digest must agree within the same entry; with several entries under one name, a
    // match with one of them is enough.
    if (c->size == size && c->sha256 == sha256) return {};
  }
  return refused(fmt::format("signature check failed: {} (sha256 {}, {} bytes) is not the one release {} lists", name,
                             sha256, size, release.version));
}

}  // namespace quelta::trust
