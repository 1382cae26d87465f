/*
 * Feeds JSON manifests to read_manifest and checks which download entry it picks and how it words
 * a refusal. The first test removes entries one after another, so the choice falls back from the
 * package kind to the platform and then to the top-level url. The second gives manifests that lack
 * one needed part.
 */
#include <gtest/gtest.h>

#include "update/manifest.hpp"

namespace vantel::update {
namespace {

using core::Json;

TEST(Manifest, PrefersThePackageKindEntryThenThePlatformThenTheTopLevel) {
  Json m = {{"version", "0.3.0"},
            {"notes", "Corrections"},
            {"pub_date", "2026-12-20T10:00:00Z"},
            {"url", "https://x/top.tar.gz"},
            {"signature", "top"},
            {"platforms",
             {{"darwin-aarch64", {{"url", "https://x/mac"}, {"signature", "mac"}}},
              {"linux-x86_64", {{"url", "https://x/linux.tar.gz"}, {"signature", "linux"}}},
              {"linux-x86_64-app", {{"url", "https://x/app.tar.gz"}, {"signature", "app"}}}}}};
  auto r = read_manifest(m);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(r->url, "https://x/app.tar.gz");
  EXPECT_EQ(r->signature, "app");
  EXPECT_EQ(r->notes, "Corrections");
  EXPECT_EQ(r->date, "2026-12-20T10:00:00Z");
  m["platforms"].erase("linux-x86_64-app");
  EXPECT_EQ(read_manifest(m)->url, "https://x/linux.tar.gz");
  m["platforms"].erase("linux-x86_64");
  EXPECT_EQ(read_manifest(m)->url, "https://x/top.tar.gz");
}

TEST(Manifest, MissingPiecesAreErrors) {
  EXPECT_EQ(read_manifest(Json::array()).error_text(),
            "Manifeste de mise à jour invalide : un objet JSON est attendu");
  EXPECT_EQ(read_manifest(Json{{"url", "https://x"}}).error_text(),
            "Manifeste de mise à jour invalide : `version` manquant");
  // The version is there, but the sole entry is for another platform and there is no top-level url
  // to fall back on.
  EXPECT_EQ(read_manifest(Json{{"version", "1.0.0"}, {"platforms", {{"darwin-aarch64", {{"url", "u"}}}}}})
                .error_text(),
            "Aucune mise à jour pour cette plateforme (linux-x86_64)");
  // An entry with a url but no signature is refused, with the entry's name in the message.
  EXPECT_EQ(read_manifest(Json{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", {{"url", "u"}}}}}})
                .error_text(),
            "Manifeste de mise à jour invalide : `signature` manquant dans l'entrée linux-x86_64");
}

}  // namespace
}  // namespace vantel::update
