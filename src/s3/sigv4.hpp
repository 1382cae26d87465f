// AWS Signature Version 4, written on OpenSSL's digests (no S3 SDK for C++
// is packaged on the build platform).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantel::s3::detail {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct SigningInput {
  std::string method;
  std::string canonical_uri;  // the request path, already URI-encoded
  Pairs query;                // raw names and values; encoded and sorted here
  Pairs headers;              // every header to sign, names in any case
  std::string payload_hash;   // hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
  std::string amz_date;       // "20130524T000000Z"
  std::string region;         // as given, may be empty
  std::string service = "s3";
};

struct Signature {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signed_headers;
  std::string signature;      // hex
  std::string authorization;  // the Authorization header's value
};

Signature sign_v4(const SigningInput& in, std::string_view access_key_id, std::string_view secret_access_key);

// RFC 3986 encoding: unreserved characters kept, '/' kept when asked.
std::string uri_encode(std::string_view s, bool keep_slash);
// "a=1&b=2" with encoded names and values, sorted by name then value.
std::string canonical_query(const Pairs& query);

std::string sha256_hex(std::string_view data);
std::string md5_base64(std::string_view data);
// "20130524T000000Z" for now (UTC).
std::string amz_date_now();

}  // namespace vantel::s3::detail
