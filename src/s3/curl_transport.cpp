// libcurl transport. Each exchange borrows an easy handle from the
// transport's own free list and gives it back afterwards, so connections are
// reused by the later requests of the same client and dropped with it.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "s3/transport.hpp"

namespace vantel::s3::detail {

// gave_up() reports kTimedOutCode while finish() reports curl's own constant; the two must stay
// the same number, or a time-out would carry two different codes.
static_assert(kTimedOutCode == CURLE_OPERATION_TIMEDOUT);

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// Owns a curl header list. curl keeps the pointer set with CURLOPT_HTTPHEADER and does not copy
// the list, so the owner must outlive the transfer. A move hands over the same pointer, which is
// why open() can move the list into the stream after prepare() has set it on the handle.
class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(HeaderList&& o) noexcept : list_(std::exchange(o.list_, nullptr)) {}
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  HeaderList& operator=(HeaderList&&) = delete;
  void add(const std::string& line) {
    // curl_slist_append answers null on failure and leaves the old list as it was, so list_ is
    // replaced only on success and stays owned.
    if (auto* l = curl_slist_append(list_, line.c_str())) list_ = l;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// Owns one file descriptor; -1 means none. A move leaves -1 behind, so a descriptor is closed
// once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

void global_init() {
  static std::once_flag once;
  // curl's global set-up must come before the first handle, and transports may be built on several
  // threads; call_once makes the later ones wait until it has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The failure kinds of the diagnostic text, from the curl code.
const char* failure_kind(CURLcode c) {
  // The text becomes the prefix of the messages built in refuse() and finish(). A code not listed,
  // such as CURLE_RECV_ERROR, reads "response error".
  switch (c) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return "construction failure";
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout error";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return "dispatch failure";
    default:
      return "response error";
  }
}

// "60 s", or "250 ms" for windows set below a second by the tests.
std::string duration_text(std::chrono::milliseconds d) {
  // Whole seconds are printed as seconds and anything else in milliseconds: 60000 gives "60 s",
  // 1500 gives "1500 ms".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// State of one exchange, reached from curl's callbacks.
struct Exchange {
  const HttpRequest* request = nullptr;
  Fd file;
  std::uint64_t sent = 0;
  HttpResult result;
  bool headers_done = false;
  std::string* sink = nullptr;  // where body bytes go
  std::size_t max_body = 0;     // 0: no limit on what goes to `sink`
  bool too_big = false;
  // Low-speed watch: bytes moved (both ways) since the window began.
  std::chrono::milliseconds window{};
  std::uint64_t window_bytes = 0;
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
  std::uint64_t window_moved_at_start = 0;
  std::uint64_t moved = 0;         // body bytes both ways, and header bytes received
  std::uint64_t header_bytes = 0;  // curl counts body bytes only
  bool too_slow = false;
  std::function<bool()> cancelled;
  bool abandoned = false;
  // Starts empty, so finish() can tell whether curl wrote a detail.
  char errbuf[CURL_ERROR_SIZE] = {0};

  // While the reader of a stream is away (sending a part, writing a file),
  // the window's clock stops: that pause is not the server's.
  std::optional<std::chrono::steady_clock::time_point> away_since;

  void restart_window() {
    window_start = std::chrono::steady_clock::now();
    window_moved_at_start = moved;
  }
  void reader_away() { away_since = std::chrono::steady_clock::now(); }
  void reader_back() {
    if (!away_since) return;
    // Moves the window's start forward by the length of the pause. With a start at 0 s, the reader
    // gone at 10 s and back at 40 s, the start becomes 30 s, so 10 s of the window are used up. A
    // deadline set with CURLOPT_TIMEOUT_MS is not stopped by this.
    window_start += std::chrono::steady_clock::now() - *away_since;
    away_since.reset();
  }
};

// Hands curl the next piece of the request body, from the file slice or from memory; `sent` is the
// position in the body. Returning 0 tells curl that the body is complete.
size_t on_read(char* buf, size_t size, size_t n, void* ud) {
  auto* x = static_cast<Exchange*>(ud);
  const std::uint64_t total = x->request->body_length();
  // Keeps the read inside the body even when the file goes on after the slice. With a slice at
  // offset 1000, a body length of 500 and 400 bytes sent, a 65536-byte buffer gets 100 bytes, read
  // at file position 1400.
  const std::uint64_t want = std::min<std::uint64_t>(size * n, total - x->sent);
  if (want == 0) return 0;
  if (x->request->file) {
    const ssize_t got =
        ::pread(x->file.get(), buf, want, static_cast<off_t>(x->request->file->offset + x->sent));
    if (got < 0) return CURL_READFUNC_ABORT;
    if (got == 0) return CURL_READFUNC_ABORT;  // the file became shorter
    // pread may give fewer bytes than asked; counting what came lets the next call go on from
    // there.
    x->sent += static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
  }
  std::memcpy(buf, x->request->body.data() + x->sent, want);
  x->sent += want;
  return want;
}

// curl calls this when it has to send the body again, for example after a reused connection turned
// out to be closed. Setting `sent` is enough, because on_read() takes its position from it. An
// offset equal to the length is allowed and makes the next read answer 0.
int on_seek(void* ud, curl_off_t offset, int origin) {
  auto* x = static_cast<Exchange*>(ud);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > x->request->body_length())
    return CURL_SEEKFUNC_CANTSEEK;
  x->sent = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Called once per header line. The line `ETag: "abc"` is stored as the name `etag` with the value
// `"abc"`; names are lowered because HttpResult::header() compares them exactly. Any return value
// other than size * n would make curl fail the transfer.
size_t on_header(char* buf, size_t size, size_t n, void* ud) {
  auto* x = static_cast<Exchange*>(ud);
  x->header_bytes += size * n;
  std::string_view line(buf, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {  // a new answer (after 100 Continue or a redirect)
    x->result.headers.clear();
    x->headers_done = false;
    return size * n;
  }
  if (line.empty()) {
    x->headers_done = true;
    return size * n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name(line.substr(0, colon));
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  x->result.headers.emplace_back(std::move(name), std::string(value));
  return size * n;
}

// curl calls this during the transfer, also when no data moves, so cancellation and the low-speed
// limit work on a silent connection. The windows follow one another and do not slide: with 600
// bytes required, 1000 moved at the window's start and 1500 at its end, 500 is too few and the
// transfer ends. A requirement of 0 bytes never ends one.
int on_progress(void* ud, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* x = static_cast<Exchange*>(ud);
  if (x->cancelled && x->cancelled()) {
    x->abandoned = true;
    return 1;  // ends the transfer
  }
  x->moved = static_cast<std::uint64_t>(down) + static_cast<std::uint64_t>(up) + x->header_bytes;
  const auto now = std::chrono::steady_clock::now();
  if (now - x->window_start < x->window) return 0;
  if (x->moved - x->window_moved_at_start < x->window_bytes) {
    x->too_slow = true;
    return 1;  // ends the transfer
  }
  x->window_start = now;
  x->window_moved_at_start = x->moved;
  return 0;
}

size_t on_write(char* buf, size_t size, size_t n, void* ud) {
  auto* x = static_cast<Exchange*>(ud);
  // An answer of exactly max_body bytes passes. With a limit of 100 and 90 bytes held, a piece of
  // 10 is added, while a piece of 11 is refused whole. Streams leave max_body at 0, so
  // next_chunk() has no such limit.
  if (x->max_body != 0 && x->sink->size() + size * n > x->max_body) {
    x->too_big = true;
    return 0;  // ends the transfer (CURLE_WRITE_ERROR)
  }
  x->sink->append(buf, size * n);
  return size * n;
}

// May be used by several threads at once: each exchange has its own easy handle, and the mutex
// covers only the free list, not the transfer. Once a time-out sets gave_up_, it is never cleared,
// and later calls to perform() and open() answer at once without touching the network; exchanges
// already running go on.
class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(const TransportOptions& o) : options_(o) { global_init(); }

  HttpResult perform(const HttpRequest& request) override {
    if (gave_up_) return gave_up();
    Easy h = borrow();
    Exchange x;
    HeaderList headers;
    if (auto failed = prepare(h.get(), request, x, headers)) return *failed;
    x.sink = &x.result.body;
    x.max_body = request.max_body;
    const CURLcode c = curl_easy_perform(h.get());
    finish(h.get(), c, x);
    give_back(std::move(h));
    return std::move(x.result);
  }

  static HttpResult gave_up() {
    HttpResult r;
    r.code = kTimedOutCode;
    r.failure = kGaveUpText;
    return r;
  }

  // Answers as soon as the headers are in. The body stream is set only for a 2xx status; otherwise
  // the head carries the failure or the error answer's body.
  StreamedResult open(const HttpRequest& request) override;

  Easy borrow() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        Easy h = std::move(free_.back());
        free_.pop_back();
        // Clears the options of the last exchange, among them the pointers to its Exchange and
        // header list, which are gone by now. curl keeps the handle's live connections over a
        // reset.
        curl_easy_reset(h.get());
        return h;
      }
    }
    // May be null when curl cannot create a handle; prepare() turns that into a failure.
    return Easy(curl_easy_init());
  }

  void give_back(Easy h) {
    if (!h) return;
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(h));
  }

  // Sets the handle up for `request`; an answer when it cannot be.
  std::optional<HttpResult> prepare(CURL* h, const HttpRequest& request, Exchange& x, HeaderList& headers) {
    // Only the pointer is kept, and on_read() and on_seek() use it, so the request must live as
    // long as its body is being sent.
    x.request = &request;
    auto refuse = [](CURLcode c, std::string text) {
      HttpResult r;
      r.code = c;
      r.failure = std::string(failure_kind(c)) + ": " + curl_easy_strerror(c) + " (" + text + ")";
      return r;
    };
    if (h == nullptr) return refuse(CURLE_FAILED_INIT, "no transfer handle");
    if (request.file) {
      const int fd = ::open(request.file->path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return refuse(CURLE_READ_ERROR, std::strerror(errno));
      x.file = Fd(fd);
    }
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // The path was signed as it stands: sent without squashing "/../" or "/./".
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    // Keeps curl from using signals for its time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, x.errbuf);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    if (request.deadline.count() > 0)
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline.count()));
    x.window = options_.low_speed_window;
    x.window_bytes = options_.low_speed_bytes;
    x.cancelled = options_.cancelled;
    // The window starts here, so the time for resolving and connecting counts in it too.
    x.restart_window();
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    if (request.method == "HEAD") {
      // Without this curl would wait for the body that the Content-Length of a HEAD answer speaks
      // of.
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "PUT" || request.method == "POST") {
      // Upload mode makes curl pull the body through on_read(), for POST as well; the custom
      // request below then puts the right method name on it.
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      // With the length known, curl sends a Content-Length; over HTTP/1.1 it would otherwise use
      // chunked encoding.
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_length()));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(h, CURLOPT_READDATA, &x);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &x);
      headers.add("Expect:");  // send the body at once, no 100-continue round trip
    } else if (request.method != "GET") {
      // Changes only the method name, as for DELETE; no body is sent on this path.
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // A name with nothing after the colon removes the header that curl would add by itself.
    headers.add("Accept:");
    for (const auto& [k, v] : request.headers) headers.add(k + ": " + v);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    return std::nullopt;
  }

  // The outcome of an exchange; a time-out also ends every later exchange
  // of this transport (the destination is gone for this call).
  void finish(CURL* h, CURLcode c, Exchange& x) {
    // Cancellation and low speed both arrive as CURLE_ABORTED_BY_CALLBACK, so the flags decide.
    // The same code without a flag comes from on_read() giving up on the file, and falls through
    // to the general failure below. A cancelled exchange does not set gave_up_.
    if (c == CURLE_ABORTED_BY_CALLBACK && x.abandoned) {
      x.result.code = CURLE_ABORTED_BY_CALLBACK;
      x.result.failure = "cancelled";
      return;
    }
    if (c == CURLE_ABORTED_BY_CALLBACK && x.too_slow) {
      // Reported under curl's time-out code, so that a stalled transfer looks the same to callers
      // as a passed deadline.
      x.result.code = CURLE_OPERATION_TIMEDOUT;
      x.result.failure = "timeout error: Timeout was reached (fewer than " + std::to_string(x.window_bytes) +
                         " bytes moved in " + duration_text(x.window) + ")";
      gave_up_ = true;
      return;
    }
    if (c == CURLE_WRITE_ERROR && x.too_big) {
      x.result.code = CURLE_WRITE_ERROR;
      x.result.failure = "response error: the answer passed " + std::to_string(x.max_body) +
                         " bytes; request abandoned";
      return;
    }
    if (c != CURLE_OK) {
      x.result.code = c;
      std::string detail = x.errbuf[0] != 0 ? std::string(x.errbuf) : std::string();
      x.result.failure = std::string(failure_kind(c)) + ": " + curl_easy_strerror(c);
      if (!detail.empty()) x.result.failure += " (" + detail + ")";
      if (c == CURLE_OPERATION_TIMEDOUT) gave_up_ = true;
      return;
    }
    // curl counts an HTTP error status as a completed transfer, so a 404 or 503 arrives here and
    // is told by its status, not by a failure code.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    x.result.status = status;
  }

 private:
  friend class CurlStream;
  TransportOptions options_;
  std::mutex mutex_;
  std::vector<Easy> free_;
  std::atomic<bool> gave_up_{false};
};

// A streamed answer: curl's multi interface driven from next_chunk(), so
// the body is pulled at the reader's pace (TCP holds the rest back).
class CurlStream final : public BodyStream {
 public:
  CurlStream(CurlTransport& t, Easy h, Multi m, std::unique_ptr<Exchange> x, HeaderList headers)
      : t_(t), h_(std::move(h)), m_(std::move(m)), x_(std::move(x)), headers_(std::move(headers)) {
    x_->sink = &pending_;
  }
  ~CurlStream() override {
    // The easy handle must leave the multi handle before it goes back to the free list, since
    // curl_easy_perform() refuses a handle that is still attached to one.
    if (m_ && h_) curl_multi_remove_handle(m_.get(), h_.get());
    // A handle whose transfer ended cleanly keeps its connection for reuse.
    if (done_ && result_ == CURLE_OK) t_.give_back(std::move(h_));
  }

  // Drives the transfer until the headers are in, some body has arrived or
  // the transfer ended.
  void pump(bool want_body) {
    x_->reader_back();
    // Stops the window's clock again on every way out of pump().
    struct Away {
      Exchange& x;
      ~Away() { x.reader_away(); }
    } away{*x_};
    while (!done_) {
      if (want_body ? !pending_.empty() : x_->headers_done) return;
      int running = 0;
      curl_multi_perform(m_.get(), &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m_.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = msg->data.result;
        }
      }
      // Checked again before the poll, so that data which has just arrived is not held back by up
      // to a second.
      if (done_ || (want_body ? !pending_.empty() : x_->headers_done)) break;
      // Waits for socket activity, but for at most 1000 ms, so curl_multi_perform() runs again and
      // on_progress() can notice a cancellation or a slow window.
      curl_multi_poll(m_.get(), nullptr, 0, 1000, nullptr);
    }
  }

  // Bytes already received are handed out before an error is reported, so a failing transfer first
  // gives its last chunk and fails on the next call. An empty optional in a successful result
  // means the end of the body. After the end, further calls repeat the same outcome, because done_
  // stays set.
  core::Result<std::optional<std::string>> next_chunk() override {
    pump(true);
    if (!pending_.empty()) return std::optional<std::string>(std::exchange(pending_, {}));
    if (result_ != CURLE_OK) {
      // finish() runs once per stream, however often the reader asks again.
      if (!finished_) {
        finished_ = true;
        t_.finish(h_.get(), result_, *x_);  // a time-out ends the destination
      }
      return core::fail("streaming error");
    }
    return std::optional<std::string>{};
  }

  CurlTransport& t_;
  Easy h_;
  Multi m_;
  std::unique_ptr<Exchange> x_;
  HeaderList headers_;
  std::string pending_;
  bool done_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
};

}  // namespace

StreamedResult CurlTransport::open(const HttpRequest& request) {
  StreamedResult out;
  if (gave_up_) {
    out.head = gave_up();
    return out;
  }
  Easy h = borrow();
  auto x = std::make_unique<Exchange>();
  HeaderList headers;
  if (auto failed = prepare(h.get(), request, *x, headers)) {
    out.head = *failed;
    return out;
  }
  Multi m(curl_multi_init());
  curl_multi_add_handle(m.get(), h.get());
  // Taken before the moves below, which leave h and x null. Both stay valid as long as the stream
  // lives.
  CURL* raw = h.get();
  Exchange* xp = x.get();
  auto stream =
      std::make_unique<CurlStream>(*this, std::move(h), std::move(m), std::move(x), std::move(headers));
  stream->pump(false);
  long status = 0;
  curl_easy_getinfo(raw, CURLINFO_RESPONSE_CODE, &status);
  // The transfer failed by the time pump() returned: the caller gets a failure and no stream, even
  // if a status had come in. The handle is not reused, as the stream gives back only those that
  // ended with CURLE_OK.
  if (stream->done_ && stream->result_ != CURLE_OK) {
    finish(raw, stream->result_, *xp);
    out.head = xp->result;
    return out;
  }
  out.head.status = status;
  out.head.headers = xp->result.headers;
  if (status < 200 || status > 299) {
    // An error answer is small: read it whole for the error text (up to
    // the in-memory limit; the rest is not waited for).
    std::string body;
    for (;;) {
      auto chunk = stream->next_chunk();
      // A failure while reading the error body is not reported: the status already makes this a
      // failed request, and the text read so far is kept.
      if (!chunk || !*chunk) break;
      body += **chunk;
      if (body.size() > request.max_body) {
        // With a limit of 100, chunks adding up to 130 bytes leave the first 100. Unless the
        // transfer has already ended, the stream then closes its handle instead of giving it back.
        body.resize(request.max_body);
        break;
      }
    }
    out.head.body = std::move(body);
    return out;
  }
  out.body = std::move(stream);
  return out;
}

// The comparison is exact, so the name must be given in lower case, as on_header() stores it. Of
// several headers with one name, the first is answered.
std::optional<std::string> HttpResult::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return v;
  return std::nullopt;
}

std::unique_ptr<Transport> make_curl_transport(const TransportOptions& options) {
  return std::make_unique<CurlTransport>(options);
}

}  // namespace vantel::s3::detail
