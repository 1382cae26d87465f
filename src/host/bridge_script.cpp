/*
 * Builds the script that gives a page its API object: bridge_script fills three placeholders in a
 * fixed JavaScript template with JSON literals. In the page, invoke and service share one function
 * that posts kind, name and args, then turns the JSON text of the answer into a result or a thrown
 * string. Events come the other way, through the deliver function to the handlers listed under
 * their name. The script also collects the work to finish before closing and redirects media
 * addresses.
 */
#include "host/bridge_script.hpp"

#include "core/json.hpp"

namespace vantel::host {

namespace {

// An answer succeeds when it has its own ok key, whatever the value: {"ok":null} resolves to null,
// {"error":"x"} rejects with the string x. listen and beforeClose wrap each handler in a fresh
// function, so registering one twice gives two entries and each returned function removes just its
// own. deliver walks a copy of the set, so handlers may unsubscribe during delivery. The
// placeholders stand outside quotes because the inserted literals bring their own.
constexpr const char* kScript = R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'vantel2-app:' || location.host !== 'localhost') return;
  if (window.__VANTEL2__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantel2;
  if (!channel) return;
  const listeners = new Map();
  // Work the page finishes before the window closes (the host waits for it).
  const closing = new Set();

  function call(kind, name, args) {
    let sent;
    try {
      sent = channel.postMessage({ kind: kind, name: String(name), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return Promise.resolve(sent).then(function (text) {
      const answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
      throw String(answer.error);
    }, function (e) {
      throw String(e && e.message ? e.message : e);
    });
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try { handler(payload); } catch (e) { console.error(e); }
    }
  }

  const api = Object.freeze({
    invoke: function (name, args) { return call('invoke', name, args); },
    service: function (name, args) { return call('service', name, args); },
    listen: function (event, handler) {
      const key = String(event);
      if (!listeners.has(key)) listeners.set(key, new Set());
      const entry = function (payload) { handler(payload); };
      listeners.get(key).add(entry);
      return function () {
        const set = listeners.get(key);
        if (set) set.delete(entry);
      };
    },
    beforeClose: function (handler) {
      const entry = function () { return handler(); };
      closing.add(entry);
      return function () { closing.delete(entry); };
    },
    localFileUrl: function (path) { return 'vantel2-file://localhost/' + encodeURIComponent(String(path)); },
    apiBase: __API_BASE__,
    platform: 'linux',
    version: __VERSION__,
  });
  Object.defineProperty(window, '__VANTEL2__', { value: api, enumerable: true });
  Object.defineProperty(window, '__VANTEL2_DELIVER__', { value: deliver });
  // Called by the host when the window is asked to close: settles once every
  // handler's work has settled, whatever its outcome.
  Object.defineProperty(window, '__VANTEL2_BEFORE_CLOSE__', {
    value: function () {
      return Promise.allSettled(Array.from(closing).map(function (entry) {
        try { return Promise.resolve(entry()); } catch (e) { return Promise.reject(e); }
      })).then(function () { return null; });
    },
  });

  // Media elements cannot read the local-file scheme: their local-file
  // addresses go to the host's loopback media server.
  const mediaBase = __MEDIA_BASE__;
  if (mediaBase) {
    const prefix = 'vantel2-file://localhost/';
    const toMedia = function (v) {
      const s = String(v);
      return s.startsWith(prefix) ? mediaBase + s.slice(prefix.length) : v;
    };
    for (const proto of [HTMLMediaElement.prototype, HTMLSourceElement.prototype]) {
      const d = Object.getOwnPropertyDescriptor(proto, 'src');
      if (!d || !d.set) continue;
      Object.defineProperty(proto, 'src', {
        configurable: true, enumerable: d.enumerable, get: d.get,
        set: function (v) { d.set.call(this, toMedia(v)); },
      });
    }
    const setAttribute = Element.prototype.setAttribute;
    Element.prototype.setAttribute = function (name, value) {
      if ((this instanceof HTMLMediaElement || this instanceof HTMLSourceElement) && String(name).toLowerCase() === 'src') {
        value = toMedia(value);
      }
      return setAttribute.call(this, name, value);
    };
  }

  // The drag region: a press on an element carrying data-drag-region moves
  // the window, a double press maximises or restores it.
  window.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    call('service', e.detail === 2 ? 'window.toggle-maximize' : 'window.drag', {}).catch(function () {});
  }, true);
})();
)JS";

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement containing the searched text is
  // not expanded again: a to ab on aa gives abab. An empty search text would match forever and
  // must not be passed.
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string bridge_script(const std::optional<std::string>& api_base, const std::string& version,
                          const std::optional<std::string>& media_base) {
  std::string out = kScript;
  const auto lit = [](const std::string& v) {
    return core::Json(v).dump(-1, ' ', true, core::Json::error_handler_t::replace);
  };
  // A missing address becomes the bare word null, so the page reads a null value and not a string.
  replace_all(out, "__API_BASE__", api_base ? lit(*api_base) : "null");
  replace_all(out, "__VERSION__", lit(version));
  // With null the script skips its media overrides. A given base must end in a slash, because the
  // script appends the rest of the file address directly to it.
  replace_all(out, "__MEDIA_BASE__", media_base ? lit(*media_base) : "null");
  return out;
}

}  // namespace vantel::host
