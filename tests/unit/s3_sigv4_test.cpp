// SigV4 against the example requests AWS publishes with their signatures.
#include <gtest/gtest.h>

#include "s3/sigv4.hpp"

namespace vantel::s3::detail {
namespace {

constexpr const char* kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Vector {
  const char* name;
  SigningInput input;
  const char* access_key;
  const char* secret;
  const char* signature;
};

class SigV4Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(SigV4Vectors, MatchesPublishedSignature) {
  const auto& v = GetParam();
  const auto s = sign_v4(v.input, v.access_key, v.secret);
  EXPECT_EQ(s.signature, v.signature) << s.canonical_request;
}

const char* kS3Key = "AKIAIOSFODNN7EXAMPLE";
const char* kS3Secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

SigningInput s3_get(std::string uri, Pairs query, Pairs extra) {
  SigningInput in;
  in.method = "GET";
  in.canonical_uri = std::move(uri);
  in.query = std::move(query);
  in.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                {"x-amz-content-sha256", kEmptyHash},
                {"x-amz-date", "20130524T000000Z"}};
  for (auto& h : extra) in.headers.push_back(h);
  in.payload_hash = kEmptyHash;
  in.amz_date = "20130524T000000Z";
  in.region = "us-east-1";
  return in;
}

SigningInput get_vanilla() {
  SigningInput in;
  in.method = "GET";
  in.canonical_uri = "/";
  in.headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
  in.payload_hash = kEmptyHash;
  in.amz_date = "20150830T123600Z";
  in.region = "us-east-1";
  in.service = "service";
  return in;
}

SigningInput s3_put() {
  SigningInput in;
  in.method = "PUT";
  in.canonical_uri = "/" + uri_encode("test$file.text", true);
  const char* hash = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";
  in.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                {"x-amz-date", "20130524T000000Z"},
                {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                {"x-amz-content-sha256", hash}};
  in.payload_hash = hash;
  in.amz_date = "20130524T000000Z";
  in.region = "us-east-1";
  return in;
}

INSTANTIATE_TEST_SUITE_P(
    Published, SigV4Vectors,
    ::testing::Values(Vector{"get_vanilla", get_vanilla(), "AKIDEXAMPLE",
                             "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                             "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
                      Vector{"s3_get_object", s3_get("/test.txt", {}, {{"Range", "bytes=0-9"}}), kS3Key,
                             kS3Secret, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
                      Vector{"s3_put_object", s3_put(), kS3Key, kS3Secret,
                             "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
                      Vector{"s3_get_lifecycle", s3_get("/", {{"lifecycle", ""}}, {}), kS3Key, kS3Secret,
                             "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
                      Vector{"s3_list_objects", s3_get("/", {{"prefix", "J"}, {"max-keys", "2"}}, {}), kS3Key,
                             kS3Secret, "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SigV4, AuthorizationHeaderNamesScopeAndHeaders) {
  const auto s = sign_v4(get_vanilla(), "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
  EXPECT_EQ(s.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

TEST(SigV4, EmptyRegionStaysEmptyInTheScope) {
  auto in = get_vanilla();
  in.region = "";
  const auto s = sign_v4(in, "AK", "SECRET");
  EXPECT_NE(s.string_to_sign.find("\n20150830//service/aws4_request\n"), std::string::npos);
  EXPECT_NE(s.authorization.find("Credential=AK/20150830//service/aws4_request"), std::string::npos);
}

TEST(SigV4, Digests) {
  EXPECT_EQ(sha256_hex("Welcome to Amazon S3."),
            "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  EXPECT_EQ(sha256_hex(""), kEmptyHash);
  EXPECT_EQ(md5_base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST(SigV4, UriEncoding) {
  EXPECT_EQ(uri_encode("a b/ü+~._-", true), "a%20b/%C3%BC%2B~._-");
  EXPECT_EQ(uri_encode("a/b", false), "a%2Fb");
  EXPECT_EQ(canonical_query({{"prefix", "a b"}, {"list-type", "2"}, {"continuation-token", "x/y="}}),
            "continuation-token=x%2Fy%3D&list-type=2&prefix=a%20b");
}

}  // namespace
}  // namespace vantel::s3::detail
