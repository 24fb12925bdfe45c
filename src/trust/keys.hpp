// The raw Ed25519 operations under the documents (internal to the trust package).
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "trust/trust.hpp"

namespace quelta::trust {

// True only for a 64-byte signature of message by the 32-byte public key.
bool verifySignature(std::string_view publicKey, std::string_view signature, std::string_view message);
Result<std::string> signMessage(const KeyPair& key, std::string_view message);

// Hexadecimal (either case) to bytes; nothing for an odd length or another character.
std::optional<std::string> fromHex(std::string_view hex);

}  // namespace quelta::trust
