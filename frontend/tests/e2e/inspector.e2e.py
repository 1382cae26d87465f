#!/usr/bin/env python3
"""The inspector in the desktop window: with a destination on a local S3
server (s3rver), the destination's dot turns green once the start-up
connection test has run; after an import of two JPEGs the "Cet ordinateur"
line of an item reads "original en local", then "aperçu en cache" once its
original.* is removed from the library, then "pas en local" without its
variants; the backup head counts the one copy. Drives build/vantel2 through
its test control channel under Xvfb with a private D-Bus session and an
unlocked keyring.

usage: inspector.e2e.py VANTEL2_EXECUTABLE   (a missing tool fails it, naming it; VANTEL2_ALLOW_SKIP=1 skips)"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from desktop_window import (MAIN, S3RVER, artefacts_dir, check, click, procs, report, run_private,  # noqa: E402
                            start_managed_storage, start_signed_in, stop_all, wait_for)

BUCKET = "e2e-inspector"
LOCAL = "const l = document.querySelector('[data-test=\"insp-local-state\"]'); return l && l.textContent"


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-inspector-e2e-")
    library = os.path.join(tmp, "home", "Pictures/VantelLibrary")
    endpoint, s3, service = start_managed_storage(tmp, BUCKET, procs)
    call = service.call
    seeded = call("POST", "/__test/seed", {
        "users": [{"email": "insp@example.test", "password": "pw-inspector", "name": "Ins Pector"}],
        "sessions": [{"user": "insp@example.test", "name": "Mariage Léa", "shoot_date": "2025-06-14"}],
    })
    token = seeded["users"][0]["token"]
    call("POST", "/api/s3-destinations", {"name": "S3 local", "endpoint": endpoint, "bucket": BUCKET, "region": "us-east-1",
                                          "accessKeyId": "S3RVER", "secretAccessKey": "S3RVER", "priority": 0}, token=token)
    shoot = os.path.join(tmp, "shoot")
    os.makedirs(shoot)
    files = []
    for n, source in ((1, "testsrc2"), (2, "smptebars")):
        path = os.path.join(shoot, f"IMG_000{n}.JPG")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"{source}=size=900x600", "-frames:v", "1", "-y", path], check=True)
        files.append(path)

    artefacts = artefacts_dir()
    try:
        ctl, _ = start_signed_in(exe, tmp, service, token, VANTEL2_TEST_PICK=json.dumps(files))
        wait_for(ctl, "return document.querySelectorAll('[data-test=\"session-row\"]').length === 1")
        ctl.js("document.querySelector('[data-test=\"session-row\"]').click(); return true")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"library-import\"]')")
        footer = wait_for(ctl, "const t = document.querySelector('[data-test=\"storage-footer\"]').textContent.trim(); "
                               "return t.includes('connecté') ? t : null", deadline=30)
        check("the start-up connection test against s3rver connects", footer == "1 emplacement connecté", repr(footer))

        click(ctl, "library-import")
        phase = wait_for(ctl, "const b = document.querySelector('[data-test=\"import-banner\"]'); "
                              "const p = b && b.dataset.phase; return p === 'done' || p === 'error' ? p : null", deadline=60)
        check("the import of two JPEGs is done", phase == "done", repr(phase))
        click(ctl, "import-close")
        ids = wait_for(ctl, "const c = [...document.querySelectorAll('[data-test=\"photo-cell\"]')].map((e) => e.dataset.id); "
                            "return c.length === 2 ? c : null")
        check("two items in the grid", bool(ids), repr(ids))
        first, second = ids

        def show(id_):
            ctl.js("document.querySelector('[data-test=\"photo-cell\"][data-id=\"%s\"]').click(); return true" % id_)
            wait_for(ctl, "return document.querySelector('[data-test=\"inspector\"]').dataset.face === 'one' && "
                          "document.querySelector('[data-test=\"photo-cell\"][data-id=\"%s\"]').classList.contains('selected')" % id_)

        show(first)
        state = wait_for(ctl, LOCAL + " === 'original en local' ? 'original en local' : null")
        check("after the import the line reads \"Cet ordinateur\" … \"original en local\"", state == "original en local" and
              ctl.js("return document.querySelector('[data-test=\"insp-local\"]').textContent.includes('Cet ordinateur')") is True,
              repr(ctl.js(LOCAL)))
        dots = wait_for(ctl, "const d = [...document.querySelectorAll('[data-test=\"insp-dot\"]')].map((e) => e.dataset.color); "
                             "return d.length === 1 && d[0] === 'green' ? d : null")
        check("the destination's dot is green after the connection test", dots == ["green"],
              repr(ctl.js("return [...document.querySelectorAll('[data-test=\"insp-dot\"]')].map((e) => e.dataset.color)")))
        head = wait_for(ctl, "const h = document.querySelector('[data-test=\"insp-backup\"]'); "
                             "return h && h.textContent.trim() === 'Sauvegardée · 1 copie' ? h.textContent.trim() : null")
        check("the backup head counts the one copy", head == "Sauvegardée · 1 copie",
              repr(ctl.js("const h = document.querySelector('[data-test=\"insp-backup\"]'); return h && h.textContent")))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "inspector-desktop.png"))

        folder = os.path.join(library, first)
        originals = [n for n in os.listdir(folder) if n.startswith("original.")]
        check("the import left the original in the library", originals == ["original.jpg"], repr(sorted(os.listdir(folder))))
        for n in originals:
            os.remove(os.path.join(folder, n))
        show(second)
        wait_for(ctl, LOCAL + " === 'original en local'")
        show(first)
        state = wait_for(ctl, LOCAL + " === 'aperçu en cache' ? 'aperçu en cache' : null")
        check("without original.* it reads \"aperçu en cache\"", state == "aperçu en cache", repr(ctl.js(LOCAL)))

        for n in ("thumb.jpg", "web.jpg"):
            os.remove(os.path.join(folder, n))
        show(second)
        show(first)
        state = wait_for(ctl, LOCAL + " === 'pas en local' ? 'pas en local' : null")
        check("without its variants either it reads \"pas en local\"", state == "pas en local", repr(ctl.js(LOCAL)))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "inspector-desktop-not-local.png"))
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "desktop inspector test", tools=("node", "aws", "ffmpeg"), files=(MAIN, S3RVER), timeout=180)
