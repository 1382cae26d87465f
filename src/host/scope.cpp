/*
 * Decides which paths are inside a set of root folders and converts between paths and local-file
 * addresses. Both check() and open() first test the text of the path, then compare a resolved path
 * with the rules. check() resolves the name and returns a path; open() opens first and judges the
 * path of the descriptor, so the verdict concerns the very file handed back. Addresses are decoded
 * before any of this, so the tests see the real characters.
 */
#include "host/scope.hpp"

#include <cerrno>
#include <optional>
#include <system_error>

namespace vantel::host {

namespace fs = std::filesystem;

namespace {

// Whole parts are compared, so a name such as "a..b" is not refused.
bool has_dot_dot(const fs::path& p) {
  for (const auto& part : p) {
    if (part == "..") return true;
  }
  return false;
}

// `p` equals `root` or lies below it, compared part by part.
bool within(const fs::path& p, const fs::path& root, bool root_itself) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // trailing separator of the root
    // Comparing parts keeps "/home/user2" out of the root "/home/user", which a plain prefix test
    // would let in.
    if (pi == p.end() || *pi != *ri) return false;
  }
  while (pi != p.end() && pi->empty()) ++pi;
  if (pi == p.end()) return root_itself;
  return true;
}

// Every link resolved; nothing when the path cannot be resolved (a chain of
// links past PATH_MAX, a loop, a folder that cannot be read).
std::optional<fs::path> resolve(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return out;
}

// Gives -1 for a character that is not a hex digit, which percent_decode() turns into an error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

FileScope::FileScope(std::vector<ScopeRule> rules) {
  for (auto& rule : rules) {
    // An empty root has no parts and would match any non-empty path in within(), so it must not
    // become a rule.
    if (rule.root.empty() || !rule.root.is_absolute()) continue;
    const fs::path given = rule.root.lexically_normal();
    const auto real = resolve(given);
    rules_.push_back({given, rule.root_itself});
    // If "/home" links to "/data/home", both become rules; resolved paths carry the second form.
    if (real && *real != given) rules_.push_back({*real, rule.root_itself});
  }
}

namespace {

core::Error refused(const std::string& path) { return core::fail("path not allowed on the configured scope: " + path); }

core::Result<void> check_form(const std::string& path) {
  const fs::path p(path);
  if (path.empty() || !p.is_absolute()) return core::fail("path must be absolute: " + path);
  // A std::string can hold a NUL but system calls stop at it, so the path opened would be shorter
  // than the one tested.
  if (path.find('\0') != std::string::npos) return core::fail("invalid path: " + path);
  // Refused even if the path would end up inside: "/mnt/a/../b" fails.
  if (has_dot_dot(p)) return refused(path);
  return {};
}

}  // namespace

// Expects a resolved path. Without rules, as in a default-built scope, it refuses everything.
bool FileScope::allows(const fs::path& real) const {
  for (const auto& rule : rules_)
    if (within(real, rule.root, rule.root_itself)) return true;
  return false;
}

core::Result<fs::path> FileScope::check(const std::string& path) const {
  VT_CHECK(check_form(path));
  const auto real = resolve(fs::path(path));
  if (!real || !allows(*real)) return refused(path);
  return *real;
}

core::Result<FileScope::Opened> FileScope::open(const std::string& path) const {
  VT_CHECK(check_form(path));
  // The descriptor exists before the scope is consulted, but leaves this function only after
  // allows() accepts its path.
  auto fd = core::open_regular_file(path, core::FinalLink::kRefuse);
  if (!fd) {
    if (fd.error_text() == core::kNotRegularFile) return core::fail("not a file: " + path);
    // The error carries only text, so it is compared with the text for ELOOP to report a final
    // link as a scope refusal.
    if (fd.error_text() == core::errno_text(ELOOP)) return refused(path);  // a final link
    return core::fail("cannot open " + path + ": " + fd.error_text());
  }
  // Links in parent folders were followed by the open; the descriptor's path shows where they led.
  auto real = core::descriptor_path(fd->get());
  if (!real || !allows(*real)) return refused(path);
  return Opened{std::move(*fd), std::move(*real)};
}

// With `false`, "/mnt" itself is refused while "/mnt/disk/a.jpg" passes.
FileScope local_file_scope(const fs::path& app_cache, const fs::path& home) {
  return FileScope({{app_cache, false},
                    {home, false},
                    {"/Volumes", false},
                    {"/media", false},
                    {"/run/media", false},
                    {"/mnt", false}});
}

FileScope file_access_scope(const fs::path& app_cache, const fs::path& home) {
  return FileScope({{app_cache, true},
                    {home, false},
                    {"/Volumes", false},
                    {"/media", false},
                    {"/run/media", false},
                    {"/mnt", false}});
}

core::Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters must follow the sign: in "a%4" the index is 1 and 1 + 2 reaches the size 3,
    // so it fails.
    if (i + 2 >= text.size()) return core::fail("malformed percent-encoding");
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return core::fail("malformed percent-encoding");
    // "%41" gives 4 * 16 + 1 = 65, the letter A. A plus sign is copied unchanged.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Tested on the decoded text, since "%00" shows its NUL only there.
  if (out.find('\0') != std::string::npos) return core::fail("malformed percent-encoding");
  return out;
}

std::string local_file_url(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "vantel2-file://localhost/";
  for (unsigned char c : absolute_path) {
    // The unescaped set equals that of encodeURIComponent, so the page's localFileUrl gives the
    // same address for the same UTF-8 path. Slashes are escaped too: "/a" ends in "%2Fa".
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' ||
                       c == '(' || c == ')';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

core::Result<std::string> path_from_local_file_url(std::string_view url) {
  constexpr std::string_view kPrefix = "vantel2-file://localhost/";
  if (url.substr(0, kPrefix.size()) != kPrefix) return core::fail("not a local-file address");
  std::string_view rest = url.substr(kPrefix.size() - 1);  // keeps the leading '/'
  // The cut comes before decoding, so a "%3F" or "%23" in a file name survives as part of the
  // path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  VT_TRY(std::string decoded, percent_decode(rest));
  // "/%2Fhome%2Fa.jpg" decodes to "//home/a.jpg"; "/home/a.jpg" is already a path.
  if (decoded.size() >= 2 && decoded[0] == '/' && decoded[1] == '/') decoded.erase(0, 1);
  return decoded;
}

}  // namespace vantel::host
