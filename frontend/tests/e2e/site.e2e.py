#!/usr/bin/env python3
"""The site's page tree in the desktop window: the XTest pointer drags the
first page onto the lower half of the third row, the order changes and is
saved, and nothing of the window's file drag and drop starts (no host drag
events, no drop overlay, no import). The host's GTK drag handlers leave
drags that start inside the page to the page. Drives build/vantel2 through
its test control channel under Xvfb with a private D-Bus session and an
unlocked keyring, against the stand-in over HTTPS.

usage: site.e2e.py VANTEL2_EXECUTABLE   (skips when a tool is missing)"""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "../../.."))
MAIN = os.path.join(ROOT, "webservice/dist/main.js")
sys.path.insert(0, os.path.join(ROOT, "tests/e2e"))
from desktop_window import XPointer  # noqa: E402
found = importlib.util.spec_from_file_location("desktop_e2e", os.path.join(HERE, "desktop.e2e.py"))
desk = importlib.util.module_from_spec(found)
found.loader.exec_module(desk)
check, wait_for, procs = desk.check, desk.wait_for, desk.procs

TITLES = "return [...document.querySelectorAll('[data-test=\"tree-title\"]')].map((e) => e.textContent)"


def sign_in(ctl, token):
    wait_for(ctl, "return !!document.querySelector('[data-test=\"code\"]')")
    ctl.js("const f = document.querySelector('[data-test=\"code\"]'); f.value = %s; f.dispatchEvent(new Event('input'));"
           "f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); return true" % json.dumps(token))


def start_standin(tmp):
    """The stand-in in test mode on a free port, data in tmp; answers (base URL, CA file, its JSON call)."""
    standin = subprocess.Popen(["node", MAIN, "--port", "0", "--data", os.path.join(tmp, "data"), "--test"], stdout=subprocess.PIPE)
    procs.append(standin)
    info = json.loads(standin.stdout.readline())
    return info["baseUrl"], info["caFile"], desk.Service(info["baseUrl"], info["caFile"]).call


def open_site_view(exe, tmp, base, ca, token):
    """Starts the application against the stand-in, signs in with `token` and shows the view site; answers (control, env)."""
    env = desk.app_env(tmp, VANTEL2_API_BASE=base, VANTEL2_CA_FILE=ca)
    desk.start_app(exe, env, procs)
    ctl = desk.Control(env["VANTEL2_TEST_CONTROL"])
    sign_in(ctl, token)
    wait_for(ctl, "return !!document.querySelector('[data-test=\"rail-site\"]')")
    ctl.js("document.querySelector('[data-test=\"rail-site\"]').click(); return true")
    return ctl, env


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-site-e2e-")
    base, ca, call = start_standin(tmp)
    seeded = call("POST", "/__test/seed", {
        "users": [{"email": "site@example.test", "password": "pw-site", "name": "Atelier Margot"}],
        "sessions": [{"user": "site@example.test", "name": "Mariage", "shoot_date": "2025-06-14"}],
    })
    token = seeded["users"][0]["token"]

    artefacts = os.path.join(ROOT, "build/test-artefacts")
    os.makedirs(artefacts, exist_ok=True)
    try:
        ctl, env = open_site_view(exe, tmp, base, ca, token)
        shown = wait_for(ctl, "return document.querySelectorAll('[data-test=\"tree-page\"]').length === 4")
        check("the site view shows the starter's four pages", shown is True)
        check("in the order of the starter", ctl.js(TITLES) == ["Accueil", "À propos", "Galeries clients", "Contact"], repr(ctl.js(TITLES)))
        time.sleep(1.0)
        call("DELETE", "/__test/requests")
        ctl.js("""window.__hostDrags = [];
            for (const e of ['host:drag-enter', 'host:drag-over', 'host:drag-leave', 'host:drag-drop'])
              window.__VANTEL2__.listen(e, () => window.__hostDrags.push(e));
            window.__overlaySeen = false;
            new MutationObserver(() => { if (document.querySelector('[data-test="drop-overlay"]')) window.__overlaySeen = true; })
              .observe(document.body, {childList: true, subtree: true});
            window.__moves = [];
            document.addEventListener('mousemove', (e) => window.__moves.push([e.clientX, e.clientY]));
            return true""")

        pointer = XPointer(env["DISPLAY"])
        win = ctl.request(op="window")
        # Where the page lies on the screen: move once and read the page's coordinates back.
        px, py = win["x"] + 600, win["y"] + 400
        pointer.move(px, py)
        time.sleep(0.3)
        moves = ctl.js("return window.__moves.slice(-1)")
        dx, dy = (px - moves[0][0], py - moves[0][1]) if moves else (win["x"], win["y"])
        rows = ctl.js("return [...document.querySelectorAll('[data-test=\"tree-page\"]')].map((r) => { const b = r.getBoundingClientRect();"
                      " return [b.left, b.top, b.width, b.height]; })")
        sx, sy = dx + rows[0][0] + rows[0][2] / 2, dy + rows[0][1] + rows[0][3] / 2
        tx, ty = dx + rows[2][0] + rows[2][2] / 2, dy + rows[2][1] + rows[2][3] * 0.75
        pointer.move(sx, sy)
        time.sleep(0.2)
        pointer.button(True)
        time.sleep(0.2)
        for i in range(1, 21):
            pointer.move(sx + (tx - sx) * i / 20, sy + (ty - sy) * i / 20)
            time.sleep(0.04)
        time.sleep(0.2)
        pointer.button(False)
        dropped = time.time()

        order = wait_for(ctl, "const t = %s; return t[2] === 'Accueil' ? t : null" % TITLES.replace("return ", ""), deadline=5)
        check("the first page dropped on the lower half of the third goes there",
              order == ["À propos", "Galeries clients", "Accueil", "Contact"], repr(ctl.js(TITLES)))
        saved = None
        while time.time() - dropped < 5 and not saved:
            saved = [r for r in call("GET", "/__test/requests") if r["method"] == "PUT" and r["path"] == "/api/site"]
            time.sleep(0.1)
        titles = [p["title"] for p in json.loads(saved[-1]["body"])["config"]["pages"]] if saved else None
        check("one save holds the new order", bool(saved) and len(saved) == 1 and titles == order, repr(titles))
        check("the window's file drag and drop stays out of it",
              ctl.js("return [window.__hostDrags, window.__overlaySeen, !!document.querySelector('[data-test=\"import-banner\"]')]")
              == [[], False, False], repr(ctl.js("return [window.__hostDrags, window.__overlaySeen]")))
        started = [r for r in call("GET", "/__test/requests")
                   if (r["method"], r["path"]) in (("POST", "/api/sessions"), ("POST", "/api/photos/register"))]
        check("no import started", started == [], repr(started))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "site-tree-desktop.png"))
    finally:
        desk.stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{desk.passes} passed, {desk.failures} failed")
    return 1 if desk.failures else 0


if __name__ == "__main__":
    desk.run_private(__file__, main, "site tree desktop test", tools=("node",), files=(MAIN,))
