/*
 * Installs signed update packages over an application folder made of real files in a temporary
 * directory, then looks at what is left on disk. The fixture builds an installed 0.2.1 folder and
 * a signed 0.3.0 tarball. Its install() copies a package into a new staging folder and hands it to
 * install_package with the signature, the public key and the target. The success test expects the
 * swapped folder plus the kept previous one; the refusals expect an exact message and an
 * installation still at 0.2.1.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"
#include "update/install.hpp"

namespace vantel::update {
namespace {

namespace fs = std::filesystem;

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = test::make_minisign_key(tmp_.path(), "release");
    auto parsed = parse_public_key(key_.public_base64);
    ASSERT_TRUE(parsed) << parsed.error_text();
    public_key_ = *parsed;
    // The installed application folder.
    make_app(target_.app_dir, "0.2.1");
    // The release's folder, packed as a tarball of its contents.
    make_app(tmp_ / "release", "0.3.0");
    test::write_text(tmp_ / "release/fonts/Inter-Bold.ttf", "font");
    // The -C folder and the final dot put VERSION and vantel2 at the root of the archive, with no
    // release/ prefix. The font must be written before this and the signature made after it, since
    // the signature covers the finished archive's bytes.
    ASSERT_TRUE(test::run_ok("tar -czf " + test::shell_quoted((package_).string()) + " -C " + test::shell_quoted((tmp_ / "release").string()) + " ."));
    signature_ = test::minisign_sign(key_, package_, "timestamp:1766361600\tfile:vantel2-0.3.0.tar.gz");
  }

  void make_app(const fs::path& dir, const std::string& version) {
    test::write_text(dir / "vantel2", "#!/bin/sh\necho " + version + "\n");
    ::chmod((dir / "vantel2").c_str(), 0755);
    test::write_text(dir / "VERSION", version);
  }

  std::string installed_version() { return test::read_text(target_.app_dir / "VERSION"); }

  // Stages `package` as the download would, and installs it.
  core::Result<void> install(const fs::path& package, const std::string& signature) {
    auto staging = Staging::create(target_);
    if (!staging) return staging.error();
    fs::copy_file(package, staging->package());
    // Kept in the fixture because the Staging object ends with this call, and the tests still need
    // its path.
    staging_dir_ = staging->dir();
    return install_package(*staging, signature, public_key_, target_);
  }

  void expect_untouched() {
    EXPECT_EQ(installed_version(), "0.2.1");
    // fonts/ is in the release but not in the 0.2.1 folder, so finding it would show a partly
    // installed package.
    EXPECT_FALSE(fs::exists(target_.app_dir / "fonts"));
    EXPECT_FALSE(fs::exists(previous_dir(target_)));
    EXPECT_FALSE(fs::exists(staging_dir_)) << "staging folder left behind";
  }

  test::TempDir tmp_;
  test::MinisignKey key_;
  PublicKey public_key_;
  InstallTarget target_{tmp_ / "Vantel2", "vantel2"};
  fs::path package_ = tmp_ / "vantel2-0.3.0.tar.gz";
  std::string signature_;
  fs::path staging_dir_;
};

TEST_F(Install, SwapsTheFolderAndKeepsThePreviousOne) {
  // A file opened in the installed folder stays readable across the swap.
  std::ifstream open_before(target_.app_dir / "VERSION");
  // The signature goes in as Base64 here and as plain minisign text in the second update; both
  // forms must work.
  auto done = install(package_, test::base64_text(signature_));
  ASSERT_TRUE(done) << done.error_text();
  EXPECT_EQ(installed_version(), "0.3.0");
  EXPECT_EQ(test::read_text(target_.app_dir / "fonts/Inter-Bold.ttf"), "font");
  EXPECT_EQ(test::read_text(previous_dir(target_) / "VERSION"), "0.2.1");
  struct stat st{};
  ASSERT_EQ(::stat((target_.app_dir / "vantel2").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  std::string old;
  // Nothing was read from the stream before the swap, so this text comes from the file opened
  // then: on POSIX an open descriptor stays bound to its file when the path changes.
  open_before >> old;
  EXPECT_EQ(old, "0.2.1");
  EXPECT_FALSE(fs::exists(staging_dir_));

  // A second update replaces the kept previous folder.
  done = install(package_, signature_);
  ASSERT_TRUE(done) << done.error_text();
  // After the first update the pair was 0.3.0 installed and 0.2.1 kept; now the 0.3.0 that was
  // installed has become the kept one.
  EXPECT_EQ(test::read_text(previous_dir(target_) / "VERSION"), "0.3.0");
}

TEST_F(Install, TamperedPackageIsRefusedAndNothingChanges) {
  std::string bytes = test::read_text(package_);
  bytes[bytes.size() / 2] ^= 0x20;
  const fs::path tampered = tmp_ / "tampered.tar.gz";
  std::ofstream(tampered, std::ios::binary) << bytes;
  auto done = install(tampered, signature_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error_text(), "La signature du paquet de mise à jour ne correspond pas");
  expect_untouched();
}

TEST_F(Install, SignedPackageWithoutTheApplicationIsRefused) {
  test::write_text(tmp_ / "empty/README", "nothing to run");
  const fs::path other = tmp_ / "other.tar.gz";
  ASSERT_TRUE(test::run_ok("tar -czf " + test::shell_quoted((other).string()) + " -C " + test::shell_quoted((tmp_ / "empty").string()) + " ."));
  // Signed with the accepted key, so the signature passes and the refusal comes from the missing
  // vantel2 file.
  auto done = install(other, test::minisign_sign(key_, other, "timestamp:1\tfile:other.tar.gz"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error_text(), "Le paquet de mise à jour ne contient pas l'application (vantel2)");
  expect_untouched();
}

TEST_F(Install, SignedFileThatIsNotAnArchiveIsRefused) {
  const fs::path junk = tmp_ / "junk.bin";
  test::write_text(junk, "not a tarball");
  auto done = install(junk, test::minisign_sign(key_, junk, "timestamp:1\tfile:junk.bin"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error_text(), "Le paquet de mise à jour n'est pas une archive valide");
  expect_untouched();
}

TEST_F(Install, LeftoversOfAnInterruptedDownloadAreRemovedOnceOld) {
  const fs::path old_one = tmp_ / ".Vantel2.update-a1b2c3";
  const fs::path fresh = tmp_ / ".Vantel2.update-d4e5f6";
  const fs::path other = tmp_ / ".Other.update-a1b2c3";
  for (const auto& d : {old_one, fresh, other}) test::write_text(d / "package", "partial");
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // Set after the package file is written, because adding a file to a folder refreshes the
  // folder's own time.
  fs::last_write_time(old_one, two_hours_ago);
  // As old as the first folder, so it is the different application name that keeps it.
  fs::last_write_time(other, two_hours_ago);
  remove_stale_staging(target_);
  EXPECT_FALSE(fs::exists(old_one));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(installed_version(), "0.2.1");
}

TEST_F(Install, ABuildTreeIsNeverReplaced) {
  test::write_text(target_.app_dir / "CMakeCache.txt", "# build tree");
  auto done = install(package_, signature_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error_text(), "Mise à jour impossible : l'application tourne depuis un dossier de compilation (" +
                                   target_.app_dir.string() + ")");
  EXPECT_EQ(installed_version(), "0.2.1");
}

}  // namespace
}  // namespace vantel::update
