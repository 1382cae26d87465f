#!/usr/bin/env python3
"""An update in the desktop window, driven through the test control channel:
the stand-in publishes a signed package of a new application folder; a
tampered package is refused and the installed folder is unchanged; the good
one is found, downloaded with progress, verified and installed, and the
restarted application reports the new version."""
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import ssl
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop_window import Control, app_env, signed_release, start_xvfb, stop_all, wait_for_page  # noqa: E402

EXE = os.environ["VANTEL2_E2E_EXE"]
STANDIN = os.environ["VANTEL2_E2E_STANDIN"]
failures = []
procs = []


def check(name, got, want):
    if got == want:
        print(f"ok   {name}")
    else:
        print(f"FAIL {name}: got {got!r}, want {want!r}")
        failures.append(name)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


DOWNLOAD_JS = """
const v = window.__VANTEL2__;
const seen = [];
const stop = v.listen('updater:progress', (p) => seen.push(p));
let result;
try { result = await v.service('updater.download_and_install', {}); } catch (e) { result = String(e); }
await new Promise((r) => setTimeout(r, 300));
stop();
return {
  result,
  started: seen.filter((e) => e.event === 'Started').map((e) => e.data.contentLength),
  received: seen.filter((e) => e.event === 'Progress').reduce((n, e) => n + e.data.chunkLength, 0),
  chunks: seen.filter((e) => e.event === 'Progress').length,
  finished: seen.filter((e) => e.event === 'Finished').length,
  order: seen.map((e) => e.event).filter((e, i, a) => i === 0 || a[i - 1] !== e),
};"""


def main():
    root = tempfile.mkdtemp(prefix="vantel2-update-e2e-")
    home = os.path.join(root, "home")
    os.makedirs(home)

    # The installed application: a copy of the executable in its own folder.
    app = os.path.join(root, "Vantel2")
    os.makedirs(app)
    shutil.copy2(EXE, os.path.join(app, "vantel2"))
    installed = digest(os.path.join(app, "vantel2"))

    # The release 0.3.0: the same program behind a launcher that reports the new version.
    package, signature, pubkey = signed_release(root, EXE)
    with open(package, "rb") as f:
        data = bytearray(f.read())
    data[len(data) // 2] ^= 0x01
    tampered = os.path.join(root, "tampered.tar.gz")
    with open(tampered, "wb") as f:
        f.write(data)

    # The stand-in.
    standin = subprocess.Popen(["node", STANDIN, "--port", "0", "--data", os.path.join(root, "data"), "--test"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    procs.append(standin)
    info = json.loads(standin.stdout.readline())
    tls = ssl.create_default_context(cafile=info["caFile"])

    def publish(path):
        body = json.dumps({"version": "0.3.0", "notes": "Corrections", "pub_date": "2026-12-20T10:00:00Z",
                           "packageFile": path, "signature": signature}).encode()
        req = urllib.request.Request(info["baseUrl"] + "/__test/update", data=body,
                                     headers={"Content-Type": "application/json"}, method="POST")
        urllib.request.urlopen(req, context=tls).read()

    env = app_env(root, VANTEL2_API_BASE=info["baseUrl"], VANTEL2_CA_FILE=info["caFile"], VANTEL2_UPDATE_PUBKEY=pubkey,
                  DISPLAY=start_xvfb(procs))
    env.pop("VANTEL2_TEST_VERSION", None)
    check("the configured key is the Base64 of the key file (152 characters)", len(pubkey), 152)

    proc = subprocess.Popen([os.path.join(app, "vantel2")], env=env)
    procs.append(proc)
    ctl = wait_for_page(env["VANTEL2_TEST_CONTROL"])
    check("the running version", ctl.js("return window.__VANTEL2__.version"), "0.2.1")
    check("nothing published: no update", ctl.js("return await window.__VANTEL2__.service('updater.check', {})"), None)

    publish(tampered)
    check("an update is found", ctl.js("return await window.__VANTEL2__.service('updater.check', {})"),
          {"version": "0.3.0", "currentVersion": "0.2.1", "notes": "Corrections", "date": "2026-12-20T10:00:00Z"})
    got = ctl.js(DOWNLOAD_JS)
    check("a tampered package is refused", got["result"], "La signature du paquet de mise à jour ne correspond pas")
    check("the installed application is unchanged",
          [sorted(os.listdir(app)), digest(os.path.join(app, "vantel2"))], [["vantel2"], installed])
    check("nothing is left beside the application folder", sorted(n for n in os.listdir(root) if n.startswith(".")), [])

    publish(package)
    ctl.js("return await window.__VANTEL2__.service('updater.check', {})")
    got = ctl.js(DOWNLOAD_JS)
    size = os.path.getsize(package)
    check("the package downloads with progress and installs",
          [got["result"], got["started"], got["received"], got["finished"], got["order"]],
          [None, [size], size, 1, ["Started", "Progress", "Finished"]])
    check("the download came in several chunks", got["chunks"] > 1, True)
    check("the new folder is in place", sorted(os.listdir(app)), ["vantel2", "vantel2.bin"])
    check("the previous folder is kept beside it", sorted(os.listdir(os.path.join(root, ".Vantel2.previous"))),
          ["vantel2"])

    ctl.js("setTimeout(() => window.__VANTEL2__.service('process.restart'), 100); return null")
    time.sleep(0.5)
    ctl = wait_for_page(env["VANTEL2_TEST_CONTROL"])
    check("the restarted application reports the new version",
          [ctl.js("return window.__VANTEL2__.version"), ctl.js("return await window.__VANTEL2__.service('app.version', {})")],
          ["0.3.0", "0.3.0"])
    check("up to date after the restart", ctl.js("return await window.__VANTEL2__.service('updater.check', {})"), None)
    ctl.request(op="close")
    check("the window closes with 0", proc.wait(timeout=20), 0)
    shutil.rmtree(root, ignore_errors=True)


try:
    main()
except Exception as e:  # noqa: BLE001 - any failure fails the run with its reason
    print(f"FAIL {e}")
    failures.append(str(e))
finally:
    stop_all(procs)
print("update e2e:", "FAILED " + ", ".join(failures) if failures else "all passed")
sys.exit(1 if failures else 0)
