#!/usr/bin/env python3
"""The delivery page in the desktop window (WebKitGTK) under Xvfb: the
section's cells show the thumbnails of the local library through
vantel2-file: addresses, and the XTest pointer drags the third item onto
the left half of the first; the order changes on screen and one request
sends it, which the stand-in keeps. Drives build/vantel2 through its test
control channel with a private D-Bus session and an unlocked keyring,
against the stand-in over HTTPS.

usage: delivery.desktop.e2e.py VANTEL2_EXECUTABLE   (fails when a tool is missing)"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from desktop_window import (MAIN, XPointer, artefacts_dir, check, procs, report, run_private,  # noqa: E402
                            start_signed_in, start_standin, stop_all, wait_for)

IDS = ["5d0c8e2a-1b7f-4a3e-9c61-0000000000a1", "5d0c8e2a-1b7f-4a3e-9c61-0000000000b2", "5d0c8e2a-1b7f-4a3e-9c61-0000000000c3"]
CELLS = "[...document.querySelectorAll('[data-test=\"section-cell\"]')]"


def thumbnails(library):
    """A small JPEG thumbnail of its own colour in each item's folder of the local library."""
    for media_id, colour in zip(IDS, ("0xc98b86", "0x8a6d3b", "0x2563eb")):
        folder = os.path.join(library, media_id)
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f"color=c={colour}:s=300x200", "-frames:v", "1",
                        os.path.join(folder, "thumb.jpg")], check=True)


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-delivery-e2e-")
    service = start_standin(tmp, procs)
    call = service.call
    email = "livraison@example.test"
    seeded = call("POST", "/__test/seed", {
        "users": [{"email": email, "password": "pw-livraison", "name": "Atelier", "slug": "atelier"}],
        "sessions": [{"user": email, "name": "Mariage", "shoot_date": "2025-06-14"}],
    })
    token, session = seeded["users"][0]["token"], seeded["sessions"][0]
    media = call("POST", "/__test/seed", {
        "photos": [{"id": i, "session_id": session, "original_filename": f"IMG_{n}.JPG", "position": n} for n, i in enumerate(IDS)],
        "deliveries": [{"user": email, "name": "Galerie du mariage", "session_id": session, "slug": "galerie"}],
    })
    delivery = media["deliveries"][0]
    section = call("POST", "/__test/seed", {"sections": [{"delivery_id": delivery, "name": "Cérémonie", "photo_ids": IDS}]})["sections"][0]

    # The application's home is tmp/home (see app_env).
    thumbnails(os.path.join(tmp, "home", "Pictures", "VantelLibrary"))
    artefacts = artefacts_dir()
    try:
        ctl, env = start_signed_in(exe, tmp, service, token)
        check("signed in", wait_for(ctl, "return !!document.querySelector('[data-test=\"rail-deliveries\"]')") is True)
        ctl.js("document.querySelector('[data-test=\"rail-deliveries\"]').click(); return true")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"delivery-card\"]')")
        ctl.js("document.querySelector('[data-test=\"delivery-card\"]').click(); return true")
        shown = wait_for(ctl, f"const c = {CELLS}; return c.length === 3 && c.every((e) => e.querySelector('img')?.complete &&"
                              " e.querySelector('img').naturalWidth > 0) ? c.map((e) => e.querySelector('img').getAttribute('src')) : null")
        check("every cell shows its local thumbnail through a vantel2-file: address",
              bool(shown) and all(s.startswith("vantel2-file:") and i in s for s, i in zip(shown, IDS)),
              repr(shown or ctl.js(f"return {CELLS}.map((e) => e.innerHTML)")))

        call("DELETE", "/__test/requests")
        pointer = XPointer(env["DISPLAY"])
        dx, dy = pointer.page_offset(ctl, 700, 500)
        boxes = ctl.js(f"return {CELLS}.map((e) => {{ const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; }})")
        sx, sy = dx + boxes[2][0] + boxes[2][2] / 2, dy + boxes[2][1] + boxes[2][3] / 2
        tx, ty = dx + boxes[0][0] + boxes[0][2] * 0.25, dy + boxes[0][1] + boxes[0][3] / 2
        pointer.press_and_move((sx, sy), (tx, ty), 24)
        bar = ctl.js("return [document.querySelector('[data-test=\"insert-bar\"]')?.dataset.side ?? null,"
                     " !document.body.dispatchEvent(new Event('selectstart', {bubbles: true, cancelable: true}))]")
        ctl.request(op="screenshot", path=os.path.join(artefacts, "delivery-drag-desktop.png"))
        pointer.button(False)
        dropped = time.time()
        order = wait_for(ctl, f"const o = {CELLS}.map((e) => e.dataset.pid); return o[0] === {json.dumps(IDS[2])} ? o : null", deadline=5)
        check("during the drag the bar stood before the first cell and text selection was refused", bar == ["before", True], repr(bar))
        check("the third item dropped on the left half of the first goes first", order == [IDS[2], IDS[0], IDS[1]],
              repr(ctl.js(f"return {CELLS}.map((e) => e.dataset.pid)")))
        sent = []
        while time.time() - dropped < 5 and not sent:
            sent = [r for r in call("GET", "/__test/requests") if r["method"] == "PUT"]
            time.sleep(0.1)
        time.sleep(0.3)
        sent = [r for r in call("GET", "/__test/requests") if r["method"] not in ("GET", "OPTIONS")]
        check("one request sends the whole new order", len(sent) == 1 and sent[0]["path"] == f"/api/sections/{section}/photos/order"
              and json.loads(sent[0]["body"])["photoIds"] == [IDS[2], IDS[0], IDS[1]], repr(sent))
        kept = call("GET", f"/api/deliveries/{delivery}", token=token)["sections"][0]["photo_ids"]
        check("the stand-in keeps it", kept == [IDS[2], IDS[0], IDS[1]], repr(kept))
        check("text selection is back", ctl.js("return document.body.dispatchEvent(new Event('selectstart', {bubbles: true, cancelable: true}))") is True)
        ctl.request(op="screenshot", path=os.path.join(artefacts, "delivery-desktop.png"))
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "the delivery page in the desktop window", tools=("node", "ffmpeg"), files=(MAIN,),
                libraries=(("Xtst", "libxtst6"),))
