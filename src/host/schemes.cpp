// The two schemes of the web view: vantel2-app://localhost/ answers the
// interface embedded as GResources (a route of the interface answers the
// entry page; every answer carries the content-security policy), and
// vantel2-file://localhost/ answers local files within the file scope, with
// Range (the plan is file_response.cpp's).
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "host/app_state.hpp"
#include "host/file_response.hpp"
#include "host/mime.hpp"
#include "host/range.hpp"

namespace vantel::host::detail {

namespace fs = std::filesystem;

namespace {

// The GError lives only for this call: WebKit takes its own copy, so it is freed here. Finishing
// answers the request, so callers return straight after.
void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* err = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Last step of both handlers. The response takes its own reference to `stream`, so the caller
// still drops its own afterwards; `headers` is handed over instead and must not be touched again.
void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
             const char* reason, std::string_view content_type, SoupMessageHeaders* headers) {
  // The type is set twice, in the headers and on the response, from the same value. The
  // std::string copies are there because a string_view need not end in a NUL.
  soup_message_headers_replace(headers, "Content-Type", std::string(content_type).c_str());
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void serve_app(WebKitURISchemeRequest* request, gpointer) {
  // G_URI_FLAGS_ENCODED leaves the escapes in the path, so percent_decode below is the one place
  // that decodes it.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  std::string raw_path = uri ? g_uri_get_path(uri) : "/";
  if (uri) g_uri_unref(uri);
  if (host != "localhost") return finish_error(request, G_IO_ERROR_NOT_FOUND, "unknown host");
  // A path that does not decode becomes "/", which the next test turns into the entry page.
  auto decoded = percent_decode(raw_path);
  std::string path = decoded ? *decoded : "/";
  // Folder addresses and paths with dot parts are not looked up: "/assets/./x.js" normalises to
  // "/assets/x.js", differs from what was asked, and gets the entry page.
  if (path.empty() || path.back() == '/' || fs::path(path).lexically_normal() != fs::path(path) ||
      path.find("..") != std::string::npos) {
    path = "/" + g_host->cfg.entry_page;
  }
  GBytes* bytes = g_resources_lookup_data((g_host->cfg.resource_prefix + path).c_str(),
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) {  // a route of the interface: the entry page answers
    // `path` is changed along with the lookup because mime_type(path) reads it below: a route such
    // as "/items/12" must be answered with the entry page's type, and with status 200.
    path = "/" + g_host->cfg.entry_page;
    bytes = g_resources_lookup_data((g_host->cfg.resource_prefix + path).c_str(),
                                    G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (bytes == nullptr) return finish_error(request, G_IO_ERROR_NOT_FOUND, "the interface is not embedded");
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes.
  g_bytes_unref(bytes);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Read from the configuration at each answer, so it includes the media source create_window()
  // adds before the first load.
  soup_message_headers_append(headers, "Content-Security-Policy", g_host->cfg.csp.c_str());
  // The engine is told not to guess types, so a script or style sheet depends on mime_type()
  // naming it correctly.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  respond(request, stream, static_cast<gint64>(size), 200, "OK", mime_type(path), headers);
  g_object_unref(stream);
}

void serve_file(WebKitURISchemeRequest* request, gpointer) {
  SoupMessageHeaders* req_headers = webkit_uri_scheme_request_get_http_headers(request);
  // The string belongs to the request's headers; the view made from it is used only while the plan
  // is built.
  const char* range = req_headers ? soup_message_headers_get_one(req_headers, "Range") : nullptr;
  auto plan = plan_file_response(webkit_uri_scheme_request_get_uri(request),
                                 range ? std::optional<std::string_view>(range) : std::nullopt,
                                 g_host->file_scope, kAppOrigin);
  if (!plan) return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, plan.error_text());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : plan->headers) soup_message_headers_append(headers, k.c_str(), v.c_str());

  GInputStream* body = nullptr;
  // No range fits the file, so the body is empty and the file is not read.
  if (plan->status == 416) {
    body = g_memory_input_stream_new();
  } else {
    // The stream reads from the descriptor's current position, so the seek has to come before it
    // is wrapped.
    if (plan->offset > 0 && ::lseek(plan->file.get(), static_cast<off_t>(plan->offset), SEEK_SET) < 0) {
      // respond() is not reached on this path, so the headers are still ours to free.
      soup_message_headers_unref(headers);
      return finish_error(request, G_IO_ERROR_FAILED, "cannot seek in the file");
    }
    // release() gives up the descriptor and TRUE makes the stream close it, so it has one owner at
    // a time.
    GInputStream* stream = g_unix_input_stream_new(plan->file.release(), TRUE);
    // The span runs to the end of the file, so the file stream itself can be the body and nothing
    // is loaded ahead.
    if (plan->to_end) {
      body = stream;
    } else {  // a bounded span (at most kMaxBoundedSpan): read it whole
      GErrorOwner err;
      GBytes* chunk = g_input_stream_read_bytes(stream, plan->length, nullptr, err.out());
      g_object_unref(stream);
      // `length` is what the answer announces, so a chunk of another size becomes an error: for
      // bytes 0-99, exactly 100 bytes must come back.
      if (chunk == nullptr || g_bytes_get_size(chunk) != plan->length) {
        if (chunk) g_bytes_unref(chunk);
        soup_message_headers_unref(headers);
        return finish_error(request, G_IO_ERROR_FAILED, "cannot read the file");
      }
      body = g_memory_input_stream_new_from_bytes(chunk);
      g_bytes_unref(chunk);
    }
  }
  respond(request, body, static_cast<gint64>(plan->length), static_cast<guint>(plan->status),
          plan->reason.c_str(), plan->content_type, headers);
  g_object_unref(body);
}

}  // namespace vantel::host::detail
