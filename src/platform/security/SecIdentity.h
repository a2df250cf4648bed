#pragma once
// Signing identities and the trust store.
//
// An identity is an Ed25519 key pair. Its private key lives in a PEM file that only its owner reads
// (the build makes a development identity in the build folder; no private key is ever committed).
// The trust store, <platform root>/etc/zq/trust/, holds the public keys whose signatures count as
// issued by the vendor: code sealed by one of them satisfies "anchor apple generic". A key file in
// the store counts only when it, and the store folder, are owned by root or by the calling user and
// are not writable by group or others, so that nobody else can slip a key in.
// Everything here is stateless and safe on any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using ZQEd25519PublicKey = std::array<std::uint8_t, 32>;

class SecIdentity {
 public:
  static std::optional<SecIdentity> generate();
  // A private key file written by `writePrivateKey` (PKCS#8 PEM); none when unreadable or not Ed25519.
  static std::optional<SecIdentity> load(const std::filesystem::path& privateKeyFile);

  // Writes the private key (mode 0600) and beside it <file>.pub with the public key. False on failure.
  bool write(const std::filesystem::path& privateKeyFile) const;

  const ZQEd25519PublicKey& publicKey() const { return publicKey_; }
  std::string publicKeyPEM() const;
  std::vector<std::uint8_t> sign(std::string_view message) const;

 private:
  struct KeyDeleter {
    void operator()(void* key) const;
  };
  SecIdentity(std::shared_ptr<void> key, ZQEd25519PublicKey publicKey);
  std::shared_ptr<void> key_;  // EVP_PKEY
  ZQEd25519PublicKey publicKey_{};
};

bool SecVerifySignature(const ZQEd25519PublicKey& signer, std::string_view message,
                        std::span<const std::uint8_t> signature);

// The public key of a PEM text holding either an Ed25519 public key or an Ed25519 private key.
std::optional<ZQEd25519PublicKey> SecPublicKeyFromPEM(std::string_view pem);
std::string SecPublicKeyPEM(const ZQEd25519PublicKey& key);

// <platform root>/etc/zq/trust
std::filesystem::path SecTrustStoreDirectory();
// Whether the current platform root's trust store holds `key` (read afresh on every call).
bool SecTrustStoreContains(const ZQEd25519PublicKey& key);
// Adds `key` to the current platform root's trust store, creating the folder (0755) when needed.
// The path of the key file, or none on failure.
std::optional<std::filesystem::path> SecTrustStoreAdd(const ZQEd25519PublicKey& key);
