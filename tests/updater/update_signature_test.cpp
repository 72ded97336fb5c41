// Signatures made by the real minisign tool, checked against the compiled-in key.

#include "shell/update_signature.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "shell/config.hpp"
#include "support/test_support.hpp"
#include "updater/signing.hpp"

namespace qorv_vantora::shell {
namespace {

using testing::base64;
using testing::minisign;
using testing::SignOptions;
using testing::TempDir;

// A view into the caller's string, valid only while that string is.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The key id minisign wrote at the end of the public key's comment line.
std::string id_in_comment(const std::filesystem::path& secret_key) {
  // A copy, because replace_extension changes the path in place: trusted.key becomes trusted.pub,
  // the public half beside the secret key.
  auto pub = secret_key;
  const std::string text = testing::read_file(pub.replace_extension(".pub"));
  const std::string first = text.substr(0, text.find('\n'));
  // The tool prints the id without its leading zeros.
  const std::string id = first.substr(first.rfind(' ') + 1);
  // Pads to 16 digits, the length the tests compare with key_id_text: an id printed with 15 digits
  // gets one zero in front. The min keeps the subtraction from wrapping if the text is longer than
  // 16.
  return std::string(16 - std::min<size_t>(id.size(), 16), '0') + id;
}

// The key the tests verify with. If it does not read, the test is marked failed and an empty key
// is returned, so the callers need no check of their own.
MinisignKey trusted() {
  auto key = read_public_key(QV_TEST_UPDATE_PUBKEY);
  EXPECT_TRUE(key) << key.error().message();
  return key.value_or(MinisignKey{});
}

TEST(UpdateKey, TheConfiguredFormReads) {
  // The expected id comes from the comment minisign wrote, not from the parser under test, so a
  // wrong byte order in the id would show here.
  EXPECT_EQ(key_id_text(trusted().id), id_in_comment(testing::trusted_key()));
  // The product's own key, as the build compiles it in.
  auto product = read_public_key(updater_settings().pubkey);
  ASSERT_TRUE(product) << product.error().message();
  // Pins the product key's id: whoever changes the configured key has to change this text too.
  EXPECT_EQ(key_id_text(product->id), "9724CBD72C95491D");

  // The whole key file is wrapped in Base64, and the key line inside it is Base64 again. "Ed" and
  // 39 characters make 41 bytes, one too few; "EX" and 40 make the right 42, so that row gets past
  // the length check and fails on the algorithm.
  const std::pair<std::string, std::string> bad[] = {
      {"not base64!", "invalid updater public key: not Base64 text"},
      {base64("untrusted comment: k\n"),
       "invalid updater public key: expected a comment line and a key line"},
      {base64("untrusted comment: k\n" + base64("Ed" + std::string(39, 'k')) + "\n"),
       "invalid updater public key: the key line is not the Base64 of 42 bytes"},
      {base64("untrusted comment: k\n" + base64("EX" + std::string(40, 'k')) + "\n"),
       "invalid updater public key: not an Ed25519 key"},
  };
  for (const auto& [text, error] : bad) {
    auto key = read_public_key(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error().message(), error);
  }
}

// Each test gets a folder of its own with a freshly packed update.gz. The same bytes stay in
// file_, so a test can damage a copy in memory while the file that is signed remains whole.
class UpdateSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = testing::gzip(testing::noise(200'000));
    testing::write_file(tmp_ / "update.gz", file_);
  }
  std::string sign(const std::filesystem::path& key, const SignOptions& options = {}) {
    return minisign(tmp_ / "update.gz", key, options);
  }
  // Takes the signature file as minisign wrote it and wraps it in Base64, the form read_signature
  // expects. A parse error and a failed verification come back through the same Status, so a test
  // for refusal has to compare the message to know which it got.
  Status verify(const std::string& signature_file, std::string_view file) {
    auto signature = read_signature(base64(signature_file));
    if (!signature) return std::unexpected(signature.error());
    return verify_signature(trusted(), *signature, bytes_of(file));
  }

  TempDir tmp_;
  std::string file_;
};

TEST_F(UpdateSignature, BothFormsOfTheTrustedKeyVerify) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "hashed");
    const std::string signature_file = sign(testing::trusted_key(), {.legacy = legacy});
    auto signature = read_signature(base64(signature_file));
    ASSERT_TRUE(signature) << signature.error().message();
    // Only the legacy form signs the file itself, so prehashed must be the opposite of the option.
    // The comment keeps its default because the initializer sets nothing but legacy.
    EXPECT_EQ(signature->prehashed, !legacy);
    EXPECT_EQ(signature->trusted_comment, SignOptions{}.trusted_comment);
    EXPECT_TRUE(verify(signature_file, file_));
  }
}

TEST_F(UpdateSignature, WhatDoesNotMatchIsRefused) {
  const std::string good = sign(testing::trusted_key());
  // Edits one line, counted from 0, and leaves its newline and all other lines alone. The text
  // must have that line. In a signature file 0 is the untrusted comment, 1 the signature, 2 the
  // trusted comment and 3 the signature that covers that comment.
  const auto replace_line = [](std::string text, size_t index,
                               const std::function<std::string(std::string)>& edit) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    const size_t end = text.find('\n', start);
    return text.replace(start, end - start, edit(text.substr(start, end - start)));
  };
  std::string flipped = file_;
  // One bit changes and the length stays, so only the signature can tell the difference.
  flipped[flipped.size() / 2] ^= 0x01;
  // The key ids are compared as well, so a foreign key gets a text naming both ids instead of a
  // plain mismatch. In the trusted-comment row file and file signature still agree, and only the
  // second signature can refuse it. The legacy row repeats the flipped file for the form that is
  // not hashed first.
  struct Case {
    const char* what;
    std::string signature_file;
    std::string file;
    std::string error;
  } cases[] = {
      {"a flipped byte in the file", good, flipped, "the update file does not match its signature"},
      {"a cut-short file", good, file_.substr(0, file_.size() - 1),
       "the update file does not match its signature"},
      {"another key", sign(testing::other_key()), file_,
       "the update is signed with key " + id_in_comment(testing::other_key()) +
           ", not with the configured key " + key_id_text(trusted().id)},
      {"a changed trusted comment", replace_line(good, 2, [](std::string l) { return l + " and more"; }),
       file_, "the update's trusted comment does not match its signature"},
      {"the legacy signature of another file", sign(testing::trusted_key(), {.legacy = true}), flipped,
       "the update file does not match its signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto verified = verify(c.signature_file, c.file);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message(), c.error);
  }
  // The untrusted comment is what its name says: changing it changes nothing.
  EXPECT_TRUE(verify(replace_line(good, 0, [](std::string l) { return l + " (edited)"; }), file_));
}

TEST_F(UpdateSignature, AMalformedSignatureFileIsRefused) {
  const std::string good = sign(testing::trusted_key());
  // Takes the good file apart: record is the second line without its newline, rest the third and
  // fourth lines. Each case below puts the parts together again with a single fault.
  const size_t second = good.find('\n') + 1;
  const std::string record = good.substr(second, good.find('\n', second) - second);
  const std::string rest = good.substr(good.find('\n', second) + 1);
  // The second case searches backwards from before the final newline, which drops the fourth line
  // and leaves three. "ED" with 71 characters makes 73 bytes, one short of 74; "EX" with 72 has
  // the right length and so reaches the algorithm check.
  const std::pair<std::string, std::string> cases[] = {
      {"%%%", "invalid update signature: not Base64 text"},
      {base64(good.substr(0, good.rfind('\n', good.size() - 2) + 1)),
       "invalid update signature: expected four lines, found 3"},
      {base64("comment: x\n" + record + "\n" + rest),
       "invalid update signature: the first line does not begin with \"untrusted comment: \""},
      {base64(good.substr(0, second) + record + "\ncomment: x\n" + rest.substr(rest.find('\n') + 1)),
       "invalid update signature: the third line does not begin with \"trusted comment: \""},
      {base64(good.substr(0, second) + base64("ED" + std::string(71, 's')) + "\n" + rest),
       "invalid update signature: the signature line is not the Base64 of 74 bytes"},
      {base64(good.substr(0, second) + base64("EX" + std::string(72, 's')) + "\n" + rest),
       "invalid update signature: unknown signature algorithm \"EX\""},
  };
  // Only read_signature is called: these faults are found before a key or an update file comes
  // into play.
  for (const auto& [text, error] : cases) {
    auto signature = read_signature(text);
    ASSERT_FALSE(signature) << error;
    EXPECT_EQ(signature.error().message(), error);
  }
  // Lines may end in CR LF.
  std::string crlf;
  // Every LF becomes CR LF. That the result still verifies shows that the CR is not taken as part
  // of the trusted comment, which is itself signed.
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify(crlf, file_));
}

}  // namespace
}  // namespace qorv_vantora::shell
