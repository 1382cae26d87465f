#!/usr/bin/env python3
"""The import end to end in the desktop window: sign in to the stand-in, add
a destination on a local S3 server (s3rver) through the destination dialogs,
pick a JPEG, a PNG and a HEIC file (VANTEL2_TEST_PICK) into a session, and
check the records on the stand-in, the variants in the library, every object
on the S3 server (read with `aws s3api`), the banner reaching done and the
grid showing the local thumbnails with marks going from pending to saved (and
the stand-in's signed thumbnail once an item's thumb.jpg is gone); then the
same with a wrong access key shows the upload-failure warning, marks the
session and its items as not saved. Drives build/vantel2 through its test control channel under
Xvfb with a private D-Bus session and an unlocked keyring.

usage: import.e2e.py VANTEL2_EXECUTABLE   (a missing tool fails it, naming it; VANTEL2_ALLOW_SKIP=1 skips)"""
import json
import os
import shutil
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from desktop_window import (MAIN, S3RVER, artefacts_dir, check, click, make_files, procs, report,  # noqa: E402
                            run_private, set_field, start_managed_storage, start_signed_in, stop_all, wait_for)

BUCKET = "e2e-import"


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-import-e2e-")
    home = os.path.join(tmp, "home")
    # The stand-in's managed storage is the destination's bucket, so its
    # signed addresses serve what the import uploaded there.
    s3_endpoint, s3, service = start_managed_storage(tmp, BUCKET, procs)
    base, call = service.base, service.call

    seeded = call("POST", "/__test/seed", {
        "users": [{"email": "imp@example.test", "password": "pw-import", "name": "Im Port"}],
        "sessions": [{"user": "imp@example.test", "name": "Shoot A", "shoot_date": "2025-06-14"},
                     {"user": "imp@example.test", "name": "Shoot B", "shoot_date": "2025-05-01"}],
    })
    token = seeded["users"][0]["token"]
    user_id = seeded["users"][0]["id"]
    files = make_files(os.path.join(tmp, "shoot"))

    library = os.path.join(home, "Pictures/VantelLibrary")
    artefacts = artefacts_dir()
    try:
        ctl, _ = start_signed_in(exe, tmp, service, token, VANTEL2_TEST_PICK=json.dumps(files))
        rows = wait_for(ctl, "return document.querySelectorAll('[data-test=\"session-row\"]').length === 2")
        check("signed in, the two sessions listed", rows is True)

        # No destination yet: the storage footer opens the settings, where the choice, then the form, add one.
        wait_for(ctl, "return document.querySelector('[data-test=\"storage-footer\"]').textContent.includes('Configurer')")
        click(ctl, "storage-footer")
        check("the storage footer opens the settings and no dialog",
              wait_for(ctl, "return !!document.querySelector('[data-test=\"settings-nav-storage\"]') && !document.querySelector('.vt-modal')") is True)
        click(ctl, "settings-nav-storage")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"storage-empty-add\"]')")
        click(ctl, "storage-empty-add")
        check("the settings' add button opens the choice dialog", wait_for(ctl, "return !!document.querySelector('[data-test=\"choice-external\"]')") is True)
        click(ctl, "choice-external")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"dest-name\"]')")
        for field, value in (("dest-name", "S3 local"), ("dest-endpoint", s3_endpoint), ("dest-bucket", BUCKET),
                             ("dest-access", "S3RVER"), ("dest-secret", "S3RVER")):
            set_field(ctl, field, value)
        time.sleep(0.2)
        click(ctl, "dest-test")
        tested = wait_for(ctl, "const r = document.querySelector('[data-test=\"dest-test-result\"]'); return r && r.textContent.trim()")
        check("the connection test in the form succeeds", bool(tested) and tested.startswith("Connecté — 0 fichier(s)"), repr(tested))
        click(ctl, "dest-save")
        footer = wait_for(ctl, "const t = document.querySelector('[data-test=\"storage-footer\"]').textContent.trim(); "
                               "return t.includes('connecté') ? t : null")
        check("the destination is saved and its start-up test connects", footer == "1 emplacement connecté", repr(footer))
        dests = call("GET", "/api/s3-destinations", token=token)
        check("the stand-in holds the destination", len(dests) == 1 and dests[0]["bucket"] == BUCKET, repr(dests))

        def run_import(session_index):
            ctl.js("document.querySelectorAll('[data-test=\"session-row\"]')[%d].click(); return true" % session_index)
            wait_for(ctl, "return !!document.querySelector('[data-test=\"library-import\"]')")
            before = set(os.listdir(library)) if os.path.isdir(library) else set()
            # Remembers every backup state a cell shows while the import runs.
            ctl.js("window.__states = new Set(); const seen = () => document.querySelectorAll('[data-test=\"backup-dot\"]')"
                   ".forEach((d) => window.__states.add(d.dataset.state)); window.__watch?.disconnect();"
                   "window.__watch = new MutationObserver(seen); window.__watch.observe(document.body, "
                   "{subtree: true, childList: true, attributes: true, attributeFilter: ['data-state']}); return true")
            click(ctl, "library-import")
            phase = wait_for(ctl, "const b = document.querySelector('[data-test=\"import-banner\"]'); "
                                  "const p = b && b.dataset.phase; return p === 'done' || p === 'error' ? p : null", deadline=40)
            made = sorted(set(os.listdir(library)) - before) if os.path.isdir(library) else []
            return phase, made

        phase, made = run_import(0)
        label = ctl.js("return document.querySelector('[data-test=\"import-label\"]').textContent")
        check("the banner reaches done", phase == "done" and label == "3 fichiers importés", f"{phase} {label!r}")
        copies = ctl.js("const c = document.querySelector('[data-test=\"import-copies\"]'); return c && c.textContent.replace(/\\s+/g, ' ').trim()")
        check("the banner counts one copy", copies == "Sauvegardées sur 1 emplacement cloud (×1 copie)", repr(copies))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "import-done.png"))
        sid = seeded["sessions"][0]
        session = call("GET", f"/api/sessions/{sid}", token=token)
        check("three items registered on the stand-in", session["photo_count"] == 3, repr(session))
        count = wait_for(ctl, "const c = document.querySelector('[data-test=\"library-count\"]'); return c && c.textContent")
        check("the frame shows the session's item count", count == "3 photos", repr(count))
        check("three item folders in the library", len(made) == 3, repr(made))
        expected = {}
        for uuid in made:
            names = sorted(os.listdir(os.path.join(library, uuid)))
            expected[uuid] = [n for n in names if not n.endswith(".tmp")]
        heic = [u for u, n in expected.items() if "original.heic" in n]
        png = [u for u, n in expected.items() if "original.png" in n]
        jpg = [u for u, n in expected.items() if "original.jpg" in n]
        ok_variants = all({"thumb.jpg", "preview.jpg", "web.jpg"} <= set(n) for n in expected.values())
        check("variants on disk for each item, a JPEG copy for the PNG and the HEIC", ok_variants and len(jpg) == 1 and
              len(png) == 1 and len(heic) == 1 and "original_jpg.jpg" in expected[png[0]], repr(expected))
        keys = sorted(s3.objects(user_id + "/"))
        want = sorted(f"{user_id}/{u}/v1/{n}" for u, names in expected.items() for n in names)
        check("every object is on the S3 server under the account prefix", keys == want and len(keys) >= 12,
              f"\n  got  {keys}\n  want {want}")
        sizes_ok = True
        for u, names in expected.items():
            for n in names:
                head = s3.api("head-object", "--bucket", BUCKET, "--key", f"{user_id}/{u}/v1/{n}")
                sizes_ok &= isinstance(head, dict) and head["ContentLength"] == os.path.getsize(os.path.join(library, u, n))
        check("each object has the size of its local file", sizes_ok)

        # The grid: the three cells with their local thumbnails, marked saved
        # once the upload is done (pending while it ran).
        cells_js = ("const out = [...document.querySelectorAll('[data-test=\"photo-cell\"]')].map((c) => { "
                    "const i = c.querySelector('[data-test=\"cell-img\"]'); const d = c.querySelector('[data-test=\"backup-dot\"]'); "
                    "return {id: c.dataset.id, src: i ? i.getAttribute('src') : null, "
                    "loaded: !!i && i.classList.contains('loaded') && i.naturalWidth > 0, state: d ? d.dataset.state : null}; }); ")
        cells = wait_for(ctl, cells_js + "return out.length === 3 && out.every((c) => c.loaded && c.state === 'synced') ? out : null")
        check("the grid shows the three items with loaded vantel2-file: thumbnails, marked saved",
              bool(cells) and all(c["src"].startswith("vantel2-file://") for c in cells), repr(cells or ctl.js(cells_js + "return out")))
        states = ctl.js("return [...window.__states]")
        check("the marks went from pending to saved", "pending" in states and "synced" in states, repr(states))
        # Without its local thumb.jpg an item shows the stand-in's signed thumbnail.
        gone = cells[0]["id"] if cells else made[0]
        os.remove(os.path.join(library, gone, "thumb.jpg"))
        ctl.js("document.querySelectorAll('[data-test=\"session-row\"]')[1].click(); return true")
        wait_for(ctl, "return document.querySelector('[data-test=\"library-session\"]')?.textContent === 'Shoot B'")
        ctl.js("document.querySelectorAll('[data-test=\"session-row\"]')[0].click(); return true")
        signed = wait_for(ctl, cells_js + "const c = out.find((x) => x.id === %s); "
                               "return c && c.loaded && c.src.startsWith(%s) ? c.src : null" % (json.dumps(gone), json.dumps(base + "/files/")))
        check("an item without thumb.jpg shows its signed thumbnail from the managed storage", bool(signed),
              repr(ctl.js(cells_js + "return out")))
        local_left = ctl.js(cells_js + "const rest = out.filter((c) => c.id !== %s); return rest.length === 2 && rest.every((c) => c.loaded && c.src.startsWith('vantel2-file://'))"
                            % json.dumps(gone))
        check("the other items keep their local thumbnails", local_left is True)
        ctl.request(op="screenshot", path=os.path.join(artefacts, "import-grid.png"))

        # A wrong access key: the upload fails, the banner warns, the session is marked.
        did = dests[0]["id"]
        call("PUT", f"/api/s3-destinations/{did}", {"accessKeyId": "WRONGKEY"}, token=token)
        click(ctl, "import-close")
        phase, made = run_import(1)
        warning = ctl.js("const w = document.querySelector('[data-test=\"import-warning\"]'); return w && w.textContent")
        check("a wrong key: done with the upload-failure warning", phase == "done" and bool(warning) and
              warning.endswith("envoi(s) cloud en échec — vos fichiers restent sur cet ordinateur. Ouvrez « Stockage & sauvegarde » puis « Réparer » pour relancer."),
              f"{phase} {warning!r}")
        line = ctl.js("return [...document.querySelectorAll('[data-test=\"import-dest\"]')].map(e => e.textContent.trim())")
        check("the destination's line shows the error", line == ["S3 localerreur"], repr(line))
        check("the session is marked as having failed uploads",
              ctl.js("return document.querySelector('[data-test=\"library-session\"]').hasAttribute('data-sync-failed')") is True)
        unsaved = wait_for(ctl, cells_js + "return out.length === 3 && out.every((c) => c.state === 'unsaved') ? out : null")
        check("the items of the failed upload are marked not saved", bool(unsaved), repr(ctl.js(cells_js + "return out")))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "import-failed.png"))
        check("nothing of the second import reached the server", len(s3.objects(user_id + "/")) == len(keys))
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "desktop import test", tools=("node", "aws", "heif-enc", "ffmpeg"), files=(MAIN, S3RVER))
