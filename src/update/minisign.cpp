/*
 * Reads minisign keys and signatures and checks a package against them with libsodium. Both
 * parsers take the same path: undo an optional outer Base64 layer, split the text into lines,
 * decode the payload line, then copy its fields out by fixed offsets. verify takes the parsed pair
 * and tests the key id, the package signature and the signed comment, in that order, stopping at
 * the first failure.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace vantel::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init returns 0 the first time and 1 when already initialised, so both count as ready.
  // The static runs it once, and a failure is remembered for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  text = trim(text);
  // Four characters give three bytes, and the extra three cover an incomplete last group: 56
  // characters reserve 45 bytes, of which a key uses 42. len then gives the real size.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // With no characters to ignore and no end pointer, the whole text must be padded Base64; a line
  // break inside it makes decoding fail.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// The returned views point into text, so the caller must keep it alive; both parsers hold it in
// their local `file`. Blank lines at the end are dropped because the parsers compare exact line
// counts, but blank lines in the middle still count.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  return out;
}

// The file text: either given as is, or as the Base64 of the file.
std::string file_text(std::string_view text) {
  text = trim(text);
  if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  if (auto decoded = base64(text)) {
    std::string s(decoded->begin(), decoded->end());
    if (std::string_view(s).substr(0, kUntrusted.size()) == kUntrusted) return s;
  }
  // Reached by a bare key line too: it decodes, but not to text with the comment prefix, so it is
  // passed on unchanged.
  return std::string(text);
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number in hexadecimal,
  // without leading zeros (its key files name it so).
  unsigned long long n = 0;
  // Byte 7 is the most significant. An id of 01 02 followed by zeros becomes 0x0201 and prints as
  // "201".
  for (int i = 7; i >= 0; --i) n = (n << 8) | id[static_cast<std::size_t>(i)];
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llX", n);
  return buf;
}

core::Result<PublicKey> parse_public_key(std::string_view text) {
  const std::string file = file_text(text);
  const auto ls = lines(file);
  std::string_view key_line;
  if (ls.size() == 2 && ls[0].substr(0, kUntrusted.size()) == kUntrusted) {
    key_line = ls[1];
  } else if (ls.size() == 1) {
    key_line = ls[0];
  } else {
    return core::fail("Clé publique de mise à jour invalide");
  }
  const auto raw = base64(key_line);
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key. A key is marked "Ed" even when its
  // signatures are of the "ED" kind.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return core::fail("Clé publique de mise à jour invalide");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

core::Result<Signature> parse_signature(std::string_view text) {
  const std::string file = file_text(text);
  const auto ls = lines(file);
  auto unreadable = [] { return core::fail("Signature de la mise à jour illisible"); };
  if (ls.size() != 4 || ls[0].substr(0, kUntrusted.size()) != kUntrusted ||
      ls[2].substr(0, kTrusted.size()) != kTrusted)
    return unreadable();
  const auto raw = base64(ls[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!raw || raw->size() != 74) return unreadable();
  Signature sig;
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D'))
    return core::fail("Algorithme de signature de la mise à jour inconnu");
  sig.prehashed = (*raw)[1] == 'D';
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Copied because the line is a view into the local `file`. It is not trimmed, since the global
  // signature covers these exact bytes.
  sig.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  const auto global = base64(ls[3]);
  if (!global || global->size() != 64) return unreadable();
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

core::Result<void> verify(std::span<const unsigned char> data, const Signature& sig, const PublicKey& key) {
  if (!sodium_ready()) return core::fail("libsodium indisponible");
  // Tested first so that a package signed with another key gets a message naming both ids rather
  // than a plain mismatch.
  if (sig.key_id != key.key_id) {
    return core::fail("La mise à jour est signée par une autre clé (" + key_id_text(sig.key_id) + " au lieu de " +
                      key_id_text(key.key_id) + ")");
  }
  int checked;
  if (sig.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // The hash must have the full 64 bytes, because those bytes are the message that was signed.
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    checked = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (checked != 0) return core::fail("La signature du paquet de mise à jour ne correspond pas");
  // The global signature covers the 64 signature bytes followed directly by the comment text,
  // which ties the comment to this one signature.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return core::fail("Le commentaire de confiance de la signature a été modifié");
  return {};
}

core::Result<void> verify(std::span<const unsigned char> data, std::string_view signature_text,
                          const PublicKey& key) {
  VT_TRY(auto sig, parse_signature(signature_text));
  return verify(data, sig, key);
}

}  // namespace vantel::update
