#!/usr/bin/env python3
"""Overlays own the keyboard in the desktop window (WebKitGTK): the table of
overlays.json, as the chromium test runs it, with real presses and keys
(XTest) under Xvfb against the stand-in (its managed storage an s3rver
holding the photos' variants). Each case opens its overlay from a control
behind it; the keys change nothing behind it and send no request, twelve
Tabs stay inside, and each Escape closes the top overlay only, the focus
going back to the control that opened it.

usage: overlays.desktop.e2e.py VANTEL2_EXECUTABLE   (a missing tool fails it, naming it; VANTEL2_ALLOW_SKIP=1 skips)"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../tests/e2e"))
from desktop_window import (MAIN, S3RVER, XInput, artefacts_dir, check, procs, report, run_private,  # noqa: E402
                            start_managed_storage, start_signed_in, stop_all, wait_for)

with open(os.path.join(HERE, "overlays.json"), encoding="utf-8") as f:
    TABLE = json.load(f)
with open(os.path.join(HERE, "overlay-probe.js"), encoding="utf-8") as f:
    PROBE = f.read()
BUCKET = "overlays-desktop"


def photo_id(n):
    return f"0c0c0000-0000-4000-8000-{n:012d}"


def fill(s):
    return re.sub(r"\{p(\d+)\}", lambda m: photo_id(int(m.group(1))), s) if isinstance(s, str) else s


class Page:
    """The window's page as the test drives it: the shared probe, real
    presses at an element's place and real keys."""

    def __init__(self, ctl, keys, offset):
        self.ctl, self.keys, self.offset = ctl, keys, offset

    def probe(self, op, sel=None, text=None):
        return self.ctl.js("const ARGS = %s;\n%s" % (json.dumps([op, fill(sel), text]), PROBE))

    def until(self, what, test, deadline=8):
        end = time.time() + deadline
        while True:
            if test():
                return True
            if time.time() > end:
                raise RuntimeError(f"waited in vain for {what}")
            time.sleep(0.05)

    def press(self, sel, text=None, button=1):
        self.until(f"{sel} on the page", lambda: self.probe("present", sel, text))
        x, y, w, h = self.probe("rect", sel, text)
        self.keys.click(self.offset[0] + x, self.offset[1] + y, button)
        time.sleep(0.15)

    def step(self, s):
        if "click" in s:
            self.press(s["click"])
        elif "clickText" in s:
            self.press(*s["clickText"])
        elif "right" in s:
            self.press(*s["right"], button=3)
        elif "key" in s:
            self.keys.key(s["key"])
        elif "type" in s:
            self.keys.type(s["type"])
        elif "wait" in s:
            self.until(s["wait"], lambda: self.probe("present", s["wait"]))
        elif "gone" in s:
            self.until(f"{s['gone']} gone", lambda: not self.probe("present", s["gone"]))
        elif "text" in s:
            sel, words = s["text"]
            self.until(f"{words} in {sel}", lambda: words in (self.probe("text", sel) or ""))
        else:
            raise RuntimeError(f"unknown step {s}")
        time.sleep(0.1)


def picture(out):
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=360x240", "-frames:v", "1", "-q:v", "5", "-y", out],
                   check=True)


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-overlays-e2e-")
    endpoint, s3, service = start_managed_storage(tmp, BUCKET, procs)
    call = service.call
    account = TABLE["account"]
    user = account["user"]
    seeded = call("POST", "/__test/seed", {
        "users": [user], "sessions": [dict(s, user=user["email"]) for s in account["sessions"]],
        "siteMessages": [dict(account["message"], user=user["email"])],
    })
    token, user_id = seeded["users"][0]["token"], seeded["users"][0]["id"]
    photos = [{"id": photo_id(i + 1), "session_id": seeded["sessions"][0], "original_filename": f"IMG_000{i + 1}.JPG", "format": "jpg",
               "width": 3000, "height": 2000, "sync_state": "synced", "position": i} for i in range(account["photos"])]
    photos.append({"id": photo_id(9), "session_id": seeded["sessions"][1], "original_filename": "MARIAGE.JPG", "format": "jpg",
                   "width": 2000, "height": 3000})
    call("POST", "/__test/seed", {"photos": photos})
    image = os.path.join(tmp, "p.jpg")
    picture(image)
    for p in photos:
        for name in ("thumb.jpg", "preview.jpg", "web.jpg"):
            s3.api("put-object", "--bucket", BUCKET, "--key", f"{user_id}/{p['id']}/v1/{name}", "--body", image)

    def api_calls():
        return [r for r in call("GET", "/__test/requests") if r["path"].startswith("/api/") and r["method"] != "OPTIONS"]

    artefacts = artefacts_dir()
    try:
        ctl, env = start_signed_in(exe, tmp, service, token)
        wait_for(ctl, "return !!document.querySelector('[data-test=\"session-row\"]')")
        keys = XInput(env["DISPLAY"])
        page = Page(ctl, keys, keys.page_offset(ctl, 700, 500))
        for n, c in enumerate(TABLE["cases"], 1):
            name = c["name"]
            try:
                for s in c.get("before", []):
                    page.step(s)
                for s in c["open"]:
                    page.step(s)
                try:
                    page.until("the focus on opening", lambda: page.probe("focused", c["focus"]), 3)
                except RuntimeError:
                    pass
                check(f"{name}: opening puts the focus on {c['focus']}", page.probe("focused", c["focus"]) is True, page.probe("active"))
                wait_for(ctl, "return [...document.images].every((i) => i.complete)", deadline=10)
                time.sleep(0.3)
                page.probe("mark", c["overlay"])
                before = len(api_calls())
                pressed = c.get("keys", TABLE["keys"])
                for k in pressed:
                    keys.key(k)
                    time.sleep(0.05)
                time.sleep(1.2)
                changed = page.probe("diff", c["overlay"])
                sent = [f"{r['method']} {r['path']}" for r in api_calls()[before:]]
                check(f"{name}: {', '.join(pressed)} change nothing behind it", changed == [], json.dumps(changed, ensure_ascii=False))
                check(f"{name}: …and send no request", sent == [], json.dumps(sent))
                check(f"{name}: …and the focus stays inside", page.probe("inside", c["overlay"]) is True, page.probe("active"))
                for s in c.get("after", []):
                    page.step(s)
                tabs, inside = [], True
                for i in range(12):
                    keys.key("Shift+Tab" if i % 4 == 3 else "Tab")
                    time.sleep(0.05)
                    tabs.append(page.probe("active"))
                    inside = inside and page.probe("inside", c["overlay"]) is True
                check(f"{name}: twelve Tabs stay inside", inside, json.dumps(tabs, ensure_ascii=False))
                ctl.request(op="screenshot", path=os.path.join(artefacts, f"overlays-desktop-{n}.png"))
                for i, s in enumerate(c["close"], 1):
                    keys.key(s["key"])
                    for what, test in ((s.get("gone"), lambda: not page.probe("present", s["gone"])),
                                       (s["focus"], lambda: page.probe("focused", s["focus"]))):
                        if what:
                            try:
                                page.until(what, test, 3)
                            except RuntimeError:
                                pass
                    ok = (not s.get("gone") or not page.probe("present", s["gone"])) and \
                         (not s.get("still") or page.probe("present", s["still"])) and page.probe("focused", s["focus"]) is True
                    check(f"{name}: Escape {i} closes {'the top overlay only' if s.get('gone') else 'nothing more'}, the focus on {s['focus']}",
                          ok, page.probe("active"))
            except RuntimeError as e:
                check(name, False, str(e))
                ctl.request(op="screenshot", path=os.path.join(artefacts, f"overlays-desktop-{n}-failed.png"))
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "overlays in the desktop window", tools=("node", "aws", "ffmpeg"), files=(MAIN, S3RVER),
                libraries=(("Xtst", "libxtst6"),), timeout=240)
