// Signed documents: parsing and the canonical form the signatures cover.
#include "trust/trust.hpp"

namespace quelta::trust {

const Error ErrBadSignature = Error::make("signature check failed", Category::BadSignature);

namespace {

Error refused(std::string_view why) {
  return Error::ofType(ErrBadSignature, fmt::format("signature check failed: {}", why), {});
}

// Walks nested objects and lists to the bottom. 1.0 counts as a float and is refused, as is an
// integer too large for 64 bits, which the parser stores as a float. Texts, booleans and null
// pass.
bool onlyIntegers(const nlohmann::json& v) {
  if (v.is_number_float()) return false;
  if (v.is_object() || v.is_array()) {
    for (const auto& item : v) {
      if (!onlyIntegers(item)) return false;
    }
  }
  return true;
}

}  // namespace

std::string rootName(int64_t version) { return fmt::format("root-{}.json", version); }

// The compact dump sorts object members by name, so spacing and member order do not affect a
// signature: {"b": 1, "a": 2} becomes {"a":2,"b":1}.
Result<std::string> canonical(const nlohmann::json& body) {
  if (!body.is_object()) return Unexpected(refused("the signed body is not an object"));
  if (!onlyIntegers(body)) return Unexpected(refused("the signed body holds a number that is not an integer"));
  // dump throws when a text is not valid UTF-8; that becomes an ordinary refusal here.
  try {
    return body.dump();
  } catch (const nlohmann::json::exception&) {
    return Unexpected(refused("the signed body is not UTF-8"));
  }
}

// Only the form is checked here; callers still have to count the signatures over out.canonical.
Result<Signed> parseSigned(std::string_view text) {
  if (static_cast<int64_t>(text.size()) > MaxDocumentSize) return Unexpected(refused("document larger than 1 MiB"));
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Unexpected(refused("not a JSON document"));
  // Exactly two members are allowed because an extra one would lie outside what the signatures
  // cover.
  if (!doc.is_object() || doc.size() != 2 || !doc.contains("signed") || !doc.contains("signatures"))
    return Unexpected(refused("not a signed document (keys \"signed\" and \"signatures\")"));
  Signed out;
  out.body = std::move(doc["signed"]);
  auto body = canonical(out.body);
  if (!body) return Unexpected(body.error());
  out.canonical = std::move(*body);
  const auto& sigs = doc["signatures"];
  if (!sigs.is_array()) return Unexpected(refused("\"signatures\" is not a list"));
  for (const auto& s : sigs) {
    if (!s.is_object() || !s.contains("keyid") || !s.contains("sig") || !s["keyid"].is_string() || !s["sig"].is_string())
      return Unexpected(refused("a signature without \"keyid\" and \"sig\""));
    out.signatures.push_back({s["keyid"].get<std::string>(), s["sig"].get<std::string>()});
  }
  return out;
}

}  // namespace quelta::trust
