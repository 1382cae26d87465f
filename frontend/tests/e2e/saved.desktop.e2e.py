#!/usr/bin/env python3
"""What the window shows is what was saved (WebKitGTK under Xvfb, real keys
through XTest): " FERME" typed at the end of the site's hero title while the
save is pending ("Enregistrement…"), then Ctrl+Q: the window waits for the
save (a few seconds at most) and the stand-in holds the title. Before that,
in the same window: the protection dialog never leaves « or » alone at a
line's edge, a client's buttons show only under the pointer, and the site
editor's toolbar keeps its parts apart down to a narrow screen (boxes read
from the page, as in chromium).

usage: saved.desktop.e2e.py VANTEL2_EXECUTABLE   (a missing tool fails it, naming it; VANTEL2_ALLOW_SKIP=1 skips)"""
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../tests/e2e"))
from desktop_window import (MAIN, XInput, artefacts_dir, check, click, procs, report, run_private,  # noqa: E402
                            start_signed_in, start_standin, stop_all, tid, wait_for)

with open(os.path.join(HERE, "guillemets.js"), encoding="utf-8") as f:
    GUILLEMETS = f.read()
with open(os.path.join(HERE, "site-toolbar.js"), encoding="utf-8") as f:
    TOOLBAR = f.read()
SESSION = "Mariage Léa et Paul"


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-saved-e2e-")
    service = start_standin(tmp, procs)
    call = service.call
    seeded = call("POST", "/__test/seed", {
        "users": [{"email": "saved@example.test", "password": "pw-saved", "name": "Atelier Margot", "slug": "atelier"}],
        "sessions": [{"user": "saved@example.test", "name": SESSION, "shoot_date": "2025-06-14"}],
        "clients": [{"user": "saved@example.test", "name": "Inès Morel"}, {"user": "saved@example.test", "name": "Paul Roux"}],
    })
    token = seeded["users"][0]["token"]
    call("POST", "/__test/seed", {"sites": [{"user": "saved@example.test", "isPublished": True, "config": None}]})
    artefacts = artefacts_dir()

    def site_title():
        doc = call("GET", "/api/site", token=token).get("config") or {}
        pages = doc.get("pages") or [{}]
        return ((pages[0].get("blocks") or [{}])[0]).get("title")

    try:
        ctl, env = start_signed_in(exe, tmp, service, token)
        app = procs[-1]
        keys = XInput(env["DISPLAY"])

        # The protection dialog: « and » stay with the name.
        wait_for(ctl, f"return !!document.querySelector({tid('session-row')})")
        click(ctl, "session-row")
        wait_for(ctl, f"return !!document.querySelector({tid('library-protect')})")
        click(ctl, "library-protect")
        wait_for(ctl, f"return !!document.querySelector({tid('protection-intro')})")
        lines = ctl.js(GUILLEMETS)
        check("the protection dialog never leaves « or » alone at a line's edge",
              bool(lines) and lines["alone"] == [] and lines["wrapped"] == lines["tried"], json.dumps(lines))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "saved-protection-desktop.png"))
        ctl.js("document.querySelector('.vt-modal [aria-label=\"Fermer\"]').click(); return true")

        # The clients' buttons: only on the row under the pointer.
        click(ctl, "rail-clients")
        wait_for(ctl, f"return document.querySelectorAll({tid('client-row')}).length === 2")
        shown = ("return [...document.querySelectorAll('[data-test=\"client-row\"]')].map((r) => {"
                 " const b = r.querySelector('[data-test=\"client-edit\"]').getBoundingClientRect();"
                 " const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);"
                 " return !!hit && !!hit.closest('[data-test=\"client-edit\"]') })")
        win = ctl.request(op="window")
        keys.move(win["x"] + 120, win["y"] + 600)
        time.sleep(0.4)
        away = ctl.js(shown)
        row = ctl.js(f"const r = document.querySelector({tid('client-row')}).getBoundingClientRect(); return [r.left, r.top, r.height]")
        keys.move(win["x"] + row[0] + 40, win["y"] + row[1] + row[2] / 2)
        time.sleep(0.4)
        over = ctl.js(shown)
        check("a client's buttons are hidden while the pointer is elsewhere in the window", away == [False, False], repr(away))
        check("…and shown on the row under the pointer only", over == [True, False], repr(over))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "saved-clients-hover-desktop.png"))

        # The site editor's toolbar, the screen made narrower step by step.
        click(ctl, "rail-site")
        wait_for(ctl, f"return !!document.querySelector({tid('view-site')}) && !!document.querySelector({tid('hero-title')})")
        wait_for(ctl, f"return !document.querySelector({tid('save-state')})", deadline=10)
        bad = []
        for width in (1024, 924, 744, 654, 524, 444):
            ctl.js(f"document.querySelector({tid('site-view')}).style.width = '{width}px'; return true")
            time.sleep(0.2)
            got = ctl.js(TOOLBAR)
            if not got or got["bad"]:
                bad.append(got)
            if width == 654:
                ctl.request(op="screenshot", path=os.path.join(artefacts, "saved-site-toolbar-desktop-654.png"))
        ctl.js(f"document.querySelector({tid('site-view')}).style.width = ''; return true")
        check("the site toolbar: no part over another, none outside, from 1024 down to 444 px of screen", bad == [], json.dumps(bad))

        # " FERME" typed, Ctrl+Q at once: the window waits for the save.
        end = time.time() + 10
        while site_title() != "Atelier Margot" and time.time() < end:
            time.sleep(0.2)
        before = site_title()
        title = f"document.querySelector({tid('hero-title')})"
        box = ctl.js(f"const r = {title}.getBoundingClientRect(); return [r.right, r.top, r.height]")
        keys.click(win["x"] + box[0] - 3, win["y"] + box[1] + box[2] / 2)
        keys.key("End")
        keys.type(" FERME")
        pending = ctl.js(f"return [{title}.textContent, document.querySelector({tid('save-state')})?.textContent ?? '']")
        held = site_title()
        check("typed: the title reads FERME and the save is pending", bool(pending) and pending[0].endswith(" FERME") and
              "Enregistrement" in pending[1] and held == before, repr((pending, held)))
        started = time.time()
        keys.key("Control+q")
        try:
            status = app.wait(timeout=10)
        except Exception:
            status = None
        took = time.time() - started
        check("Ctrl+Q ends the application once the save is done, within a few seconds", status == 0 and took < 6, f"{status} after {took:.1f} s")
        check("the service holds the title typed last", site_title() == "Atelier Margot FERME", repr(site_title()))
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "saved-state desktop test", tools=("node",), files=(MAIN,), libraries=(("Xtst", "libxtst6"),))
