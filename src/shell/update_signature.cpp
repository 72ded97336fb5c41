/*
 * Reads minisign public keys and signatures and checks a file against them with libsodium. Both
 * arrive as Base64 of a small text whose key and signature lines are Base64 again, each holding a
 * binary record of fixed size. Reading checks only the form; whether a signature belongs to a file
 * is settled in verify_signature, which compares key ids, then checks the signature over the file,
 * then the global signature over that signature and the trusted comment.
 */
#include "shell/update_signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace qorv_vantora::shell {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// libsodium picks its implementations once; calls from several threads are safe.
Status sodium_ready() {
  // A repeated call returns 1, which is no failure, so only negative results count.
  if (sodium_init() < 0) return fail("cannot check the update's signature: libsodium did not start");
  return {};
}

std::optional<std::vector<uint8_t>> from_base64(std::string_view text) {
  // Three bytes for each four characters, plus room for an incomplete last group: the 56
  // characters of a key line get 45 bytes, of which 42 are used.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // When given an end pointer, libsodium stops at the first character outside the alphabet and
  // still reports success. Comparing that pointer with the text's end is what refuses trailing
  // characters, line breaks included.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// Splits a text into its lines; a LF after the last one is optional, a CR before each LF is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into the given text, so the decoded bytes behind it must outlive them.
  // "a\n" gives one line, "a\n\n" gives two.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  }
  return lines;
}

std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::unexpected<Error> bad_key(std::string why) {
  return fail("invalid updater public key: " + why);
}
std::unexpected<Error> bad_signature(std::string why) {
  return fail("invalid update signature: " + why);
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The id is stored lowest byte first and printed highest first: bytes 01 02 03 04 05 06 07 08
  // become "0807060504030201".
  for (auto b = id.rbegin(); b != id.rend(); ++b) {
    out += kHex[*b >> 4];
    out += kHex[*b & 0xF];
  }
  return out;
}

Result<MinisignKey> read_public_key(std::string_view base64_text) {
  const auto text = from_base64(base64_text);
  if (!text) return bad_key("not Base64 text");
  const auto lines = lines_of(as_text(*text));
  // The prefix is matched without its trailing space, unlike in a signature, so an empty comment
  // that lost the space still passes.
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
    return bad_key("expected a comment line and a key line");
  const auto record = from_base64(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size check must
  // come before the fixed-offset copies below.
  if (!record || record->size() != 42) return bad_key("the key line is not the Base64 of 42 bytes");
  if (std::memcmp(record->data(), "Ed", 2) != 0) return bad_key("not an Ed25519 key");
  MinisignKey key;
  std::copy_n(record->begin() + 2, 8, key.id.begin());
  std::copy_n(record->begin() + 10, 32, key.public_key.begin());
  return key;
}

Result<MinisignSignature> read_signature(std::string_view base64_text) {
  const auto text = from_base64(base64_text);
  if (!text) return bad_signature("not Base64 text");
  const auto lines = lines_of(as_text(*text));
  if (lines.size() != 4) return bad_signature("expected four lines, found " + std::to_string(lines.size()));
  if (!lines[0].starts_with(kUntrustedPrefix))
    return bad_signature("the first line does not begin with \"untrusted comment: \"");
  if (!lines[2].starts_with(kTrustedPrefix))
    return bad_signature("the third line does not begin with \"trusted comment: \"");
  const auto record = from_base64(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!record || record->size() != 74)
    return bad_signature("the signature line is not the Base64 of 74 bytes");
  const auto global = from_base64(lines[3]);
  if (!global || global->size() != 64)
    return bad_signature("the global signature line is not the Base64 of 64 bytes");
  MinisignSignature sig;
  // The case of the second letter decides what was signed: "ED" means the BLAKE2b hash of the
  // file, "Ed" the file's own bytes.
  if (std::memcmp(record->data(), "ED", 2) == 0) {
    sig.prehashed = true;
  } else if (std::memcmp(record->data(), "Ed", 2) == 0) {
    sig.prehashed = false;
  } else {
    return bad_signature("unknown signature algorithm \"" + std::string(as_text(*record).substr(0, 2)) +
                         "\"");
  }
  std::copy_n(record->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(record->begin() + 10, 64, sig.signature.begin());
  // Kept without its prefix, because the global signature covers only the text after it.
  sig.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

// Matching ids prove nothing about the file; they let a wrong key be reported by name rather than
// as a mismatch.
Status check_signer(const MinisignKey& key, const MinisignSignature& signature) {
  if (signature.key_id == key.id) return {};
  return fail("the update is signed with key " + key_id_text(signature.key_id) +
              ", not with the configured key " + key_id_text(key.id));
}

Status verify_signature(const MinisignKey& key, const MinisignSignature& signature,
                        std::span<const uint8_t> file) {
  if (auto ready = sodium_ready(); !ready) return ready;
  if (auto signer = check_signer(key, signature); !signer) return signer;

  // Declared outside the branch because signed_bytes may view it until the check below.
  std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
  std::span<const uint8_t> signed_bytes = file;
  if (signature.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, hash.size());
    crypto_generichash_update(&state, file.data(), file.size());
    crypto_generichash_final(&state, hash.data(), hash.size());
    signed_bytes = hash;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.public_key.data()) != 0)
    return fail("the update file does not match its signature");

  // The signed message is the 64 signature bytes followed directly by the comment, so a 20-byte
  // comment makes 84 bytes. This ties the comment to this one signature, and the order must stay
  // as it is.
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.public_key.data()) != 0)
    return fail("the update's trusted comment does not match its signature");
  return {};
}

}  // namespace qorv_vantora::shell
