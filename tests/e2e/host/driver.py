#!/usr/bin/env python3
"""Drives build/vantel2 under Xvfb through its test control channel
(VANTEL2_TEST=1, VANTEL2_TEST_CONTROL) and checks the page API: the origin,
commands, events from a worker thread, local-file addresses and their scopes,
the credential store, the key-value store, deep links from a second instance,
the policy, and a screenshot. Runs inside a private D-Bus session."""
import ctypes
import ctypes.util
import http.server
import json
import os
import ssl
import threading
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop_window import Control, XPointer, app_env, missing, start_app, stop_all, wait_for_page  # noqa: E402

EXE = os.environ["VANTEL2_E2E_EXE"]
ARTEFACTS = os.environ["VANTEL2_E2E_ARTEFACTS"]
failures = []
procs = []


def check(name, got, want):
    if got == want:
        print(f"ok   {name}")
    else:
        print(f"FAIL {name}: got {got!r}, want {want!r}")
        failures.append(name)


def png(path, w, h):
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * w for _ in range(h))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def without_secret_service(env, root):
    """A run with no session bus: secrets fail with a clear text and live in
    memory; the window still works on its own (no single instance)."""
    env = dict(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(root, "no-bus")
    env["VANTEL2_TEST_CONTROL"] = os.path.join(root, "control-nobus.sock")
    env.pop("VANTEL2_CA_FILE")
    app = subprocess.Popen([EXE], env=env, stderr=subprocess.DEVNULL)
    procs.append(app)
    ctl = wait_for_page(env["VANTEL2_TEST_CONTROL"])
    check("without VANTEL2_CA_FILE the self-signed service is refused", ctl.js(
        "return await fetch(window.__VANTEL2__.apiBase + '/api/ping').then(() => 'loaded', () => 'refused')"),
        "refused")
    got = ctl.js("""
        const v = window.__VANTEL2__;
        const set = await v.service('secret.set', {key: 'vantel2-token', value: 'mem'}).then(() => 'stored', (e) => e);
        return [set.split(':')[0], await v.service('secret.get', {key: 'vantel2-token'})];""")
    check("without a Secret Service: clear failure, value kept in memory", got,
          ["Secret Service unavailable (the value is kept in memory for this run only)", "mem"])
    ctl.request(op="close")
    check("without a session bus the window still closes with 0", app.wait(timeout=20), 0)


class Ping(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 - the server's method name
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(b"pong")

    def log_message(self, *args):
        pass


def start_https(root):
    """A web-service stand-in on 127.0.0.1 with a self-signed certificate."""
    cert, key = os.path.join(root, "cert.pem"), os.path.join(root, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Ping)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"https://127.0.0.1:{server.server_address[1]}", cert


def main():
    root = tempfile.mkdtemp(prefix="vantel2-e2e-")
    home = os.path.join(root, "home")
    outside = os.path.join(root, "outside")
    env = app_env(root, VANTEL2_TEST_PICK=json.dumps([os.path.join(home, "a.jpg"), os.path.join(home, "b.JPG")]))
    png(os.path.join(home, "Pictures/inside.png"), 3, 2)
    png(os.path.join(outside, "secret.png"), 5, 5)
    os.symlink(os.path.join(outside, "secret.png"), os.path.join(home, "link.png"))

    api_base, cert = start_https(root)
    env["VANTEL2_API_BASE"] = api_base + "/"
    env["VANTEL2_CA_FILE"] = cert
    app = start_app(EXE, env, procs, stderr=None)
    ctl = wait_for_page(env["VANTEL2_TEST_CONTROL"])

    state = ctl.request(op="window")
    if os.environ.get("VANTEL2_E2E_PROBE"):
        print("probe:", ctl.js("return " + os.environ["VANTEL2_E2E_PROBE"]))
    check("page loads from the app origin", state["uri"], "vantel2-app://localhost/index.html")
    check("window title", state["title"], "Vantel2")
    check("window size", [state["width"], state["height"]], [1280, 800])
    check("page API fields", ctl.js(
        "const v = window.__VANTEL2__; return [v.platform, v.version, v.apiBase, typeof v.invoke, typeof v.service,"
        " typeof v.listen, v.localFileUrl('/a b/é.jpg')]"),
        ["linux", "0.2.1", api_base, "function", "function", "function",
         "vantel2-file://localhost/%2Fa%20b%2F%C3%A9.jpg"])
    check("the web service's certificate from VANTEL2_CA_FILE is trusted", ctl.js(
        "const r = await fetch(window.__VANTEL2__.apiBase + '/api/ping'); return [r.status, await r.text()]"),
        [200, "pong"])
    check("secure context", ctl.js("return [window.isSecureContext, typeof crypto.randomUUID()]"), [True, "string"])

    check("invoke get_cache_dir", ctl.js("return await window.__VANTEL2__.invoke('get_cache_dir')"),
          os.path.join(home, "Pictures/VantelLibrary"))
    rejected = ("try { await window.__VANTEL2__.%s; return 'resolved'; }"
                " catch (e) { return [typeof e, e]; }")
    check("unknown command rejects", ctl.js(rejected % "invoke('get_cache_dirs', {})"),
          ["string", "Command get_cache_dirs not found"])
    check("command error from a worker thread", ctl.js(rejected % "invoke('local_variants', {uuids: []})"),
          ["string", "invalid args `destDir` for command `local_variants`: "
                     "command local_variants missing required key destDir"])
    check("service outside the capability", ctl.js(rejected % "service('fs.readTextFile', {path: '/etc/passwd'})"),
          ["string", "Service fs.readTextFile not allowed"])

    check("events from a worker thread arrive in order", ctl.js("""
        const v = window.__VANTEL2__; const got = [];
        const stop = v.listen('e2e-event', (p) => got.push(p));
        const other = v.listen('e2e-event', (p) => got.push('second listener'));
        other();
        await v.service('__test.emit', {event: 'e2e-event', payloads: [{n: 1}, {n: 2}, {n: 3}, 'four']});
        for (let i = 0; i < 100 && got.length < 4; i++) await new Promise((r) => setTimeout(r, 20));
        stop();
        return got;"""), [{"n": 1}, {"n": 2}, {"n": 3}, "four"])
    check("many events and parallel calls", ctl.js("""
        const v = window.__VANTEL2__; const got = [];
        const stop = v.listen('e2e-many', (p) => got.push(p));
        const many = Array.from({length: 500}, (_, i) => i);
        const calls = Array.from({length: 20}, () => v.invoke('local_variants', {destDir: '/nonexistent', uuids: []}));
        await v.service('__test.emit', {event: 'e2e-many', payloads: many});
        const answers = await Promise.all(calls);
        for (let i = 0; i < 200 && got.length < 500; i++) await new Promise((r) => setTimeout(r, 10));
        stop();
        return [got.length, got.every((p, i) => p === i), answers.length, JSON.stringify(answers[0])];"""),
        [500, True, 20, "{}"])

    load = """
        const url = %s;
        return await new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
          img.onerror = () => resolve('refused');
          img.src = url;
        });"""
    lf = "window.__VANTEL2__.localFileUrl(%s)"
    check("local file inside the scopes loads", ctl.js(load % (lf % json.dumps(home + "/Pictures/inside.png"))), [3, 2])
    check("local file outside the scopes is refused", ctl.js(load % (lf % json.dumps(outside + "/secret.png"))),
          "refused")
    check("symbolic link out of the scopes is refused", ctl.js(load % (lf % json.dumps(home + "/link.png"))),
          "refused")
    check("'..' out of the scopes is refused",
          ctl.js(load % json.dumps("vantel2-file://localhost/" + home + "/%2e%2e/outside/secret.png")), "refused")

    check("secret stored and read back", ctl.js("""
        const v = window.__VANTEL2__;
        await v.service('secret.set', {key: 'vantel2-token', value: 'tok-123'});
        const a = await v.service('secret.get', {key: 'vantel2-token'});
        await v.service('secret.delete', {key: 'vantel2-token'});
        const b = await v.service('secret.get', {key: 'vantel2-token'});
        await v.service('secret.set', {key: 'vantel2-token', value: 'kept'});
        return [a, b];"""), ["tok-123", None])
    stored = subprocess.run(["secret-tool", "lookup", "service", "com.vantel2.app", "key", "vantel2-token"],
                            env=env, capture_output=True, text=True).stdout
    check("secret lives in the Secret Service", stored, "kept")

    check("services", ctl.js("""
        const v = window.__VANTEL2__;
        return [await v.service('app.version'), await v.service('deeplink.current'),
                await v.service('dialog.open', {multiple: true, filters: [{name: 'Images', extensions: ['jpg']}]}),
                await v.service('fs.exists', {path: %s}), await v.service('fs.exists', {path: %s}),
                await v.service('fs.exists', {path: %s}).catch((e) => e)];""" % (
        json.dumps(home + "/Pictures/inside.png"), json.dumps(home + "/nothing.png"), json.dumps(outside + "/secret.png"))),
        ["0.2.1", None, [home + "/a.jpg", home + "/b.JPG"], True, False,
         "path not allowed on the configured scope: " + outside + "/secret.png"])
    check("opener refuses other schemes", ctl.js(rejected % "service('opener.open', {url: 'file:///etc/passwd'})"),
          ["string", "not allowed to open the address file:///etc/passwd"])

    check("policy forbids eval and inline scripts", ctl.js("""
        let evalRan = true; try { eval('1'); } catch (e) { evalRan = false; }
        window.__inline = false;
        const s = document.createElement('script'); s.textContent = 'window.__inline = true'; document.head.appendChild(s);
        await new Promise((r) => setTimeout(r, 50));
        return [evalRan, window.__inline];"""), [False, False])
    ctl.js("location.href = 'https://example.com/'; return null")
    time.sleep(0.3)
    check("navigation away is refused", ctl.request(op="window")["uri"], "vantel2-app://localhost/index.html")

    ctl.js("window.__links = []; window.__VANTEL2__.listen('host:deep-link', (p) => window.__links.push(p)); return null")
    second = subprocess.run([EXE, "vantel2://auth?token=x"], env=env, timeout=20)
    check("second instance exits", second.returncode, 0)
    check("deep link reaches the first instance", ctl.js("""
        for (let i = 0; i < 100 && window.__links.length < 1; i++) await new Promise((r) => setTimeout(r, 20));
        return [window.__links, await window.__VANTEL2__.service('deeplink.current')];"""),
        [[{"url": "vantel2://auth?token=x"}], "vantel2://auth?token=x"])

    media_origin = ctl.js("""const v = document.createElement('video');
        v.src = window.__VANTEL2__.localFileUrl('/x.mp4'); return new URL(v.src).origin""")
    check("media elements go to the loopback media server", media_origin.startswith("http://127.0.0.1:"), True)
    same = ctl.js("""
        const a = await fetch('/index.html'); const b = await fetch('/some/route/of/the/interface');
        return [a.status, a.headers.get('content-type'), a.headers.get('content-security-policy'),
                (await a.text()) === (await b.text()), b.status];""")
    check("app origin answers routes with the entry page, typed and under the policy", same,
          [200, "text/html; charset=utf-8",
           "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' vantel2-file: data: blob: https:; connect-src 'self' https:; "
           "media-src 'self' vantel2-file: blob: https: " + media_origin + "; font-src 'self' data:", True, 200])

    clip = os.path.join(home, "Pictures/clip.mp4")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                    "-t", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip], check=True)
    check("a local video seeks (ranges)", ctl.js("""
        const v = document.createElement('video'); v.muted = true; v.preload = 'auto';
        document.body.appendChild(v);
        const r = await new Promise((resolve) => {
          const t = setTimeout(() => resolve('timeout'), 15000);
          v.onerror = () => { clearTimeout(t); resolve('error ' + (v.error && v.error.code)); };
          v.onloadedmetadata = () => { v.currentTime = 3; };
          v.onseeked = () => { clearTimeout(t); resolve([Math.round(v.duration), Math.round(v.currentTime)]); };
          v.src = window.__VANTEL2__.localFileUrl(%s);
        });
        v.remove();
        return r;""" % json.dumps(clip)), [4, 3])

    ctl.js("""window.__drags = [];
        for (const e of ['host:drag-enter', 'host:drag-over', 'host:drag-leave', 'host:drag-drop'])
          window.__VANTEL2__.listen(e, (p) => window.__drags.push([e, p]));
        return null""")
    dropped = home + "/Pictures/inside.png"
    subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "drag_source.py"), "600", "400",
                    dropped], env=env, timeout=30)
    drags = ctl.js("return window.__drags")
    kinds = [d[0] for d in drags]
    check("a file drag reports enter, over and the drop with its paths",
          [kinds[:1], drags[0][1]["paths"] if drags else None, "host:drag-over" in kinds, kinds[-1:],
           drags[-1][1] if drags else None],
          [["host:drag-enter"], [dropped], True, ["host:drag-drop"],
           {"paths": [dropped], "position": {"x": 601, "y": 401}}])
    check("the drop leaves the page where it was", ctl.request(op="window")["uri"],
          "vantel2-app://localhost/index.html")

    ctl.js("""const bar = document.createElement('div'); bar.id = 'e2e-bar';
        bar.setAttribute('data-drag-region', '');
        bar.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:40px;z-index:99999';
        document.body.appendChild(bar); return null""")
    before = ctl.request(op="window")
    pointer = XPointer(env["DISPLAY"])
    pointer.move(before["x"] + 300, before["y"] + 20)
    time.sleep(0.2)
    pointer.button(True)
    time.sleep(0.3)
    for i in range(1, 11):
        pointer.move(before["x"] + 300 + 10 * i, before["y"] + 20 + 10 * i)
        time.sleep(0.03)
    pointer.button(False)
    time.sleep(0.3)
    after = ctl.request(op="window")
    ctl.js("document.getElementById('e2e-bar').remove(); return null")
    check("the drag region moves the window", [after["x"] - before["x"], after["y"] - before["y"]], [100, 100])

    shot = os.path.join(os.path.abspath(ARTEFACTS), "host-window.png")
    ctl.request(op="screenshot", path=shot)
    check("screenshot saved", os.path.getsize(shot) > 1000, True)
    print(f"screenshot: {shot}")

    ctl.js("await window.__VANTEL2__.service('store.set', {key: 'localDestination', value: '/x/y'}); return null")
    ctl.request(op="close")
    check("closing the window exits 0", app.wait(timeout=20), 0)
    with open(os.path.join(home, ".local/share/com.vantel2.app/vantel2.json")) as f:
        check("store saved at exit", json.load(f), {"localDestination": "/x/y"})

    # Restart: the store is saved, the same process image starts again.
    app = subprocess.Popen([EXE], env=env)
    procs.append(app)
    ctl = wait_for_page(env["VANTEL2_TEST_CONTROL"])
    ctl.js("""const v = window.__VANTEL2__; await v.service('store.set', {key: 'restarted', value: true});
              localStorage.setItem('vantel2-theme', 'white');
              setTimeout(() => v.service('process.restart'), 100); return null""")
    time.sleep(0.5)
    ctl = wait_for_page(env["VANTEL2_TEST_CONTROL"])
    check("after a restart the store and local storage are kept", ctl.js("""
        return [await window.__VANTEL2__.service('store.get', {key: 'restarted'}), localStorage.getItem('vantel2-theme')]"""),
        [True, "white"])
    # Quit (the action behind Ctrl+Q), asked over D-Bus as the menu would.
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.vantel2.app", "--object-path", "/com/vantel2/app",
                    "--method", "org.gtk.Actions.Activate", "quit", "[]", "{}"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    check("quit exits 0", app.wait(timeout=20), 0)

    without_secret_service(env, root)
    shutil.rmtree(root, ignore_errors=True)


def absent_tools():
    """What parts of the run need beyond what run.sh checked."""
    absent = [t for t in ("ffmpeg", "secret-tool", "gdbus") if not shutil.which(t)]
    if not os.path.exists("/usr/bin/python3") or subprocess.run(
            ["/usr/bin/python3", "-c", "import gi; gi.require_version('Gtk', '3.0')"],
            capture_output=True).returncode != 0:
        absent.append("python3-gi with GTK 3 (python3-gi, gir1.2-gtk-3.0) for the file drag")
    if not ctypes.util.find_library("Xtst"):
        absent.append("libXtst (libxtst6) for the pointer")
    return absent


if absent_tools():
    missing("host e2e: " + ", ".join(absent_tools()))
try:
    main()
except Exception as e:  # noqa: BLE001 - any failure fails the run with its reason
    print(f"FAIL {e}")
    failures.append(str(e))
finally:
    stop_all(procs)
print("host e2e:", "FAILED " + ", ".join(failures) if failures else "all passed")
sys.exit(1 if failures else 0)
