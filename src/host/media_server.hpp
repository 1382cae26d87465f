// Videos and sounds of local files. WebKitGTK's media player cannot read a
// custom scheme, so media elements load local files from a loopback HTTP
// server of this process instead: 127.0.0.1, a port of the system's choice,
// every path starting with a random per-run token, and the same scope,
// decoding and Range answers as vantel2-file addresses. The page script
// rewrites a media element's vantel2-file address to it.
#pragma once

#include <optional>
#include <string>

#include "host/scope.hpp"

namespace vantel::host {

class MediaServer {
 public:
  // Starts listening; none when the server cannot start (media then fails
  // to load, everything else works).
  static std::optional<MediaServer> start(const FileScope* scope, std::string allow_origin);

  MediaServer(MediaServer&&) noexcept;
  MediaServer& operator=(MediaServer&&) noexcept;
  ~MediaServer();

  std::string origin() const;  // "http://127.0.0.1:<port>"
  std::string base() const;    // origin + "/<token>/"

 public:
  struct State;

 private:
  explicit MediaServer(State* s) : s_(s) {}
  State* s_ = nullptr;
};

}  // namespace vantel::host
