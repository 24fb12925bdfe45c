// The signed documents (timestamp, release, root) as a server sends them, checked against the
// development root. The canonical form must be stable, and a document accepted once must be
// accepted again in any other layout of the same body and signatures.
#include <cstdint>
#include <string>

#include <quelta/build_settings.hpp>

#include "fuzz_support.hpp"
#include "trust/trust.hpp"

using namespace quelta;

namespace {

const trust::Root& developmentRoot() {
  static const trust::Root root = *trust::selfSignedRoot(build::TrustRoot);
  return root;
}

// The same document on one line, keys in another order.
std::string relaid(const trust::Signed& doc) {
  nlohmann::json sigs = nlohmann::json::array();
  for (const auto& s : doc.signatures) sigs.push_back({{"sig", s.sig}, {"keyid", s.keyid}});
  return nlohmann::json{{"signatures", sigs}, {"signed", doc.body}}.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::bytes(data, size);
  auto doc = trust::parseSigned(text);
  if (!doc) return 0;
  auto again = trust::canonical(nlohmann::json::parse(doc->canonical));
  if (!again || *again != doc->canonical) fuzz::violated("canonical form not stable", doc->canonical);

  const trust::Root& root = developmentRoot();
  std::string other = relaid(*doc);
  if (trust::checkTimestamp(root, text) && !trust::checkTimestamp(root, other)) fuzz::violated("timestamp layout");
  if (trust::checkRelease(root, text) && !trust::checkRelease(root, other)) fuzz::violated("release layout");
  if (trust::selfSignedRoot(text) && !trust::selfSignedRoot(other)) fuzz::violated("root layout");
  if (auto next = trust::rotate(root, text); next && next->version != root.version + 1) fuzz::violated("rotation version");
  return 0;
}
