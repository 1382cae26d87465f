#!/usr/bin/env python3
"""The built interface inside the desktop window, against the web-service
stand-in over HTTPS: the library root comes from get_cache_dir through the
bridge, the token from the Secret Service, and the calls from the
application origin carry it through CORS. Drives build/vantel2 through its
test control channel (VANTEL2_TEST=1, VANTEL2_TEST_CONTROL) under Xvfb with
a private D-Bus session and an unlocked keyring.

usage: desktop.e2e.py VANTEL2_EXECUTABLE   (skips when a tool is missing)"""
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "../../.."))
MAIN = os.path.join(ROOT, "webservice/dist/main.js")
passes, failures = 0, 0
procs = []


def check(name, ok, detail=""):
    global passes, failures
    if ok:
        passes += 1
        print(f"ok - {name}")
    else:
        failures += 1
        print(f"not ok - {name} {detail}")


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
        answer = json.loads(self.file.readline() or "{}")
        if "ok" not in answer:
            raise RuntimeError(f"{req.get('op')}: {answer.get('error')}")
        return answer["ok"]

    def js(self, body):
        return self.request(op="eval", js=body)


def wait_for(ctl, body, deadline=20):
    end = time.time() + deadline
    while True:
        try:
            value = ctl.js(body)
            if value:
                return value
        except RuntimeError:
            pass  # the page is reloading
        if time.time() > end:
            return None
        time.sleep(0.2)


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


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-desktop-e2e-")
    home = os.path.join(tmp, "home")
    standin = subprocess.Popen(["node", MAIN, "--port", "0", "--data", os.path.join(tmp, "data"), "--test"],
                               stdout=subprocess.PIPE)
    procs.append(standin)
    info = json.loads(standin.stdout.readline())
    base, ca = info["baseUrl"], info["caFile"]
    tls = ssl.create_default_context(cafile=ca)

    def call(method, path, body=None):
        req = urllib.request.Request(base + path, method=method, data=None if body is None else json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, context=tls) as res:
            return json.loads(res.read())

    token = call("POST", "/__test/seed", {"users": [{"email": "desk@example.test", "password": "pw-desk", "name": "Desk"}]})["users"][0]["token"]

    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "VANTEL2_TEST": "1",
        "VANTEL2_TEST_CONTROL": os.path.join(tmp, "control.sock"),
        "VANTEL2_API_BASE": base,
        "VANTEL2_CA_FILE": ca,
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
    })
    for k in ("WAYLAND_DISPLAY", "VANTEL2_LOG"):
        env.pop(k, None)
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config/user-dirs.dirs"), "w") as f:
        f.write('XDG_PICTURES_DIR="$HOME/Pictures"\n')
    env["DISPLAY"] = start_xvfb()
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    procs.append(keyring)
    keyring.stdin.write(b"pw")
    keyring.stdin.close()
    time.sleep(0.5)
    app = subprocess.Popen([exe], env=env, stderr=subprocess.DEVNULL)
    procs.append(app)
    try:
        ctl = Control(env["VANTEL2_TEST_CONTROL"])
        q = "const e = document.querySelector('[data-test=\"%s\"]'); return e ? e.textContent : null"
        service = wait_for(ctl, "const t = (%s)(); return /joignable/.test(t || '') ? t : null" % ("() => { " + q % "service" + " }"))
        check("signed out: the stand-in answers the window over HTTPS", bool(service) and base in service and "non connecté" in service, repr(service))
        root = wait_for(ctl, "const t = (() => { %s })(); return t && t !== '…' ? t : null" % (q % "library-root"))
        check("the library root comes from get_cache_dir", root == os.path.join(home, "Pictures/VantelLibrary"), repr(root))
        check("desktop mode is marked", ctl.js("return document.documentElement.hasAttribute('data-desktop')") is True)

        ctl.js("await window.__VANTEL2__.service('secret.set', {key: 'vantel2-token', value: %s}); setTimeout(() => location.reload(), 50); return true" % json.dumps(token))
        time.sleep(0.5)
        signed = wait_for(ctl, "const t = (() => { %s })(); return /HTTP/.test(t || '') ? t : null" % (q % "service"))
        check("with the token in the credential store, /api/auth/me answers 200", bool(signed) and "HTTP 200" in signed, repr(signed))
        check("the token never lands in local storage", ctl.js("return localStorage.getItem('vantel2-token')") is None)

        log = call("GET", "/__test/requests")
        pre = [r for r in log if r["method"] == "OPTIONS" and r["path"] == "/api/auth/me"]
        authed = [r for r in log if r["method"] == "GET" and r["authorization"] == "Bearer " + token]
        check("the preflight comes from the application origin", bool(pre) and pre[0]["origin"] == "vantel2-app://localhost" and pre[0]["status"] == 204, repr(pre))
        check("the call carried the bearer token", bool(authed) and authed[0]["status"] == 200, repr(authed))
        artefacts = os.path.join(ROOT, "build/test-artefacts")
        os.makedirs(artefacts, exist_ok=True)
        ctl.request(op="screenshot", path=os.path.join(artefacts, "interface-desktop.png"))
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in reversed(procs):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{passes} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    exe = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
    missing = [t for t in ("Xvfb", "dbus-run-session", "gnome-keyring-daemon", "node") if not shutil.which(t)]
    if not exe or not os.access(exe, os.X_OK) or missing or not os.path.exists(MAIN):
        print(f"desktop interface test skipped: {'missing ' + ', '.join(missing) if missing else 'no executable or stand-in build'}")
        sys.exit(0)
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS_PRIVATE"):
        # A private session bus for the keyring and the application.
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS_PRIVATE="1")
        sys.exit(subprocess.call(["timeout", "110", "dbus-run-session", "--", sys.executable, __file__, exe], env=env,
                                 stderr=subprocess.DEVNULL))
    sys.exit(main(exe))
