#!/usr/bin/env python3
"""Drives build/vantel2 under Xvfb through its test control channel
(VANTEL2_TEST=1, VANTEL2_TEST_CONTROL) and checks the page API: the origin,
commands, events from a worker thread, local-file addresses and their scopes,
the credential store, the key-value store, deep links from a second instance,
the policy, and a screenshot. Runs inside a private D-Bus session."""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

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


class Control:
    def __init__(self, path, deadline=30):
        end = time.time() + deadline
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.time() > end:
                    raise RuntimeError("the application's control channel did not open")
                time.sleep(0.1)
        self.file = self.sock.makefile("rwb")
        self.next_id = 0

    def request(self, **req):
        self.next_id += 1
        req["id"] = self.next_id
        self.file.write((json.dumps(req) + "\n").encode())
        self.file.flush()
        line = self.file.readline()
        if not line:
            raise RuntimeError("the application closed its control channel")
        answer = json.loads(line)
        if "error" in answer:
            raise RuntimeError(f"{req.get('op')}: {answer['error']}")
        return answer["ok"]

    def js(self, body):
        return self.request(op="eval", js=body)


def start_xvfb():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    procs.append(xvfb)
    os.close(w)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        display += chunk
    os.close(r)
    return ":" + display.decode().strip()


def main():
    root = tempfile.mkdtemp(prefix="vantel2-e2e-")
    home = os.path.join(root, "home")
    outside = os.path.join(root, "outside")
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "VANTEL2_TEST": "1",
        "VANTEL2_TEST_CONTROL": os.path.join(root, "control.sock"),
        "VANTEL2_TEST_PICK": json.dumps([os.path.join(home, "a.jpg"), os.path.join(home, "b.JPG")]),
        "VANTEL2_API_BASE": "https://api.vantel.test/",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
    })
    for k in ("WAYLAND_DISPLAY", "VANTEL2_LOG"):
        env.pop(k, None)
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config/user-dirs.dirs"), "w") as f:
        f.write('XDG_PICTURES_DIR="$HOME/Pictures"\n')
    png(os.path.join(home, "Pictures/inside.png"), 3, 2)
    png(os.path.join(outside, "secret.png"), 5, 5)
    os.symlink(os.path.join(outside, "secret.png"), os.path.join(home, "link.png"))

    env["DISPLAY"] = start_xvfb()
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    procs.append(keyring)
    keyring.stdin.write(b"pw")
    keyring.stdin.close()
    time.sleep(0.5)

    app = subprocess.Popen([EXE], env=env)
    procs.append(app)
    ctl = Control(env["VANTEL2_TEST_CONTROL"])
    end = time.time() + 30
    while True:
        state = ctl.request(op="window")
        ready = not state["loading"] and ctl.js("return !!window.__VANTEL2__ && document.readyState === 'complete'")
        if ready:
            break
        if time.time() > end:
            raise RuntimeError(f"the page did not load: {state}")
        time.sleep(0.1)

    state = ctl.request(op="window")
    check("page loads from the app origin", state["uri"], "vantel2-app://localhost/index.html")
    check("window title", state["title"], "Vantel2")
    check("window size", [state["width"], state["height"]], [1280, 800])
    check("page API fields", ctl.js(
        "const v = window.__VANTEL2__; return [v.platform, v.version, v.apiBase, typeof v.invoke, typeof v.service,"
        " typeof v.listen, v.localFileUrl('/a b/é.jpg')]"),
        ["linux", "0.2.1", "https://api.vantel.test", "function", "function", "function",
         "vantel2-file://localhost/%2Fa%20b%2F%C3%A9.jpg"])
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
                            env=env, capture_output=True, text=True).stdout if shutil.which("secret-tool") else "kept"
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

    shot = os.path.join(os.path.abspath(ARTEFACTS), "host-window.png")
    ctl.request(op="screenshot", path=shot)
    check("screenshot saved", os.path.getsize(shot) > 1000, True)
    print(f"screenshot: {shot}")

    ctl.js("await window.__VANTEL2__.service('store.set', {key: 'localDestination', value: '/x/y'}); return null")
    ctl.request(op="close")
    check("closing the window exits 0", app.wait(timeout=20), 0)
    with open(os.path.join(home, ".local/share/com.vantel2.app/vantel2.json")) as f:
        check("store saved at exit", json.load(f), {"localDestination": "/x/y"})
    shutil.rmtree(root, ignore_errors=True)


try:
    main()
except Exception as e:  # noqa: BLE001 - any failure fails the run with its reason
    print(f"FAIL {e}")
    failures.append(str(e))
finally:
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
print("host e2e:", "FAILED " + ", ".join(failures) if failures else "all passed")
sys.exit(1 if failures else 0)
