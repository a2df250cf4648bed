/*
 * Creates, loads and stores Ed25519 keys, signs and verifies with them through OpenSSL, and keeps
 * a trust store of public keys as PEM files in a folder. Generating and loading both derive the
 * raw public key from the private one, so the two halves of an identity belong together.
 * Verification and the trust store work on the raw public key alone. The store is read from disk
 * on every lookup, so added or removed files count at the next call.
 */
#include "SecIdentity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SecDigest.h"
#include "ZQFileIO.h"
#include "ZQPlatformPaths.h"

namespace fs = std::filesystem;

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
struct PKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyDeleter>;
struct MDContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MDContextPtr = std::unique_ptr<EVP_MD_CTX, MDContextDeleter>;

// Accepts null, so callers can pass on the result of a failed parse or key generation. The type is
// checked first because other kinds, such as X25519, also have raw public keys of 32 bytes. The
// caller keeps ownership of the key.
std::optional<ZQEd25519PublicKey> rawPublicKey(EVP_PKEY* key) {
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) return std::nullopt;
  ZQEd25519PublicKey raw{};
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1 || length != raw.size()) return std::nullopt;
  return raw;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, so the text is copied out before the BIO is freed.
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// Owned by root or by us, and not writable by anyone else.
bool isGuarded(const struct stat& info) {
  // Mode 0644 shares no bit with the mask 0022 and passes; 0664 leaves 0020, the group's write
  // bit, and fails.
  return (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// The key is held as a void pointer, so the cast back to its real type has to happen here.
void SecIdentity::KeyDeleter::operator()(void* key) const { EVP_PKEY_free(static_cast<EVP_PKEY*>(key)); }

SecIdentity::SecIdentity(std::shared_ptr<void> key, ZQEd25519PublicKey publicKey)
    : key_(std::move(key)), publicKey_(publicKey) {}

std::optional<SecIdentity> SecIdentity::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  auto raw = rawPublicKey(key);
  if (!raw) {
    // No shared pointer owns the key yet, so it is freed by hand; OpenSSL ignores null, which
    // covers a failed generation.
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  return SecIdentity(std::shared_ptr<void>(key, KeyDeleter{}), *raw);
}

std::optional<SecIdentity> SecIdentity::load(const fs::path& privateKeyFile) {
  const auto pem = ZQReadFile(privateKeyFile, 64 * 1024);
  if (!pem) return std::nullopt;
  BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  auto raw = rawPublicKey(key);
  if (!raw) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  return SecIdentity(std::shared_ptr<void>(key, KeyDeleter{}), *raw);
}

bool SecIdentity::write(const fs::path& privateKeyFile) const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the PEM text is unencrypted and the file mode 0600 below is what keeps
  // other users from reading it.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), static_cast<EVP_PKEY*>(key_.get()), nullptr, nullptr, 0,
                                       nullptr, nullptr) != 1)
    return false;
  // The private key goes first, and if that fails no public file is written. The suffix is
  // appended, not swapped in: "id.pem" gets "id.pem.pub".
  return ZQWriteFileAtomically(privateKeyFile, bioText(bio.get()), 0600) &&
         ZQWriteFileAtomically(fs::path(privateKeyFile.string() + ".pub"), publicKeyPEM(), 0644);
}

std::string SecIdentity::publicKeyPEM() const { return SecPublicKeyPEM(publicKey_); }

std::vector<std::uint8_t> SecIdentity::sign(std::string_view message) const {
  MDContextPtr context(EVP_MD_CTX_new());
  std::vector<std::uint8_t> signature(64);
  std::size_t length = signature.size();
  // Ed25519 does its own hashing, so no digest is named and the message is signed in a single
  // call. Any failure gives an empty signature.
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_.get())) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return {};
  signature.resize(length);
  return signature;
}

bool SecVerifySignature(const ZQEd25519PublicKey& signer, std::string_view message,
                        std::span<const std::uint8_t> signature) {
  PKeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, signer.data(), signer.size()));
  MDContextPtr context(EVP_MD_CTX_new());
  if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // Only 1 means a match; OpenSSL reports a mismatch or an error with other values, and all of
  // those count as false.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<ZQEd25519PublicKey> SecPublicKeyFromPEM(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  PKeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    // The first attempt has consumed its BIO, so a private key is looked for from the start of the
    // text through a new one. A private key PEM thus yields its public half.
    BioPtr again(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    key.reset(again ? PEM_read_bio_PrivateKey(again.get(), nullptr, nullptr, nullptr) : nullptr);
  }
  return rawPublicKey(key.get());
}

std::string SecPublicKeyPEM(const ZQEd25519PublicKey& raw) {
  PKeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!key || !bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return {};
  return bioText(bio.get());
}

fs::path SecTrustStoreDirectory() { return ZQPlatform::configDirectory() / "trust"; }

bool SecTrustStoreContains(const ZQEd25519PublicKey& key) {
  const fs::path folder = SecTrustStoreDirectory();
  struct stat info {};
  // lstat does not follow a symbolic link, so a linked folder is refused here, as a linked key
  // file is below.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !isGuarded(info)) return false;
  std::error_code error;
  // If the folder cannot be opened, the iterator equals the end and the answer is false.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".pub") continue;
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !isGuarded(info)) continue;
    const auto pem = ZQReadFile(entry.path(), 64 * 1024);
    // The key inside the file decides, not the file's name. Text that does not parse gives an
    // empty optional, which equals no key, and the search goes on.
    if (pem && SecPublicKeyFromPEM(*pem) == key) return true;
  }
  return false;
}

std::optional<fs::path> SecTrustStoreAdd(const ZQEd25519PublicKey& key) {
  const fs::path folder = SecTrustStoreDirectory();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::nullopt;
  ::chmod(folder.c_str(), 0755);
  // The name is the key's 64 hex digits, so adding the same key again targets the same file and
  // makes no second entry.
  const fs::path file = folder / (ZQHexString(key) + ".pub");
  if (!ZQWriteFileAtomically(file, SecPublicKeyPEM(key), 0644)) return std::nullopt;
  return file;
}
