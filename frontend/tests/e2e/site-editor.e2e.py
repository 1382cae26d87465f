#!/usr/bin/env python3
"""The site editor in the desktop window (WebKitGTK under Xvfb): the page
frame follows the device width as in chromium (the split block side by side
on desktop and tablet, stacked image first on mobile, also with the image on
the right; the hero title's container-width size; the gallery's columns),
and the six heading faces load from the embedded font files (each face
load()ed and found `loaded` in document.fonts). Drives build/vantel2 through
its test control channel, against the stand-in over HTTPS.

usage: site-editor.e2e.py VANTEL2_EXECUTABLE   (skips when a tool is missing)"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../tests/e2e"))
from desktop_window import (MAIN, artefacts_dir, check, procs, report, run_private, start_signed_in, start_standin,  # noqa: E402
                            stop_all, wait_for)

with open(os.path.join(HERE, "site-layout.js"), encoding="utf-8") as f:
    LAYOUT = f.read()
with open(os.path.join(HERE, "site-layout.json"), encoding="utf-8") as f:
    EXPECTED = json.load(f)
FAMILIES = ["Playfair Display", "Cormorant Garamond", "Lora", "Inter", "Montserrat", "Poppins"]


def layout_document(refs):
    """The layout page of the browser test (tests/e2e/site-docs.mjs), made by the same code."""
    script = ("import { layoutDocument } from %s; process.stdout.write(JSON.stringify(layoutDocument(%s)))"
              % (json.dumps("file://" + os.path.join(HERE, "site-docs.mjs")), json.dumps(refs)))
    return json.loads(subprocess.run(["node", "--input-type=module", "-e", script], check=True, capture_output=True, text=True).stdout)


def device_checks(ctl, side):
    for device in ("desktop", "tablet", "mobile"):
        ctl.js("document.querySelector('[data-test=\"device-%s\"]').click(); return true" % device)
        wait_for(ctl, "return document.querySelector('[data-test=\"site-frame\"]')?.dataset.device === %s" % json.dumps(device))
        time.sleep(0.4)
        got = ctl.js(LAYOUT)
        want = EXPECTED[device][side]
        ok = (got is not None and got["split"] == want["split"] and abs(got["titlePx"] - want["titlePx"]) <= 1
              and got["columns"] == want["columns"] and abs(got["scale"] - got["zoom"]) < 0.01)
        check("%s, image %s: %s, title %s px, %s columns (zoom %.3f)" % (device, side, want["split"], want["titlePx"], want["columns"],
                                                                         (got or {}).get("zoom", 0)), ok, json.dumps(got))


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-site-editor-e2e-")
    service = start_standin(tmp, procs)
    call = service.call
    seeded = call("POST", "/__test/seed", {
        "users": [{"email": "layout@example.test", "password": "pw-layout", "name": "Studio"}],
        "sessions": [{"user": "layout@example.test", "name": "Mise en page", "shoot_date": "2025-01-10"}],
    })
    token, session = seeded["users"][0]["token"], seeded["sessions"][0]
    photos = call("POST", "/__test/seed", {"photos": [{"session_id": session, "position": i} for i in range(6)]})["photos"]
    call("POST", "/__test/seed", {"sites": [{"user": "layout@example.test",
                                             "config": layout_document([{"photoId": p, "sessionId": session} for p in photos])}]})

    artefacts = artefacts_dir()
    try:
        ctl, _ = start_signed_in(exe, tmp, service, token, rail="site")
        shown = wait_for(ctl, "return document.querySelectorAll('[data-test=\"gallery-cell\"]').length === 6")
        check("the site view shows the seeded page", shown is True)

        device_checks(ctl, "left")
        ctl.request(op="screenshot", path=os.path.join(artefacts, "site-editor-desktop-mobile.png"))
        # The image to the right, through the panel.
        ctl.js("document.querySelector('[data-test=\"device-tablet\"]').click();"
               "[...document.querySelectorAll('[data-test=\"tree-block\"]')].find((b) => b.textContent.trim() === 'Photo + texte').click(); return true")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"split-side\"] [data-value=\"right\"]')")
        ctl.js("document.querySelector('[data-test=\"split-side\"] [data-value=\"right\"]').click(); return true")
        check("the panel puts the image to the right", wait_for(ctl, "return !!document.querySelector('[data-test=\"block-split\"].right')") is True)
        device_checks(ctl, "right")
        ctl.js("document.querySelector('[data-test=\"device-tablet\"]').click(); return true")
        time.sleep(0.4)
        ctl.request(op="screenshot", path=os.path.join(artefacts, "site-editor-desktop-tablet.png"))

        faces = ctl.js("""const families = %s;
            const faces = [...document.fonts].filter((f) => families.includes(f.family.replace(/^["']|["']$/g, '')));
            await Promise.all(faces.map((f) => f.load().catch(() => null)));
            return faces.map((f) => [f.family.replace(/^["']|["']$/g, ''), f.weight, f.status]);""" % json.dumps(FAMILIES))
        loaded = sorted({name for name, _, status in faces if status == "loaded"})
        check("the six heading faces load from the embedded fonts", loaded == sorted(FAMILIES) and all(s == "loaded" for _, _, s in faces),
              json.dumps(faces))
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "site editor desktop test", tools=("node",), files=(MAIN,))
