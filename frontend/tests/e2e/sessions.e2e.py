#!/usr/bin/env python3
"""Deleting a session in the desktop window: a session imported to a local S3
server (s3rver) is deleted from its sidebar menu by typing its name. With
the server stopped the deletion stops, the dialog keeps the reason and the
files, the folders and the record all stay; with the server back, confirming
again removes every object (read with `aws s3api`), the local folders and the
record. A delete-protected session cannot be confirmed. Drives build/vantel2
through its test control channel under Xvfb with a private D-Bus session and
an unlocked keyring, reusing the import run's helpers.

usage: sessions.e2e.py VANTEL2_EXECUTABLE   (skips when a tool is missing)"""
import json
import os
import shutil
import sys
import tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from desktop_window import (MAIN, S3, S3RVER, artefacts_dir, check, click, free_port, make_files,  # noqa: E402
                            open_session_delete, procs, report, run_private, start_signed_in, start_s3rver,
                            start_standin, stop_all, type_confirmation, wait_for)

BUCKET = "e2e-sessions"
DOOMED, GUARDED = "Séance test", "Mariage protégé"


def confirm_state(ctl):
    return ctl.js("const b = document.querySelector('[data-confirm]'); return b ? (b.disabled ? 'disabled' : 'enabled') : 'gone'")


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-sessions-e2e-")
    home = os.path.join(tmp, "home")
    port = free_port()
    endpoint = f"http://127.0.0.1:{port}"
    s3proc = start_s3rver(tmp, port, procs)
    s3 = S3(endpoint, "S3RVER", BUCKET)
    s3.create_bucket()

    service = start_standin(tmp, procs)
    call = service.call
    seeded = call("POST", "/__test/seed", {
        "users": [{"email": "del@example.test", "password": "pw-delete", "name": "Del Ete"}],
        "sessions": [{"user": "del@example.test", "name": DOOMED, "shoot_date": "2025-07-05"},
                     {"user": "del@example.test", "name": GUARDED, "type": "mariage", "shoot_date": "2025-06-14",
                      "delete_protected": True}],
    })
    token, user_id = seeded["users"][0]["token"], seeded["users"][0]["id"]
    doomed_id = seeded["sessions"][0]
    call("POST", "/api/s3-destinations", {"name": "S3 local", "endpoint": endpoint, "bucket": BUCKET, "region": "us-east-1",
                                          "accessKeyId": "S3RVER", "secretAccessKey": "S3RVER", "priority": 0}, token=token)
    files = make_files(os.path.join(tmp, "shoot"))

    library = os.path.join(home, "Pictures/VantelLibrary")
    artefacts = artefacts_dir()
    try:
        ctl, _ = start_signed_in(exe, tmp, service, token, VANTEL2_TEST_PICK=json.dumps(files))
        wait_for(ctl, "return document.querySelector('[data-test=\"storage-footer\"]').textContent.includes('connecté')")

        # Import three files into the session to delete.
        ctl.js("[...document.querySelectorAll('[data-test=\"session-row\"]')].find(e => e.textContent.includes(%s)).click(); "
               "return true" % json.dumps(DOOMED))
        wait_for(ctl, "return !!document.querySelector('[data-test=\"library-import\"]')")
        click(ctl, "library-import")
        phase = wait_for(ctl, "const b = document.querySelector('[data-test=\"import-banner\"]'); "
                              "const p = b && b.dataset.phase; return p === 'done' || p === 'error' ? p : null", deadline=60)
        click(ctl, "import-close")
        items = sorted(os.listdir(library)) if os.path.isdir(library) else []
        stored = s3.objects(user_id + "/")
        check("the session holds three imported items, stored on S3", phase == "done" and len(items) == 3 and
              all(any(k.startswith(f"{user_id}/{u}/") for k in stored) for u in items), f"{phase} {items} {sorted(stored)}")

        # A protected session cannot be confirmed.
        open_session_delete(ctl, GUARDED)
        text = ctl.js("const p = document.querySelector('[data-test=\"delete-protected\"]'); return p && p.textContent.replace(/\\s+/g, ' ').trim()")
        check("a protected session: the protection text, no typed field, the button disabled",
              text == "Cette séance est protégée contre la suppression. Ouvrez la protection (icône cadenas), passez-la en « Non "
                      "protégée », puis recommencez." and ctl.js("return !document.querySelector('.vt-confirm__typed')") is True and
              confirm_state(ctl) == "disabled", repr(text))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "session-delete-protected.png"))
        ctl.js("document.querySelector('.vt-modal__close').click(); return true")
        wait_for(ctl, "return !document.querySelector('[data-confirm]')")

        # The storage server stopped: nothing goes.
        s3proc.terminate()
        s3proc.wait(timeout=10)
        open_session_delete(ctl, DOOMED)
        type_confirmation(ctl, DOOMED.upper())
        check("a name typed in another case does not enable the deletion", confirm_state(ctl) == "disabled")
        type_confirmation(ctl, f"  {DOOMED} ")
        check("the exact name enables it", confirm_state(ctl) == "enabled")
        click_confirm = "document.querySelector('[data-confirm]').click(); return true"
        ctl.js(click_confirm)
        error = wait_for(ctl, "const e = document.querySelector('[data-test=\"delete-error\"]'); return e && e.textContent", deadline=90)
        check("with the server stopped the dialog keeps the reason",
              bool(error) and error.startswith("Suppression interrompue, la séance est conservée : Suppression cloud incomplète — "
                                                "les fichiers locaux ont été conservés."), repr(error))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "session-delete-failed.png"))
        listed = [s["id"] for s in call("GET", "/api/sessions", token=token)]
        check("the local folders and the record stay", sorted(os.listdir(library)) == items and doomed_id in listed)
        check("the session is still in the sidebar", ctl.js(
            "return [...document.querySelectorAll('[data-test=\"session-name\"]')].some(e => e.textContent === %s)" % json.dumps(DOOMED)) is True)

        # The server back: confirming again deletes everything.
        start_s3rver(tmp, port, procs)
        s3.wait()
        check("every object is still on the server after the failed run", s3.objects(user_id + "/") == stored)
        ctl.js(click_confirm)
        closed = wait_for(ctl, "return !document.querySelector('[data-confirm]')", deadline=60)
        check("confirming again closes the dialog", closed is True,
              repr(ctl.js("const e = document.querySelector('[data-test=\"delete-error\"]'); return e && e.textContent")))
        check("no object of the session is left on S3", s3.objects(user_id + "/") == {}, repr(sorted(s3.objects(user_id + "/"))))
        check("the local folders are gone", os.listdir(library) == [], repr(os.listdir(library)))
        check("the record is gone", doomed_id not in [s["id"] for s in call("GET", "/api/sessions", token=token)])
        gone = wait_for(ctl, "return ![...document.querySelectorAll('[data-test=\"session-name\"]')].some(e => e.textContent === %s)"
                        % json.dumps(DOOMED))
        check("the sidebar no longer lists it", gone is True)
        ctl.request(op="screenshot", path=os.path.join(artefacts, "session-deleted.png"))
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "desktop session deletion test", tools=("node", "aws", "heif-enc", "ffmpeg"),
                     files=(MAIN, S3RVER), timeout=180)
