#!/usr/bin/env python3
"""The site's page tree in the desktop window: the XTest pointer drags the
first page onto the lower half of the third row, the order changes and is
saved, and nothing of the window's file drag and drop starts (no host drag
events, no drop overlay, no import). The host's GTK drag handlers leave
drags that start inside the page to the page. Drives build/vantel2 through
its test control channel under Xvfb with a private D-Bus session and an
unlocked keyring, against the stand-in over HTTPS.

usage: site.e2e.py VANTEL2_EXECUTABLE   (skips when a tool is missing)"""
import json
import os
import shutil
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from desktop_window import (MAIN, XPointer, artefacts_dir, check, procs, report, run_private, start_signed_in,  # noqa: E402
                            start_standin, stop_all, wait_for)

TITLES = "return [...document.querySelectorAll('[data-test=\"tree-title\"]')].map((e) => e.textContent)"


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-site-e2e-")
    service = start_standin(tmp, procs)
    call = service.call
    seeded = call("POST", "/__test/seed", {
        "users": [{"email": "site@example.test", "password": "pw-site", "name": "Atelier Margot"}],
        "sessions": [{"user": "site@example.test", "name": "Mariage", "shoot_date": "2025-06-14"}],
    })
    token = seeded["users"][0]["token"]

    artefacts = artefacts_dir()
    try:
        ctl, env = start_signed_in(exe, tmp, service, token, rail="site")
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
            return true""")

        pointer = XPointer(env["DISPLAY"])
        dx, dy = pointer.page_offset(ctl, 600, 400)
        rows = ctl.js("return [...document.querySelectorAll('[data-test=\"tree-page\"]')].map((r) => { const b = r.getBoundingClientRect();"
                      " return [b.left, b.top, b.width, b.height]; })")
        sx, sy = dx + rows[0][0] + rows[0][2] / 2, dy + rows[0][1] + rows[0][3] / 2
        tx, ty = dx + rows[2][0] + rows[2][2] / 2, dy + rows[2][1] + rows[2][3] * 0.75
        pointer.press_and_move((sx, sy), (tx, ty), 20)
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
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "site tree desktop test", tools=("node",), files=(MAIN,))
