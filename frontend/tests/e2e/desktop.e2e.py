#!/usr/bin/env python3
"""The built interface inside the desktop window, against the web-service
stand-in over HTTPS: sign-in by a pasted code kept in the Secret Service,
the frame listing the sessions by month through the real content-security
policy, the calls from the application origin carrying the token through
CORS, and sign-out. Drives build/vantel2 through its
test control channel (VANTEL2_TEST=1, VANTEL2_TEST_CONTROL) under Xvfb with
a private D-Bus session and an unlocked keyring.

usage: desktop.e2e.py VANTEL2_EXECUTABLE   (a missing tool fails it, naming it; VANTEL2_ALLOW_SKIP=1 skips)"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from desktop_window import (MAIN, Control, app_env, artefacts_dir, check, procs, report, run_private, start_app,  # noqa: E402
                            start_standin, stop_all, wait_for)


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-desktop-e2e-")
    home = os.path.join(tmp, "home")
    service = start_standin(tmp, procs)
    base, ca, call = service.base, service.ca, service.call

    token = call("POST", "/__test/seed", {
        "users": [{"email": "desk@example.test", "password": "pw-desk", "name": "Desk Top"}],
        "sessions": [
            {"user": "desk@example.test", "name": "Mariage Anna", "type": "mariage", "shoot_date": "2025-06-14"},
            {"user": "desk@example.test", "name": "Portraits", "type": "portrait", "shoot_date": "2025-04-02"},
        ],
    })["users"][0]["token"]

    env = app_env(tmp, VANTEL2_API_BASE=base, VANTEL2_CA_FILE=ca)
    start_app(exe, env, procs)
    try:
        ctl = Control(env["VANTEL2_TEST_CONTROL"])
        shown = wait_for(ctl, "return !!document.querySelector('[data-test=\"auth-screen\"]')")
        check("signed out: the sign-in screen is shown", shown is True)
        check("desktop mode is marked", ctl.js("return document.documentElement.hasAttribute('data-desktop')") is True)
        check("desktop sign-in: the browser button and a hidden code field, no password form", ctl.js(
            "return !!document.querySelector('[data-test=\"open-browser\"]') && "
            "document.querySelector('[data-test=\"code\"]').type === 'password' && "
            "!document.querySelector('[data-test=\"email\"]')") is True)
        root = ctl.js("return await window.__VANTEL2__.invoke('get_cache_dir', {})")
        check("the library root comes from get_cache_dir", root == os.path.join(home, "Pictures/VantelLibrary"), repr(root))

        # A sign-in link handed over by a second instance, while the sign-in
        # page was never opened from this run, signs nobody in.
        ctl.js("window.__links = []; window.__VANTEL2__.listen('host:deep-link', (p) => window.__links.push(p.url)); return true")
        subprocess.run([exe, "vantel2://auth?token=" + token], env=env, stderr=subprocess.DEVNULL, timeout=20)
        time.sleep(1.5)
        check("an unrequested sign-in link reaches the page and is refused", ctl.js(
            "return window.__links.length === 1 && !!document.querySelector('[data-test=\"auth-screen\"]') && "
            "(await window.__VANTEL2__.service('secret.get', {key: 'vantel2-token'})) == null") is True)

        # Paste the code and press Enter, as the user does.
        ctl.js("const f = document.querySelector('[data-test=\"code\"]'); f.value = '  ' + %s + '  ';"
               "f.dispatchEvent(new Event('input')); f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); return true"
               % json.dumps(token))
        rows = wait_for(ctl, "const n = document.querySelectorAll('[data-test=\"session-row\"]').length; return n === 2 ? n : null")
        check("signed in by the pasted code, the frame lists the sessions from the stand-in", rows == 2, repr(rows))
        months = ctl.js("return [...document.querySelectorAll('[data-test=\"month-label\"]')].map(e => e.textContent)")
        check("the sessions are grouped by month", months == ["JUIN 2025", "AVRIL 2025"], repr(months))
        stored = ctl.js("return await window.__VANTEL2__.service('secret.get', {key: 'vantel2-token'})")
        check("the code is kept trimmed in the Secret Service", stored == token, repr(stored))
        check("the token never lands in local storage", ctl.js("return localStorage.getItem('vantel2-token')") is None)
        check("the key caps read Ctrl", "Ctrl" in (ctl.js("return document.querySelector('[data-test=\"topbar\"] .caps').textContent") or ""))

        log = call("GET", "/__test/requests")
        pre = [r for r in log if r["method"] == "OPTIONS" and r["path"] == "/api/sessions"]
        # The log keeps a bearer token only as its SHA-256.
        token_sha256 = hashlib.sha256(token.encode()).hexdigest()
        authed = [r for r in log if r["method"] == "GET" and r["path"] == "/api/sessions" and r["tokenSha256"] == token_sha256]
        check("the preflight comes from the application origin", bool(pre) and pre[0]["origin"] == "vantel2-app://localhost" and pre[0]["status"] == 204, repr(pre))
        check("the call carried the bearer token", bool(authed) and authed[0]["status"] == 200, repr(authed))
        artefacts = artefacts_dir()
        ctl.request(op="screenshot", path=os.path.join(artefacts, "interface-desktop.png"))

        # WebKit's own font metrics: the whole placeholder beside the key caps.
        fits = ctl.js("const f = document.querySelector('[data-test=\"search\"]'); const s = getComputedStyle(f);"
                      "const c = document.createElement('canvas').getContext('2d'); c.font = s.fontSize + ' ' + s.fontFamily;"
                      "const caps = document.querySelector('[data-test=\"topbar\"] .caps').getBoundingClientRect();"
                      "const r = f.getBoundingClientRect();"
                      "return {width: r.width, end: r.left + parseFloat(s.paddingLeft) + c.measureText(f.placeholder).width, caps: caps.left}")
        check("the whole search placeholder fits beside the key caps", bool(fits) and fits["width"] >= 240 and fits["end"] <= fits["caps"], repr(fits))
        # The watermark faces load from the interface's own files beside the page.
        ctl.js("document.querySelector('[data-test=\"settings\"]').click(); return true")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"settings-nav-watermark\"]')")
        ctl.js("document.querySelector('[data-test=\"settings-nav-watermark\"]').click(); return true")
        faces = wait_for(ctl, "await document.fonts.ready; const n = [...document.fonts].filter(f => f.family.replace(/\"/g, '').startsWith('WM ') "
                              "&& f.status === 'loaded').length; return n === 9 ? n : null")
        check("the nine watermark faces load in the desktop window", faces == 9, repr(faces))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "settings-desktop.png"))

        ctl.js("document.querySelector('[data-test=\"avatar\"]').click(); return true")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"sign-out\"]')")
        ctl.js("document.querySelector('[data-test=\"sign-out\"]').click(); return true")
        back = wait_for(ctl, "return !!document.querySelector('[data-test=\"auth-screen\"]')")
        time.sleep(0.3)
        gone = ctl.js("return await window.__VANTEL2__.service('secret.get', {key: 'vantel2-token'})")
        check("sign-out shows the sign-in screen and removes the token from the Secret Service", back is True and not gone, repr(gone))
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "desktop interface test", tools=("node",), files=(MAIN,))
