/*
 * Holds a JSON object in memory and moves it to and from one file. load() replaces the values,
 * get(), set() and remove() touch memory only, and save() writes the whole object through
 * write_file_atomic(). The flag `unreadable_` carries a failed parse from load() to the next
 * save(), which then moves the old file away before writing.
 */
#include "host/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/log.hpp"

namespace vantel::host {

namespace fs = std::filesystem;

namespace {
std::string sys_error(const std::string& what, int err) { return what + ": " + std::strerror(err); }
}  // namespace

core::Result<void> write_file_atomic(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return core::fail("cannot create " + file.parent_path().string() + ": " + ec.message());
  // The temporary file sits in the target's folder because rename() cannot cross file systems. For
  // "vantel2.json" the template is ".vantel2.json.XXXXXX", and mkstemp() fills in the X's in
  // place.
  std::string tmpl = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return core::fail(sys_error("cannot create a temporary file beside " + file.string(), errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // write() may take fewer bytes than asked, so the loop goes on with the rest; a call
    // interrupted by a signal is repeated.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close() and unlink() may overwrite errno.
      const int err = errno;
      ::close(fd);
      ::unlink(tmpl.c_str());
      return core::fail(sys_error("cannot write " + file.string(), err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::fchmod(fd, 0600);
  // The bytes must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return core::fail(sys_error("cannot write " + file.string(), err));
  }
  if (::rename(tmpl.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return core::fail(sys_error("cannot replace " + file.string(), err));
  }
  return {};
}

core::Result<void> KeyValueStore::load() {
  // Reset before reading, so a failed load leaves an empty store and not the previous values.
  values_ = core::Json::object();
  unreadable_ = false;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return {};  // no file yet: an empty store
  std::stringstream buf;
  buf << in.rdbuf();
  // With exceptions turned off, a syntax error comes back as a discarded value.
  core::Json parsed = core::Json::parse(buf.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    unreadable_ = true;
    return core::fail("the store file " + file_.string() + " is not a JSON object");
  }
  values_ = std::move(parsed);
  return {};
}

core::Result<void> KeyValueStore::save() {
  if (file_.empty()) return core::fail("the store has no file");
  if (unreadable_) {
    std::error_code ec;
    // If this rename fails, nothing is written and the flag stays set, so the next save tries
    // again.
    fs::rename(file_, fs::path(file_.string() + ".bad"), ec);
    if (ec) return core::fail("cannot set aside " + file_.string() + ": " + ec.message());
    unreadable_ = false;
  }
  // Invalid UTF-8 in a string is written as the replacement character; the default handler would
  // throw.
  return write_file_atomic(file_, values_.dump(2, ' ', false, core::Json::error_handler_t::replace));
}

core::Json KeyValueStore::get(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? core::Json() : *it;
}

void KeyValueStore::set(const std::string& key, core::Json value) { values_[key] = std::move(value); }

void KeyValueStore::remove(const std::string& key) { values_.erase(key); }

}  // namespace vantel::host
