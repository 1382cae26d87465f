/*
 * Computes AWS Signature Version 4 for a request, along with the encoding and digest helpers it
 * rests on. sign_v4 brings headers and query into canonical form, hashes the resulting request
 * text, and signs that hash with a key derived from the secret, date, region and service. The
 * intermediate texts are returned beside the signature, which helps when comparing them with what
 * a server expected. The request sent must match what was signed, or the server will reject it.
 */
#include "s3/sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

namespace vantel::s3::detail {

namespace {

using Digest = std::array<unsigned char, 32>;

std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    // High four bits first: byte 0xAF becomes "af".
    out[2 * i] = kHex[p[i] >> 4];
    out[2 * i + 1] = kHex[p[i] & 15];
  }
  return out;
}

Digest hmac(std::string_view key, std::string_view data) {
  Digest out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  return out;
}

// The view points into the digest, so the digest must outlive it; sign_v4 keeps each key in a
// named constant for that reason.
std::string_view as_view(const Digest& d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Header values: outer blanks trimmed, inner runs of blanks made one space.
std::string canonical_value(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      // A blank is only remembered here and written before the next visible character. Leading
      // blanks are thus dropped, and trailing ones are never written: "  a   b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string uri_encode(std::string_view s, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The signature standard asks for upper-case hex, unlike the lower-case digests. A space
      // becomes %20, and a slash that is not kept becomes %2F.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string canonical_query(const Pairs& query) {
  Pairs enc;
  enc.reserve(query.size());
  for (const auto& [k, v] : query) enc.emplace_back(uri_encode(k, false), uri_encode(v, false));
  // Sorting must follow encoding, which can change the order: "{" comes after "z" when raw, but
  // before it as "%7B".
  std::sort(enc.begin(), enc.end());
  std::string out;
  for (const auto& [k, v] : enc) {
    if (!out.empty()) out += '&';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return hex(md, len);
}

std::string md5_base64(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  unsigned char b64[64];
  // The 16 bytes of an MD5 digest become 24 characters plus a NUL, well within the buffer.
  const int n = EVP_EncodeBlock(b64, md, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

std::string amz_date_now() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

Signature sign_v4(const SigningInput& in, std::string_view access_key_id,
                  std::string_view secret_access_key) {
  Pairs headers;
  headers.reserve(in.headers.size());
  for (const auto& [k, v] : in.headers) headers.emplace_back(lower(k), canonical_value(v));
  // Stable, so that repeated names keep the order in which their values were given; the joining
  // below relies on equal names being neighbours.
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  Signature s;
  std::string canonical_headers;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    // Repeated names join their values with commas.
    if (i > 0 && headers[i].first == headers[i - 1].first) {
      // Removes the newline of the previous line so the value can be appended: "x:1" followed by
      // another x of 2 becomes "x:1,2".
      canonical_headers.pop_back();
      canonical_headers += "," + headers[i].second + "\n";
      continue;
    }
    canonical_headers += headers[i].first + ":" + headers[i].second + "\n";
    if (!s.signed_headers.empty()) s.signed_headers += ';';
    s.signed_headers += headers[i].first;
  }

  // canonical_headers already ends in a newline, so the one added here produces the blank line the
  // format requires before the signed names.
  s.canonical_request = in.method + "\n" + in.canonical_uri + "\n" + canonical_query(in.query) + "\n" +
                        canonical_headers + "\n" + s.signed_headers + "\n" + in.payload_hash;

  // "20130524T000000Z" gives "20130524". The scope and the first key below must use this same day.
  const std::string date = in.amz_date.substr(0, 8);
  const std::string scope = date + "/" + in.region + "/" + in.service + "/aws4_request";
  s.string_to_sign =
      "AWS4-HMAC-SHA256\n" + in.amz_date + "\n" + scope + "\n" + sha256_hex(s.canonical_request);

  // Each step keys the next with its raw 32 bytes, not with hex text. The final key is therefore
  // bound to one day, region and service, in the same order as the scope.
  const Digest k_date = hmac("AWS4" + std::string(secret_access_key), date);
  const Digest k_region = hmac(as_view(k_date), in.region);
  const Digest k_service = hmac(as_view(k_region), in.service);
  const Digest k_signing = hmac(as_view(k_service), "aws4_request");
  const Digest sig = hmac(as_view(k_signing), s.string_to_sign);
  s.signature = hex(sig.data(), sig.size());
  s.authorization = "AWS4-HMAC-SHA256 Credential=" + std::string(access_key_id) + "/" + scope +
                    ", SignedHeaders=" + s.signed_headers + ", Signature=" + s.signature;
  return s;
}

}  // namespace vantel::s3::detail
