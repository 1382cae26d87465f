/*
 * Serves local files over loopback HTTP under a prefix that contains a random token. start() makes
 * the token, registers handle() and lets the system pick the port; base() then gives the prefix to
 * which an encoded path is appended. handle() checks method and token, rebuilds a local-file
 * address from the rest and lets plan_file_response() decide status, headers and span. The state
 * lives on the heap because its address is the handler's data and must not change when a
 * MediaServer is moved.
 */
#include "host/media_server.hpp"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <cstdio>
#include <utility>

#include "host/file_response.hpp"

namespace vantel::host {

struct MediaServer::State {
  SoupServer* server = nullptr;
  const FileScope* scope = nullptr;
  std::string allow_origin;
  std::string token;
  int port = 0;
};

namespace {

// Differences are gathered over the full length instead of stopping at the first, so the time
// taken does not tell how many leading characters match.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* s = static_cast<MediaServer::State*>(data);
  const std::string method = soup_server_message_get_method(msg);
  if (method != "GET" && method != "HEAD") {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  // The encoded path as sent: "/<token>/<percent-encoded absolute path>".
  GUri* uri = soup_server_message_get_uri(msg);
  const std::string path = g_uri_get_path(uri);
  const std::string want = "/" + s->token + "/";
  // `want` is 34 characters, the 32 of the token and two slashes; a path that ends there names no
  // file and also gets 404.
  if (path.size() <= want.size() || !same_token(path.substr(0, want.size()), want)) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  SoupMessageHeaders* req = soup_server_message_get_request_headers(msg);
  const char* range = soup_message_headers_get_one(req, "Range");
  auto plan = plan_file_response("vantel2-file://localhost/" + path.substr(want.size()),
                                 range ? std::optional<std::string_view>(range) : std::nullopt, *s->scope,
                                 s->allow_origin);
  if (!plan) {
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    return;
  }
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [k, v] : plan->headers) soup_message_headers_replace(headers, k.c_str(), v.c_str());
  soup_message_headers_set_content_type(headers, plan->content_type.c_str(), nullptr);
  // The planned headers are already set, so a 416 still carries the Content-Range with the file
  // size; it has no open file to map.
  if (plan->status == 416) {
    soup_server_message_set_status(msg, 416, nullptr);
    return;
  }
  // An empty file is not mapped and is answered with its status and no body.
  GMappedFile* mapped =
      plan->length > 0 ? g_mapped_file_new_from_fd(plan->file.get(), FALSE, nullptr) : nullptr;
  if (plan->length > 0 && mapped == nullptr) {
    soup_server_message_set_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
    return;
  }
  soup_server_message_set_status(msg, static_cast<guint>(plan->status), nullptr);
  if (mapped) {
    GBytes* whole = g_mapped_file_get_bytes(mapped);
    // The bytes hold their own reference on the mapping, and the span in turn holds one on the
    // whole, so each local reference can be dropped at once.
    g_mapped_file_unref(mapped);
    GBytes* span = g_bytes_new_from_bytes(whole, plan->offset, plan->length);
    g_bytes_unref(whole);
    if (method == "GET") {
      soup_message_body_append_bytes(soup_server_message_get_response_body(msg), span);
    } else {
      // HEAD sends no body, so the length a GET would have is stated explicitly.
      soup_message_headers_set_content_length(headers, static_cast<goffset>(plan->length));
    }
    g_bytes_unref(span);
  }
}

}  // namespace

std::optional<MediaServer> MediaServer::start(const FileScope* scope, std::string allow_origin) {
  unsigned char raw[16];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  auto* s = new State;
  // Each byte gives two hex digits, high half first: 0xA7 becomes "a7", and 16 bytes give 32
  // characters.
  for (unsigned char c : raw) {
    s->token.push_back(kHex[c >> 4]);
    s->token.push_back(kHex[c & 15]);
  }
  // Only the pointer is kept, so the scope must outlive the server.
  s->scope = scope;
  s->allow_origin = std::move(allow_origin);
  s->server = soup_server_new("server-header", nullptr, nullptr);
  soup_server_add_handler(s->server, nullptr, handle, s, nullptr);
  GError* err = nullptr;
  if (!soup_server_listen_local(s->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
    std::fprintf(stderr, "vantel2: local media server unavailable: %s\n",
                 err ? err->message : "unknown error");
    if (err) g_error_free(err);
    g_object_unref(s->server);
    delete s;
    return std::nullopt;
  }
  // Port 0 was requested, so the real port is known only after listening and is read back from the
  // server's address.
  GSList* uris = soup_server_get_uris(s->server);
  if (uris) s->port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return MediaServer(s);
}

// The source is left null, so its destructor does nothing and the state has one owner.
MediaServer::MediaServer(MediaServer&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}

MediaServer& MediaServer::operator=(MediaServer&& o) noexcept {
  if (this != &o) {
    this->~MediaServer();
    s_ = std::exchange(o.s_, nullptr);
  }
  return *this;
}

MediaServer::~MediaServer() {
  if (s_ == nullptr) return;
  // The server goes before the state, because handle() reads the state through a raw pointer.
  soup_server_disconnect(s_->server);
  g_object_unref(s_->server);
  delete s_;
}

std::string MediaServer::origin() const { return "http://127.0.0.1:" + std::to_string(s_->port); }
std::string MediaServer::base() const { return origin() + "/" + s_->token + "/"; }

}  // namespace vantel::host
