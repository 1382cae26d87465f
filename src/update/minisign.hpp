// minisign public keys and signatures, verified with libsodium: Ed25519
// over the file ("Ed", legacy) or over its BLAKE2b-512 hash ("ED"), the key
// id of the signature matched against the key's, and the global signature
// over the signature and its trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantel::update {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// A key as configured: the Base64 text of the two-line key file; the key
// file itself, or its second line alone, are accepted too.
core::Result<PublicKey> parse_public_key(std::string_view text);

// A signature as published: the Base64 text of the four-line signature
// file, or the file itself.
core::Result<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it (16 upper-case hexadecimal digits).
std::string key_id_text(const std::array<unsigned char, 8>& id);

// Succeeds only when `sig` was made by `key` over `data` and its trusted
// comment is the signed one.
core::Result<void> verify(std::span<const unsigned char> data, const Signature& sig, const PublicKey& key);

// parse_signature + verify.
core::Result<void> verify(std::span<const unsigned char> data, std::string_view signature_text,
                          const PublicKey& key);

}  // namespace vantel::update
