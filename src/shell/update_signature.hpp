#pragma once
// Signatures of update files in minisign's format, checked with libsodium's Ed25519.
//
// Public key text: an untrusted comment line, then the Base64 of "Ed", the 8-byte key id and the
// 32-byte public key. Signature file: an untrusted comment line; the Base64 of the algorithm ("ED":
// the file's BLAKE2b-512 hash is signed; "Ed", the older form: the file itself), the key id and the
// 64-byte signature; a "trusted comment: " line; the Base64 of the 64-byte global signature over the
// signature and the trusted comment's text. Lines end in LF (a CR before it is taken too).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qorv_vantora::shell {

using KeyId = std::array<uint8_t, 8>;

struct MinisignKey {
  KeyId id;
  std::array<uint8_t, 32> public_key;
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for "Ed"
  KeyId key_id;
  std::array<uint8_t, 64> signature;
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature;
};

// The id as minisign prints it: 16 upper-case hex digits, most significant byte (the last) first.
std::string key_id_text(const KeyId& id);

// The configured public key: the Base64 of the public key text.
Result<MinisignKey> read_public_key(std::string_view base64_text);

// An update's "signature": the Base64 of a signature file.
Result<MinisignSignature> read_signature(std::string_view base64_text);

// Fails unless the signature was made with `key` (by key id).
Status check_signer(const MinisignKey& key, const MinisignSignature& signature);

// Fails unless `signature` was made with `key` over exactly `file` and its trusted comment is the
// one that was signed.
Status verify_signature(const MinisignKey& key, const MinisignSignature& signature,
                        std::span<const uint8_t> file);

}  // namespace qorv_vantora::shell
