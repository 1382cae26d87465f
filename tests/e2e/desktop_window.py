"""What the desktop-window tests share: the application's test control
channel (VANTEL2_TEST_CONTROL, one JSON request a line), a private Xvfb
display, the application's environment and start-up, waiting for the page
to load, the check lines and their counts, the servers a test starts (the
stand-in, s3rver, moto_server) and their JSON or S3 APIs, the page's fields
and buttons, and the X pointer."""
import base64
import ctypes
import ctypes.util
import collections
import hashlib
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))
# The built stand-in, s3rver's entry (a test names both in its requirements)
# and where the screenshots go.
MAIN = os.path.join(ROOT, "webservice/dist/main.js")
S3RVER = os.path.join(ROOT, "tests/s3/node_modules/s3rver/bin/s3rver.js")
ARTEFACTS = os.path.join(ROOT, "build/test-artefacts")

# The processes a driver started, for stop_all(procs).
procs = []
passes, failures = 0, 0


def check(name, ok, detail=""):
    """One TAP-like line, counted for report()."""
    global passes, failures
    if ok:
        passes += 1
        print(f"ok - {name}")
    else:
        failures += 1
        print(f"not ok - {name} {detail}")


def report():
    """Prints the counts; answers the driver's exit status."""
    print(f"{passes} passed, {failures} failed")
    return 1 if failures else 0


def wait_for(ctl, body, deadline=20):
    """The first true value `body` answers in the page, or None after `deadline` seconds."""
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


def artefacts_dir():
    """The screenshots folder, made if missing."""
    os.makedirs(ARTEFACTS, exist_ok=True)
    return ARTEFACTS


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
        if "ok" not in answer:
            raise RuntimeError(f"{req.get('op')}: {answer.get('error')}")
        return answer["ok"]

    def js(self, body):
        return self.request(op="eval", js=body)


def start_xvfb(procs):
    """Starts Xvfb on a free display, adds it to `procs`, answers ":N"."""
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


def wait_for_page(control_path):
    """The control channel, once the page has loaded with the bridge. A
    channel that drops meanwhile (the application restarting in place, still
    listening a moment before it does) is opened again."""
    ctl = Control(control_path)
    end = time.time() + 30
    state = None
    while True:
        try:
            state = ctl.request(op="window")
            if not state["loading"] and ctl.js("return !!window.__VANTEL2__ && document.readyState === 'complete'"):
                return ctl
        except (RuntimeError, OSError) as e:
            if time.time() > end:
                raise
            if isinstance(e, OSError) or "closed its control channel" in str(e):
                time.sleep(0.2)
                ctl = Control(control_path, deadline=max(1, end - time.time()))
        if time.time() > end:
            raise RuntimeError(f"the page did not load: {state}")
        time.sleep(0.1)


def stop_all(procs):
    """Ends the started processes, newest first; kills what does not stop."""
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
    for p in reversed(procs):
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()


def app_env(tmp, **extra):
    """The application's environment for a test: a private home in tmp
    whose XDG Pictures folder holds the library, the test control socket at
    tmp/control.sock, X11; `extra` is added. WebKit composites as it does on
    the user's desktop (GL, here Mesa's llvmpipe under Xvfb): what only the
    compositor draws, such as backdrop filters, is on the screenshots."""
    home = os.path.join(tmp, "home")
    env = dict(os.environ)
    env.update({
        "HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local/share"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"), "VANTEL2_TEST": "1",
        "VANTEL2_TEST_CONTROL": os.path.join(tmp, "control.sock"),
        "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
    })
    env.update(extra)
    for k in ("WAYLAND_DISPLAY", "VANTEL2_LOG", "WEBKIT_DISABLE_COMPOSITING_MODE"):
        env.pop(k, None)
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config/user-dirs.dirs"), "w") as f:
        f.write('XDG_PICTURES_DIR="$HOME/Pictures"\n')
    return env


def start_keyring(env, procs):
    """An unlocked gnome-keyring (the Secret Service) on the session bus of
    `env`, added to `procs`."""
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    procs.append(keyring)
    keyring.stdin.write(b"pw")
    keyring.stdin.close()
    time.sleep(0.5)


def start_app(exe, env, procs, stderr=subprocess.DEVNULL):
    """Xvfb (its display set in env), an unlocked keyring, then the
    application; all added to `procs`. Answers the application's process."""
    env["DISPLAY"] = start_xvfb(procs)
    start_keyring(env, procs)
    app = subprocess.Popen([exe], env=env, stderr=stderr)
    procs.append(app)
    return app


class Service:
    """The stand-in's JSON API over HTTPS, trusting its own CA."""

    def __init__(self, base, ca):
        self.base, self.ca, self.tls = base, ca, ssl.create_default_context(cafile=ca)

    def call(self, method, path, body=None, token=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        req = urllib.request.Request(self.base + path, method=method, headers=headers,
                                     data=None if body is None else json.dumps(body).encode())
        with urllib.request.urlopen(req, context=self.tls) as res:
            return json.loads(res.read())


def start_standin(tmp, procs, *args, env=None):
    """The stand-in in test mode on a free port, its data in tmp/data, with
    `args` added; added to `procs`. Answers its Service (base, ca, call)."""
    standin = subprocess.Popen(["node", MAIN, "--port", "0", "--data", os.path.join(tmp, "data"), "--test", *args],
                               stdout=subprocess.PIPE, env=env)
    procs.append(standin)
    info = json.loads(standin.stdout.readline())
    return Service(info["baseUrl"], info["caFile"])


def start_s3rver(tmp, port, procs):
    """s3rver on 127.0.0.1:port (through its launcher, tests/s3/s3rver.sh),
    its objects in tmp/s3; added to `procs`. Answers the process."""
    p = subprocess.Popen([os.path.join(ROOT, "tests/s3/s3rver.sh"), "-d", os.path.join(tmp, "s3"), "-a", "127.0.0.1",
                          "-p", str(port), "--silent", "--no-vhost-buckets"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(p)
    return p


def start_managed_storage(tmp, bucket, procs):
    """s3rver on a free port holding `bucket` (keys S3RVER / S3RVER) and the
    stand-in using it as its managed storage, both added to `procs`. Answers
    (endpoint, S3 of the bucket, Service)."""
    port = free_port()
    endpoint = f"http://127.0.0.1:{port}"
    start_s3rver(tmp, port, procs)
    s3 = S3(endpoint, "S3RVER", bucket)
    s3.create_bucket()
    service = start_standin(tmp, procs, "--s3-endpoint", endpoint, "--s3-bucket", bucket,
                            env=dict(os.environ, VANTEL2_S3_ACCESS_KEY="S3RVER", VANTEL2_S3_SECRET_KEY="S3RVER"))
    return endpoint, s3, service


def start_moto(port, procs):
    """moto_server on 127.0.0.1:port, added to `procs`. Answers the process."""
    p = subprocess.Popen(["moto_server", "-H", "127.0.0.1", "-p", str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(p)
    return p


class S3:
    """One S3 server seen through the aws CLI, an independent client."""

    def __init__(self, endpoint, key, bucket):
        self.endpoint, self.bucket = endpoint, bucket
        self.env = dict(os.environ, AWS_ACCESS_KEY_ID=key, AWS_SECRET_ACCESS_KEY=key, AWS_DEFAULT_REGION="us-east-1",
                        AWS_EC2_METADATA_DISABLED="true")

    def api(self, *args):
        """The command's JSON answer; True for a success that prints
        nothing, None for a failure."""
        r = subprocess.run(["aws", "--endpoint-url", self.endpoint, "s3api", *args], env=self.env, capture_output=True,
                           text=True)
        return json.loads(r.stdout) if r.returncode == 0 and r.stdout.strip() else (r.returncode == 0 or None)

    def create_bucket(self):
        end = time.time() + 20
        while not self.api("create-bucket", "--bucket", self.bucket):
            if time.time() > end:
                raise RuntimeError(f"no S3 server at {self.endpoint}")
            time.sleep(0.3)

    def wait(self, deadline=20):
        """Waits until the server answers for the bucket again."""
        end = time.time() + deadline
        while not self.api("head-bucket", "--bucket", self.bucket):
            if time.time() > end:
                raise RuntimeError(f"no S3 server at {self.endpoint}")
            time.sleep(0.3)

    def objects(self, prefix):
        listed = self.api("list-objects-v2", "--bucket", self.bucket, "--prefix", prefix)
        return {o["Key"]: o["Size"] for o in listed.get("Contents", [])} if isinstance(listed, dict) else {}

    def delete(self, key):
        return self.api("delete-object", "--bucket", self.bucket, "--key", key)

    def sha256(self, key, folder):
        out = os.path.join(folder, "fetched")
        return digest(out) if self.api("get-object", "--bucket", self.bucket, "--key", key, out) else None


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_files(folder):
    """A JPEG, a PNG and a HEIC file of a test picture in `folder` (made by ffmpeg and heif-enc); answers their paths."""
    os.makedirs(folder)
    jpg, png, heic = (os.path.join(folder, n) for n in ("IMG_0001.JPG", "scan.png", "phone.HEIC"))
    gen = ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", "-y"]
    subprocess.run(gen + [jpg], check=True)
    subprocess.run(gen + [png], check=True)
    subprocess.run(["heif-enc", "-q", "60", "-o", heic, jpg], check=True, stdout=subprocess.DEVNULL)
    return [jpg, png, heic]


def q(sel):
    """A selector (or any text) as a JavaScript string."""
    return json.dumps(sel)


def tid(test):
    """The selector `[data-test="test"]` as a JavaScript string."""
    return q(f'[data-test="{test}"]')


def set_field(ctl, test, value):
    """Sets the field `[data-test=test]` to `value` as typing does (an input event)."""
    ctl.js("const f = document.querySelector('[data-test=\"%s\"]'); f.value = %s; f.dispatchEvent(new Event('input')); return true"
           % (test, json.dumps(value)))


def click(ctl, test):
    """Clicks `[data-test=test]`; answers whether it was there."""
    return ctl.js("const b = document.querySelector('[data-test=\"%s\"]'); if (!b) return false; b.click(); return true" % test)


def open_session_delete(ctl, name):
    """Right-clicks the sidebar row of the session `name`, then chooses "Supprimer…"; answers whether the confirmation opened."""
    ctl.js("const r = [...document.querySelectorAll('[data-test=\"session-row\"]')].find(e => e.querySelector("
           "'[data-test=\"session-name\"]').textContent === %s); r.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, "
           "cancelable: true, clientX: 120, clientY: 220})); return true" % json.dumps(name))
    wait_for(ctl, "return !!document.querySelector('[data-test=\"menu-delete\"]')")
    click(ctl, "menu-delete")
    return wait_for(ctl, "return !!document.querySelector('[data-confirm]')")


def type_confirmation(ctl, text):
    """Types `text` in an open confirmation's typed field."""
    ctl.js("const f = document.querySelector('.vt-confirm__typed input'); f.value = %s; f.dispatchEvent(new Event('input')); "
           "return true" % json.dumps(text))


def sign_in(ctl, token):
    """Pastes the sign-in code on the sign-in screen and presses Enter."""
    wait_for(ctl, "return !!document.querySelector('[data-test=\"code\"]')")
    ctl.js("const f = document.querySelector('[data-test=\"code\"]'); f.value = %s; f.dispatchEvent(new Event('input'));"
           "f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); return true" % json.dumps(token))


def start_signed_in(exe, tmp, service, token, rail=None, **extra):
    """The application (see start_app) against the stand-in of `service`,
    `extra` added to its environment, signed in with `token`; with `rail`,
    that screen of the rail opened. Answers (control channel, environment)."""
    env = app_env(tmp, VANTEL2_API_BASE=service.base, VANTEL2_CA_FILE=service.ca, **extra)
    start_app(exe, env, procs)
    ctl = Control(env["VANTEL2_TEST_CONTROL"])
    sign_in(ctl, token)
    if rail:
        wait_for(ctl, "return !!document.querySelector('[data-test=\"rail-%s\"]')" % rail)
        click(ctl, "rail-" + rail)
    return ctl, env


def skips_allowed():
    """True when the developer asked for skips (VANTEL2_ALLOW_SKIP=1)."""
    return os.environ.get("VANTEL2_ALLOW_SKIP") == "1"


def missing(why):
    """Ends a test that lacks a tool, server or file it needs: a failure
    naming it (exit 1), or, with VANTEL2_ALLOW_SKIP=1, a skip (exit 77) that
    `make test` lists."""
    if skips_allowed():
        print(f"skipped: {why}", flush=True)
        sys.exit(77)
    print(f"missing: {why} (VANTEL2_ALLOW_SKIP=1 skips instead)", flush=True)
    sys.exit(1)


def run_private(script, main, what, tools=(), files=(), libraries=(), timeout=110):
    """A driver's entry: fails (or skips, see `missing`) when the executable
    given as the first argument, a tool, a file or a shared library
    (`libraries`: (name, Debian package) pairs, such as ("Xtst", "libxtst6"))
    is missing; else runs
    main(executable) inside a private D-Bus session (for the keyring and the
    application), ended after `timeout` seconds. The driver's standard error
    goes to ours as it comes, and its last lines are repeated in the failure
    message when it fails."""
    exe = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
    absent = [t for t in ("Xvfb", "dbus-run-session", "gnome-keyring-daemon", *tools) if not shutil.which(t)]
    absent += [f for f in files if not os.path.exists(f)]
    absent += [f"lib{name} (Debian package {package})" for name, package in libraries if not ctypes.util.find_library(name)]
    if not exe or not os.access(exe, os.X_OK):
        absent.insert(0, f"the executable {exe or '(none given)'}")
    if absent:
        missing(f"{what}: " + ", ".join(absent))
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS_PRIVATE"):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS_PRIVATE="1")
        driver = subprocess.Popen(["timeout", str(timeout), "dbus-run-session", "--", sys.executable, script, exe],
                                  env=env, stderr=subprocess.PIPE)
        tail = collections.deque(maxlen=30)
        for line in driver.stderr:
            sys.stderr.buffer.write(line)
            sys.stderr.flush()
            tail.append(line.decode(errors="replace"))
        code = driver.wait()
        if code not in (0, 77):
            why = f"timed out after {timeout} s" if code == 124 else f"exit status {code}"
            print(f"not ok - {what}: the driver failed ({why}); its standard error ended with:", flush=True)
            print("".join("    " + line for line in tail) or "    (nothing)", flush=True)
        sys.exit(code)
    sys.exit(main(exe))


class XPointer:
    """The X pointer driven through XTest, as a user's mouse."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.dpy = ctypes.c_void_p(self.x11.XOpenDisplay(display.encode()))

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, int(x), int(y), 0)
        self.x11.XFlush(self.dpy)

    def button(self, down):
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1 if down else 0, 0)
        self.x11.XFlush(self.dpy)

    def page_offset(self, ctl, x, y):
        """Where the page's (0, 0) lies on the screen: the pointer moved to
        (x, y) of the window, and the page's coordinates of that move read back
        (the window's own place when the page saw no move)."""
        ctl.js("window.__pointerSeen = []; document.addEventListener('mousemove', (e) => window.__pointerSeen.push([e.clientX, e.clientY]));"
               "return true")
        win = ctl.request(op="window")
        px, py = win["x"] + x, win["y"] + y
        self.move(px, py)
        time.sleep(0.3)
        seen = ctl.js("return window.__pointerSeen.slice(-1)")
        return (px - seen[0][0], py - seen[0][1]) if seen else (win["x"], win["y"])

    def press_and_move(self, start, end, steps):
        """Presses the button at `start` and moves to `end` in `steps` steps,
        as a hand drags; the button stays down (button(False) drops)."""
        (sx, sy), (tx, ty) = start, end
        self.move(sx, sy)
        time.sleep(0.2)
        self.button(True)
        time.sleep(0.2)
        for i in range(1, steps + 1):
            self.move(sx + (tx - sx) * i / steps, sy + (ty - sy) * i / steps)
            time.sleep(0.04)
        time.sleep(0.2)


class XInput(XPointer):
    """The X pointer and keyboard driven through XTest, as a user's: presses
    of any button, keys named as Playwright names them ("Enter", "Space",
    "Shift+Tab", "Control+a") and typed text."""

    # X keysyms of the keys named.
    KEYSYMS = {"Enter": 0xff0d, "Tab": 0xff09, "Escape": 0xff1b, "Space": 0x20, " ": 0x20, "Delete": 0xffff,
               "Backspace": 0xff08, "ArrowLeft": 0xff51, "ArrowUp": 0xff52, "ArrowRight": 0xff53, "ArrowDown": 0xff54,
               "Shift": 0xffe1, "Control": 0xffe3, "Alt": 0xffe9, "Home": 0xff50, "End": 0xff57, ",": 0x2c, ".": 0x2e}

    def __init__(self, display):
        super().__init__(display)
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        if not self.dpy:
            raise RuntimeError("cannot open the X display")

    def flush(self):
        self.x11.XFlush(self.dpy)
        time.sleep(0.05)

    def click(self, x, y, button=1):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, int(x), int(y), 0)
        self.flush()
        for down in (1, 0):
            self.xtst.XTestFakeButtonEvent(self.dpy, button, down, 0)
            self.flush()

    def _code(self, name):
        sym = self.KEYSYMS.get(name)
        if sym is None:
            if len(name) != 1 or not name.isascii():
                raise ValueError(f"no keysym for {name!r}")
            sym = ord(name.lower())
        return self.x11.XKeysymToKeycode(self.dpy, ctypes.c_ulong(sym))

    def key(self, combo):
        """One press of `combo`, its modifiers held down around it."""
        names = combo.split("+") if combo != "+" else ["+"]
        codes = [self._code(n) for n in names]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
            self.flush()
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
            self.flush()

    def type(self, text):
        """Typed as a user does: a capital letter with Shift held."""
        for ch in text:
            self.key("Shift+" + ch if ch.isascii() and ch.isalpha() and ch.isupper() else ch)


def signed_release(root, exe, version="0.3.0"):
    """A release of `version` for the update tests: the same program behind a
    launcher that reports the new version (VANTEL2_TEST_VERSION), packed as
    root/vantel2-VERSION.tar.gz and signed with a fresh minisign key. Answers
    the package path, the signature text and the public key setting (the
    Base64 of the key file)."""
    release = os.path.join(root, "release")
    os.makedirs(release)
    shutil.copy2(exe, os.path.join(release, "vantel2.bin"))
    with open(os.path.join(release, "vantel2"), "w") as f:
        f.write(f'#!/bin/sh\nVANTEL2_TEST_VERSION={version} exec "$(dirname "$0")/vantel2.bin" "$@"\n')
    os.chmod(os.path.join(release, "vantel2"), 0o755)
    name = f"vantel2-{version}.tar.gz"
    package = os.path.join(root, name)
    subprocess.run(["tar", "-czf", package, "-C", release, "."], check=True)
    pub, sec = os.path.join(root, "release.pub"), os.path.join(root, "release.key")
    # minisign writes the key id without its leading zeros, so one key in
    # sixteen has a shorter comment line; a release key has the full form.
    for _ in range(64):
        subprocess.run(["minisign", "-G", "-f", "-W", "-p", pub, "-s", sec], check=True, stdout=subprocess.DEVNULL)
        with open(pub) as f:
            if len(f.readline().split()[-1]) == 16:  # the id, the comment's last word
                break
    subprocess.run(["minisign", "-S", "-s", sec, "-m", package, "-t", f"timestamp:1766361600\tfile:{name}"],
                   check=True, stdout=subprocess.DEVNULL)
    with open(package + ".minisig") as f:
        signature = f.read()
    with open(pub, "rb") as f:
        return package, signature, base64.b64encode(f.read()).decode()
