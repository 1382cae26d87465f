/*
 * Checks the reading of minisign public keys and signatures, and the verification of a package
 * against them. Keys made at run time are shared through keys(). The parameterised test signs the
 * original file, then applies one change to the data, the signature text or the key, and compares
 * verify's answer with the expected error. Keys and signatures are accepted both as plain minisign
 * text and as the Base64 of that text, and the tests try the two forms.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"
#include "update/minisign.hpp"

namespace vantel::update {
namespace {

namespace fs = std::filesystem;

struct Keys {
  test::TempDir dir;
  test::MinisignKey a = test::make_minisign_key(dir.path(), "a");
  test::MinisignKey b = test::make_minisign_key(dir.path(), "b");
  fs::path package = dir / "package.tar.gz";
  std::string bytes = "the application folder, as a tarball\n";
  // The file and `bytes` must hold the same content: minisign_sign signs the file, while verify is
  // given the string.
  Keys() {
    std::ofstream(package, std::ios::binary) << bytes;
  }
};

// Built on the first call and shared by the tests, which therefore change copies of its strings
// and not the object.
Keys& keys() {
  static Keys* k = new Keys();
  return *k;
}

std::span<const unsigned char> span_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Lines count from 0. Each is written back with a newline, so a text whose last line has none
// gains one.
std::string replace_line(const std::string& text, int index, const std::string& line) {
  std::string out;
  std::size_t start = 0;
  for (int i = 0; start < text.size(); ++i) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out += (i == index ? line : text.substr(start, nl - start)) + "\n";
    start = nl + 1;
  }
  return out;
}

TEST(Minisign, ConfiguredKeyIsTheBase64OfTheKeyFile) {
  const auto& k = keys().a;
  // 152 Base64 characters hold 112 to 114 bytes, the key file with its comment line; the key
  // itself, 2 + 8 + 32 bytes, would take 56.
  EXPECT_EQ(k.public_base64.size(), 152u);
  auto key = parse_public_key(k.public_base64);
  ASSERT_TRUE(key) << key.error_text();
  // minisign names the key id in the file's comment.
  EXPECT_NE(k.public_text.find(key_id_text(key->key_id)), std::string::npos) << k.public_text;
  // The key file itself is read the same way.
  auto same = parse_public_key(k.public_text);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->key, key->key);
}

TEST(Minisign, KeyIdReadsAsMinisignPrintsIt) {
  // A little-endian 64-bit number, hexadecimal, no leading zero.
  EXPECT_EQ(key_id_text({0xD6, 0x75, 0xAC, 0xD3, 0xFC, 0x53, 0x6F, 0x09}), "96F53FCD3AC75D6");
  EXPECT_EQ(key_id_text({0x01, 0, 0, 0, 0, 0, 0, 0}), "1");
  EXPECT_EQ(key_id_text({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "FFFFFFFFFFFFFFFF");
}

TEST(Minisign, MalformedKeyAndSignatureAreRefused) {
  EXPECT_EQ(parse_public_key("bm90IGEga2V5").error_text(), "Clé publique de mise à jour invalide");
  EXPECT_EQ(parse_public_key("").error_text(), "Clé publique de mise à jour invalide");
  EXPECT_EQ(parse_signature("c2lnbmF0dXJl").error_text(), "Signature de la mise à jour illisible");
}

enum class Change { kNone, kLegacy, kPackage, kTrustedComment, kOtherKeyId, kOtherKeySameId };

struct VerifyCase {
  const char* name;
  Change change;
  const char* error;  // empty: verifies
};

class MinisignVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(MinisignVerify, Package) {
  auto& k = keys();
  const auto& c = GetParam();
  std::string sig = test::minisign_sign(k.a, k.package, "timestamp:1766361600\tfile:package.tar.gz",
                                        c.change == Change::kLegacy);
  std::string data = k.bytes;
  std::string key_text = k.a.public_base64;
  switch (c.change) {
    case Change::kNone:
    case Change::kLegacy:
      break;
    case Change::kPackage:
      data[3] ^= 0x01;
      break;
    case Change::kTrustedComment:
      // Index 2 is the third line of a minisign signature file. The package signature on the
      // second line still matches, so the refusal has to come from the signature over the trusted
      // comment.
      sig = replace_line(sig, 2, "trusted comment: timestamp:1766361600\tfile:other.tar.gz");
      break;
    case Change::kOtherKeyId:
      key_text = k.b.public_base64;
      break;
    case Change::kOtherKeySameId: {
      // b's key bytes under a's key id.
      auto a = parse_public_key(k.a.public_base64);
      auto b = parse_public_key(k.b.public_base64);
      ASSERT_TRUE(a && b);
      // A minisign key is the two letters Ed, 8 bytes of key id and 32 of key. Keeping a's id gets
      // past the id comparison, so the refusal must come from the signature itself.
      std::string raw = "Ed";
      raw.append(reinterpret_cast<const char*>(a->key_id.data()), 8);
      raw.append(reinterpret_cast<const char*>(b->key.data()), 32);
      key_text = "untrusted comment: forged\n" + test::base64_text(raw) + "\n";
      break;
    }
  }
  auto key = parse_public_key(key_text);
  ASSERT_TRUE(key) << key.error_text();
  auto parsed = parse_signature(test::base64_text(sig));
  ASSERT_TRUE(parsed) << parsed.error_text();
  EXPECT_EQ(parsed->prehashed, c.change != Change::kLegacy);
  auto verified = verify(span_of(data), test::base64_text(sig), *key);
  std::string expected = c.error;
  // Key ids differ from run to run, so the table holds just a marker here and the full message is
  // built from the two ids.
  if (c.change == Change::kOtherKeyId) {
    auto a = parse_public_key(k.a.public_base64);
    expected = "La mise à jour est signée par une autre clé (" + key_id_text(a->key_id) + " au lieu de " +
               key_id_text(key->key_id) + ")";
  }
  if (expected.empty()) {
    EXPECT_TRUE(verified) << verified.error_text();
  } else {
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error_text(), expected);
  }
  // The signature file text itself (not Base64) reads the same.
  EXPECT_EQ(static_cast<bool>(verify(span_of(data), sig, *key)), expected.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MinisignVerify,
    ::testing::Values(VerifyCase{"good", Change::kNone, ""}, VerifyCase{"good_legacy", Change::kLegacy, ""},
                      VerifyCase{"tampered_package", Change::kPackage,
                                 "La signature du paquet de mise à jour ne correspond pas"},
                      VerifyCase{"tampered_trusted_comment", Change::kTrustedComment,
                                 "Le commentaire de confiance de la signature a été modifié"},
                      VerifyCase{"wrong_key_id", Change::kOtherKeyId, "(key id)"},
                      VerifyCase{"wrong_key", Change::kOtherKeySameId,
                                 "La signature du paquet de mise à jour ne correspond pas"}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantel::update
