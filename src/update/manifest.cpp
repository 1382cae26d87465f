/*
 * Turns the parsed update manifest into a Release, or into an error naming the first thing that is
 * wrong. It checks the object, then its version, then picks the one entry that must supply both
 * url and signature. Nothing is downloaded or verified here, and the version is only checked for
 * being non-empty.
 */
#include "update/manifest.hpp"

namespace vantel::update {

namespace {

// An absent key and a non-string value both give "", so the callers' empty() tests cover both.
std::string text_or_empty(const core::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

core::Result<Release> read_manifest(const core::Json& manifest, std::span<const std::string_view> platform_keys) {
  if (!manifest.is_object()) return core::fail("Manifeste de mise à jour invalide : un objet JSON est attendu");
  Release r;
  r.version = text_or_empty(manifest, "version");
  if (r.version.empty()) return core::fail("Manifeste de mise à jour invalide : `version` manquant");
  r.notes = text_or_empty(manifest, "notes");
  r.date = text_or_empty(manifest, "pub_date");

  const core::Json* entry = nullptr;
  std::string where = "le manifeste";
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
    // The first key present wins, even if its entry then proves unusable; later keys are not
    // tried.
    for (auto key : platform_keys) {
      if (auto it = platforms->find(std::string(key)); it != platforms->end()) {
        entry = &*it;
        where = "l'entrée " + std::string(key);
        break;
      }
    }
  }
  if (entry == nullptr) {
    // One of the two fields is enough to select the top level, so the checks below can name the
    // other as missing. platform_keys must not be empty, because back() is read here.
    if (!manifest.contains("url") && !manifest.contains("signature"))
      return core::fail("Aucune mise à jour pour cette plateforme (" + std::string(platform_keys.back()) + ")");
    entry = &manifest;
  }
  if (!entry->is_object()) return core::fail("Manifeste de mise à jour invalide : " + where);
  r.url = text_or_empty(*entry, "url");
  r.signature = text_or_empty(*entry, "signature");
  if (r.url.empty()) return core::fail("Manifeste de mise à jour invalide : `url` manquant dans " + where);
  if (r.signature.empty())
    return core::fail("Manifeste de mise à jour invalide : `signature` manquant dans " + where);
  return r;
}

}  // namespace vantel::update
