// Ed25519 through OpenSSL 3: key generation, loading, signing and the one-shot verification.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "core/files.hpp"
#include "core/sha256.hpp"
#include "trust/keys.hpp"
#include "trust/trust.hpp"

namespace quelta::trust {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Error keyError(std::string_view what) { return Error::make(fmt::format("key: {}", what)); }

// Fills all three fields from one key. The 32-byte length alone does not prove the type, since
// X25519 keys have the same length, so callers pass only a key generated as Ed25519 or checked by
// privateKeyOf.
Result<KeyPair> pairOf(EVP_PKEY* pkey) {
  KeyPair pair;
  unsigned char pub[32];
  size_t pubLen = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(pkey, pub, &pubLen) != 1 || pubLen != sizeof pub)
    return Unexpected(keyError("not an Ed25519 key"));
  pair.publicKey.assign(reinterpret_cast<const char*>(pub), pubLen);
  pair.keyid = keyIdOf(pair.publicKey);
  Bio out(BIO_new(BIO_s_mem()), &BIO_free);
  // No cipher is given, so the PEM text is not encrypted.
  if (!out || PEM_write_bio_PrivateKey(out.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return Unexpected(keyError("cannot write the private key"));
  char* data = nullptr;
  // data points into the memory of out, so the bytes are copied before out is freed.
  long len = BIO_get_mem_data(out.get(), &data);
  pair.privatePem.assign(data, static_cast<size_t>(len));
  return pair;
}

// Reads privatePem alone, which lets keyFromPem call it with the other fields empty. The type
// check here is what keeps other key kinds from signing.
Result<PKey> privateKeyOf(const KeyPair& key) {
  Bio in(BIO_new_mem_buf(key.privatePem.data(), static_cast<int>(key.privatePem.size())), &BIO_free);
  PKey pkey(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  if (!pkey || EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_ED25519)
    return Unexpected(keyError("not an Ed25519 private key"));
  return pkey;
}

}  // namespace

// The id is the digest of the 32 raw bytes, not of their hexadecimal or PEM form. rootFrom
// computes it again and refuses a key listed under another id.
std::string keyIdOf(std::string_view publicKey) { return sha256Hex(publicKey); }

// Takes 64 hexadecimal digits and returns the 32 raw bytes they stand for, not the text.
std::optional<std::string> checkedPublicKey(std::string_view hex) {
  auto raw = fromHex(hex);
  if (!raw || raw->size() != 32) return std::nullopt;
  return raw;
}

bool verifySignature(std::string_view publicKey, std::string_view signature, std::string_view message) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()),
            &EVP_PKEY_free);
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a digest
  // named here.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // The result is 1 only for a match; a mismatch gives 0 and errors may give other values, even
  // negative ones, so it must not be used as a plain truth value.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<std::string> signMessage(const KeyPair& key, std::string_view message) {
  auto pkey = privateKeyOf(key);
  if (!pkey) return Unexpected(pkey.error());
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char sig[64];
  // sigLen goes in as the room in sig and comes back as the bytes written.
  size_t sigLen = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey->get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &sigLen, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    return Unexpected(keyError("signing failed"));
  return std::string(reinterpret_cast<const char*>(sig), sigLen);
}

Result<KeyPair> generateKey() {
  PKey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!pkey) return Unexpected(keyError("cannot generate an Ed25519 key"));
  return pairOf(pkey.get());
}

// Only the private key is taken from pem. The public key and id are derived from it and the PEM is
// written anew, so privatePem may differ from the input in layout.
Result<KeyPair> keyFromPem(std::string_view pem) {
  KeyPair probe{.privatePem = std::string(pem), .publicKey = {}, .keyid = {}};
  auto pkey = privateKeyOf(probe);
  if (!pkey) return Unexpected(pkey.error());
  return pairOf(pkey->get());
}

Result<KeyPair> loadKey(const std::string& path) {
  auto pem = files::readFile(path, 64 << 10);
  if (!pem) return Unexpected(pem.error());
  auto key = keyFromPem(*pem);
  if (!key) return Unexpected(wrapf(key.error(), "{}", path));
  return key;
}

// Only the PEM is stored, as loadKey derives the rest from it. Mode 0600 limits the unencrypted
// key to its owner.
Error saveKey(const KeyPair& key, const std::string& path) {
  return files::writeAtomic(path, key.privatePem, files::baseName(path) + ".*.tmp", files::Sync::Now, 0600);
}

}  // namespace quelta::trust
