#!/usr/bin/env python3
"""What the desktop window says about backups and connections holds, against
two real S3 servers on loopback: moto_server ("S3 A", always up) and s3rver
("S3 B", stopped and started again; its objects stay on disk). Two sessions
of three photos each are imported to S3 A, then:

1. S3 B is added from Stockage with an endpoint where nothing listens: the
   form's test result goes whenever a field changes (green or red), the
   first backup cannot reach it, and the items read "Pas encore sauvegardée
   · 2 copies" while S3 B holds nothing. Edited to the right endpoint, it is
   tested and filled at once: every required object reaches it, the items
   read "Sauvegardée · 2 copies".
2. S3 B edited to a bucket that does not exist: its row reads "Erreur", the
   summary and the sidebar count one connected location, the items are not
   saved; edited back, all is green again.
3. With S3 B stopped, deleting a session stops, keeping it; its items'
   objects are gone from S3 A (read with `aws s3api`), the grid and the
   inspector say so and S3 B's dot turns red; the backup centre fills S3 A
   again from the local copies; with S3 B back, a check makes all green.
4. With S3 B stopped, emptying a trash of two photos keeps the dialog open
   with what remains and "Réessayer"; a second Enter still fails; with S3 B
   back it closes as a success and the folders and objects are gone.
5. A session left with one trashed photo warns "(1 photo, …)".

usage: backup-truth.e2e.py VANTEL2_EXECUTABLE   (a missing tool fails it, naming it; VANTEL2_ALLOW_SKIP=1 skips)"""
import json
import os
import shutil
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from desktop_window import (MAIN, S3, S3RVER, artefacts_dir, check, click, free_port, make_files,  # noqa: E402
                            open_session_delete, procs, q, report, run_private, set_field, start_moto,
                            start_s3rver, start_signed_in, start_standin, stop_all, type_confirmation, wait_for)

BUCKET_A, BUCKET_B = "e2e-truth-a", "e2e-truth-b"
WEDDING, PORTRAITS = "Mariage", "Portraits"
PENDING_KEY = "vantel2-pending-file-deletions"


def text(ctl, sel):
    return ctl.js("const e = document.querySelector(%s); return e && e.textContent.replace(/\\s+/g, ' ').trim()" % q(sel))


def open_session(ctl, name):
    ctl.js("[...document.querySelectorAll('[data-test=\"session-row\"]')].find(e => e.querySelector('[data-test=\"session-name\"]')"
           ".textContent === %s).click(); return true" % json.dumps(name))
    return wait_for(ctl, "return document.querySelectorAll('[data-test=\"photo-cell\"]').length > 0 || "
                         "!!document.querySelector('[data-test=\"library-empty\"]')")


def import_into(ctl, name):
    open_session(ctl, name)
    wait_for(ctl, "return !!document.querySelector('[data-test=\"library-import\"]')")
    click(ctl, "library-import")
    phase = wait_for(ctl, "const b = document.querySelector('[data-test=\"import-banner\"]'); "
                          "const p = b && b.dataset.phase; return p === 'done' || p === 'error' ? p : null", deadline=60)
    click(ctl, "import-close")
    return phase


def marks(ctl, name):
    """The grid's backup dots of the session, and the inspector's head and dots for its first item."""
    open_session(ctl, name)
    ctl.js("document.querySelector('[data-test=\"photo-cell\"]').click(); return true")
    wait_for(ctl, "return !!document.querySelector('[data-test=\"insp-backup\"]')")
    dots = ctl.js("return [...document.querySelectorAll('[data-test=\"backup-dot\"]')].map(d => d.dataset.state)")
    head = text(ctl, '[data-test="insp-backup"]')
    dests = ctl.js("return [...document.querySelectorAll('[data-test=\"insp-dest\"]')].map(l => "
                   "[l.textContent.replace(/\\s+/g, ' ').trim(), l.querySelector('[data-test=\"insp-dot\"]').dataset.color])")
    return dots, head, dests


def wait_marks(ctl, name, head, deadline=40):
    """The marks once the inspector's head reads `head` (an analysis runs in the background)."""
    end = time.time() + deadline
    found = marks(ctl, name)
    while found[1] != head and time.time() < end:
        time.sleep(0.5)
        found = marks(ctl, name)
    return found


def open_storage(ctl):
    click(ctl, "settings")
    wait_for(ctl, "return !!document.querySelector('[data-test=\"settings-nav-storage\"]')")
    click(ctl, "settings-nav-storage")
    return wait_for(ctl, "return !!document.querySelector('[data-test=\"storage-summary-title\"]')")


def test_result(ctl):
    return ctl.js("const r = document.querySelector('[data-test=\"dest-test-result\"]'); return r && [r.className, r.textContent.trim()]")


def run_test(ctl):
    click(ctl, "dest-test")
    return wait_for(ctl, "const r = document.querySelector('[data-test=\"dest-test-result\"]'); return r && [r.className, r.textContent.trim()]",
                    deadline=30)


def centre_settled(ctl, deadline=60):
    """The backup centre's cell states once no analysis or filling runs."""
    return wait_for(ctl, "const r = document.querySelector('[data-test=\"bc-recheck\"]'); if (!r || r.disabled || "
                         "document.querySelector('[data-test=\"bc-stop\"]')) return null; return [...document.querySelectorAll("
                         "'[data-session] [data-cell] [data-state]')].map(c => c.closest('[data-cell]').dataset.cell + ':' + c.dataset.state)",
                    deadline=deadline)


def close_centre(ctl):
    click(ctl, "bc-close")
    wait_for(ctl, "return !document.querySelector('[data-test=\"bc-close\"]')")


def edit_b(ctl, b_id, fields):
    open_storage(ctl)
    ctl.js("document.querySelector('[data-dest=\"%s\"] [data-test=\"own-edit\"]').click(); return true" % b_id)
    wait_for(ctl, "const s = document.querySelector('[data-test=\"dest-secret\"]'); return !!s && s.value !== ''")
    for field, value in fields:
        set_field(ctl, field, value)
    click(ctl, "dest-save")
    return wait_for(ctl, "return !!document.querySelector('[data-test=\"bc-recheck\"]')")


def row_js(dest_id):
    """The state of a destination row's status, as a JavaScript expression."""
    return "document.querySelector('[data-dest=\"%s\"] [data-test=\"dest-status\"]')?.dataset.state" % dest_id


def row_state(ctl, dest_id):
    return ctl.js("return %s ?? null" % row_js(dest_id))


def press_enter(ctl):
    ctl.js("document.querySelector('.vt-confirm__typed input').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', "
           "bubbles: true, cancelable: true})); return true")


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-truth-e2e-")
    home = os.path.join(tmp, "home")
    port_a, port_b, dead = free_port(), free_port(), free_port()
    start_moto(port_a, procs)
    s3b_proc = start_s3rver(tmp, port_b, procs)
    s3a = S3(f"http://127.0.0.1:{port_a}", "motokey", BUCKET_A)
    s3b = S3(f"http://127.0.0.1:{port_b}", "S3RVER", BUCKET_B)
    s3a.create_bucket()
    s3b.create_bucket()

    service = start_standin(tmp, procs)
    call = service.call
    seeded = call("POST", "/__test/seed", {
        "users": [{"email": "vrai@example.test", "password": "pw-truth", "name": "Véra Ité"}],
        "sessions": [{"user": "vrai@example.test", "name": WEDDING, "shoot_date": "2025-07-05"},
                     {"user": "vrai@example.test", "name": PORTRAITS, "shoot_date": "2025-06-01"}],
    })
    token, user_id = seeded["users"][0]["token"], seeded["users"][0]["id"]
    wedding_id, portraits_id = seeded["sessions"]
    call("POST", "/api/s3-destinations", {"name": "S3 A", "endpoint": s3a.endpoint, "bucket": BUCKET_A, "region": "us-east-1",
                                          "accessKeyId": "motokey", "secretAccessKey": "motokey", "priority": 0}, token=token)
    a_id = call("GET", "/api/s3-destinations", token=token)[0]["id"]
    files = make_files(os.path.join(tmp, "shoot"))
    library = os.path.join(home, "Pictures/VantelLibrary")
    prefix = user_id + "/"
    artefacts = artefacts_dir()
    try:
        ctl, _ = start_signed_in(exe, tmp, service, token, VANTEL2_TEST_PICK=json.dumps(files))
        wait_for(ctl, "return document.querySelector('[data-test=\"storage-footer\"]').textContent.includes('connecté')")
        phases = [import_into(ctl, WEDDING), import_into(ctl, PORTRAITS)]
        wedding = sorted(p["id"] for p in call("GET", f"/api/photos/session/{wedding_id}", token=token))
        stored_a = s3a.objects(prefix)
        required = {k: v for k, v in stored_a.items() if not k.endswith("/preview.jpg")}
        check("two sessions of three photos are imported to S3 A", phases == ["done", "done"] and len(wedding) == 3 and
              len(stored_a) >= 24, f"{phases} {len(stored_a)}")

        # 1. S3 B added where nothing listens; the form's results follow its fields.
        open_storage(ctl)
        click(ctl, "storage-add")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"choice-external\"]')")
        click(ctl, "choice-external")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"dest-name\"]')")
        for field, value in (("dest-name", "S3 B"), ("dest-endpoint", f"http://127.0.0.1:{dead}"), ("dest-bucket", BUCKET_B),
                             ("dest-region", "us-east-1"), ("dest-access", "S3RVER"), ("dest-secret", "S3RVER")):
            set_field(ctl, field, value)
        red = run_test(ctl)
        set_field(ctl, "dest-endpoint", s3b.endpoint)
        after_red = wait_for(ctl, "return !document.querySelector('[data-test=\"dest-test-result\"]')", deadline=3)
        green = run_test(ctl)
        set_field(ctl, "dest-bucket", BUCKET_B + "-autre")
        after_green = wait_for(ctl, "return !document.querySelector('[data-test=\"dest-test-result\"]')", deadline=3)
        check("the form's red result goes when the endpoint changes", bool(red) and "bad" in red[0] and after_red is True, repr(red))
        check("the form's green result goes when the bucket changes", bool(green) and green[1].startswith("Connecté — ") and
              after_green is True, repr(green))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "truth-form-cleared.png"))
        set_field(ctl, "dest-bucket", BUCKET_B)
        set_field(ctl, "dest-endpoint", f"http://127.0.0.1:{dead}")
        click(ctl, "dest-save")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"bc-recheck\"]')")
        b_id = next(d["id"] for d in call("GET", "/api/s3-destinations", token=token) if d["name"] == "S3 B")
        cells = centre_settled(ctl)
        check("the first backup cannot reach S3 B: its cells are not complete", bool(cells) and
              all(c.split(":")[1] != "synced" for c in cells if c.startswith(b_id)), repr(cells))
        close_centre(ctl)
        dots, head, dests = marks(ctl, WEDDING)
        check("S3 B holds nothing, and the items do not say they are saved", s3b.objects(prefix) == {} and
              head == "Pas encore sauvegardée · 2 copies" and dots == ["unsaved"] * 3, f"{head!r} {dots}")
        ctl.request(op="screenshot", path=os.path.join(artefacts, "truth-first-backup-failed.png"))

        # …fixed: tested and filled at once.
        edit_b(ctl, b_id, (("dest-endpoint", s3b.endpoint),))
        cells = centre_settled(ctl)
        check("fixing S3 B fills it: every cell green", bool(cells) and all(c.endswith(":synced") for c in cells), repr(cells))
        check("S3 B holds every required object", s3b.objects(prefix) == required,
              f"missing {sorted(set(required) - set(s3b.objects(prefix)))}")
        close_centre(ctl)
        open_storage(ctl)
        check("S3 B's row reads connected", wait_for(ctl, "return %s === 'connected'" % row_js(b_id)) is True, repr(row_state(ctl, b_id)))
        dots, head, dests = marks(ctl, WEDDING)
        check("the items read saved on two copies, both dots green", head == "Sauvegardée · 2 copies" and dots == ["synced"] * 3 and
              [c for _, c in dests] == ["green", "green"], f"{head!r} {dots} {dests}")

        # 2. A bucket that does not exist.
        edit_b(ctl, b_id, (("dest-bucket", "absent-bucket"),))
        centre_settled(ctl)
        close_centre(ctl)
        open_storage(ctl)
        state = wait_for(ctl, "const r = document.querySelector('[data-dest=\"%s\"] [data-test=\"dest-status\"]'); "
                              "return r && r.dataset.state !== 'testing' ? r.textContent.trim() : null" % b_id)
        summary = text(ctl, '[data-test="storage-summary-title"]')
        footer = text(ctl, '[data-test="storage-footer"]')
        check("a wrong bucket: the row reads Erreur, one location connected", state == "Erreur" and
              summary == "1 emplacement cloud connecté" and footer == "1 emplacement connecté", f"{state!r} {summary!r} {footer!r}")
        ctl.request(op="screenshot", path=os.path.join(artefacts, "truth-wrong-bucket.png"))
        dots, head, _ = marks(ctl, WEDDING)
        check("…and the items are not claimed saved", head == "Pas encore sauvegardée · 2 copies", repr(head))
        edit_b(ctl, b_id, (("dest-bucket", BUCKET_B),))
        cells = centre_settled(ctl)
        close_centre(ctl)
        dots, head, dests = marks(ctl, WEDDING)
        check("edited back: all green again", bool(cells) and all(c.endswith(":synced") for c in cells) and
              head == "Sauvegardée · 2 copies" and [c for _, c in dests] == ["green", "green"], f"{cells} {head!r} {dests}")

        # 3. A session deletion interrupted by S3 B.
        s3b_proc.terminate()
        s3b_proc.wait(timeout=10)
        open_session_delete(ctl, WEDDING)
        type_confirmation(ctl, WEDDING)
        ctl.js("document.querySelector('[data-confirm]').click(); return true")
        error = wait_for(ctl, "const e = document.querySelector('[data-test=\"delete-error\"]'); return e && e.textContent", deadline=90)
        check("the deletion stops and keeps the session", bool(error) and error.startswith(
            "Suppression interrompue, la séance est conservée : Suppression cloud incomplète — les fichiers locaux ont été conservés.")
            and wedding_id in [s["id"] for s in call("GET", "/api/sessions", token=token)], repr(error))
        ctl.js("document.querySelector('.vt-modal__close').click(); return true")
        wait_for(ctl, "return !document.querySelector('[data-confirm]')")
        gone = [k for k in required if k.split("/")[1] in wedding]
        check("the session's objects are gone from S3 A, its folders stay", not any(k.split("/")[1] in wedding for k in s3a.objects(prefix))
              and all(os.path.isdir(os.path.join(library, u)) for u in wedding), repr(sorted(s3a.objects(prefix))))
        dots, head, dests = wait_marks(ctl, WEDDING, "Pas encore sauvegardée · 2 copies")
        check("the grid and the inspector no longer say saved", head == "Pas encore sauvegardée · 2 copies" and dots == ["unsaved"] * 3,
              f"{head!r} {dots}")
        b_dot = wait_for(ctl, "const l = [...document.querySelectorAll('[data-test=\"insp-dest\"]')]; return l.length === 2 && "
                              "l[1].querySelector('[data-test=\"insp-dot\"]').dataset.color === 'red'")
        check("S3 B's dot turns red", b_dot is True, repr(dests))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "truth-deletion-interrupted.png"))
        click(ctl, "storage-footer")
        fill = wait_for(ctl, "const b = [...document.querySelectorAll('[data-test=\"bc-fill\"]')]; return b.length ? b.map(x => x.dataset.dest) : null",
                        deadline=40)
        check("the backup centre offers to fill S3 A back", bool(fill) and a_id in fill, repr(fill))
        ctl.js("document.querySelector('[data-test=\"bc-fill\"][data-dest=\"%s\"]').click(); return true" % a_id)
        wait_for(ctl, "return !!document.querySelector('[data-test=\"bc-stop\"]') || !document.querySelector('[data-test=\"bc-fill\"]')")
        cells = centre_settled(ctl)
        check("S3 A holds the session again, from the local copies", bool(cells) and f"{a_id}:synced" in cells and
              all(k in s3a.objects(prefix) for k in gone), f"{cells} missing {sorted(set(gone) - set(s3a.objects(prefix)))}")
        _, head, _ = marks(ctl, WEDDING)
        check("…while S3 B cannot be seen, the items are still not claimed saved", head == "Pas encore sauvegardée · 2 copies", repr(head))
        s3b_proc = start_s3rver(tmp, port_b, procs)
        s3b.wait()
        click(ctl, "storage-footer")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"bc-recheck\"]')")
        click(ctl, "bc-recheck")
        cells = centre_settled(ctl)
        close_centre(ctl)
        dots, head, dests = marks(ctl, WEDDING)
        check("S3 B back and checked: all green", bool(cells) and all(c.endswith(":synced") for c in cells) and
              head == "Sauvegardée · 2 copies" and [c for _, c in dests] == ["green", "green"], f"{cells} {head!r} {dests}")

        # 4. Emptying a trash of two photos while S3 B is stopped.
        open_session(ctl, PORTRAITS)
        portraits = [p["id"] for p in call("GET", f"/api/photos/session/{portraits_id}", token=token)]
        doomed = portraits[:2]
        ctl.js("const c = (id) => document.querySelector('[data-test=\"photo-cell\"][data-id=\"' + id + '\"]');"
               "c(%s).click(); c(%s).dispatchEvent(new MouseEvent('click', {bubbles: true, ctrlKey: true}));"
               "document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Delete', bubbles: true, cancelable: true})); return true"
               % (json.dumps(doomed[0]), json.dumps(doomed[1])))
        wait_for(ctl, "return !!document.querySelector('[data-confirm]')")
        ctl.js("document.querySelector('[data-confirm]').click(); return true")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"chip-trash\"]')")
        click(ctl, "chip-trash")
        wait_for(ctl, "const b = document.querySelector('[data-test=\"empty-trash\"]'); return !!b && !b.disabled")
        s3b_proc.terminate()
        s3b_proc.wait(timeout=10)
        click(ctl, "empty-trash")
        wait_for(ctl, "return !!document.querySelector('.vt-confirm__typed input')")
        type_confirmation(ctl, "SUPPRIMER")
        press_enter(ctl)
        first = wait_for(ctl, "const e = document.querySelector('[data-test=\"empty-error\"]'); return e && e.textContent", deadline=90)
        message = text(ctl, '[data-test="empty-message"]')
        button = text(ctl, "[data-confirm]")
        held = json.loads(ctl.js("return localStorage.getItem(%s)" % json.dumps(PENDING_KEY)) or "{}")
        check("the partial failure shows, with what remains and a retry", bool(first) and first.startswith(
            "Éléments retirés, mais certains fichiers cloud n’ont pas pu être supprimés : ") and message ==
            "Les fichiers de 2 photos retirées de la corbeille n'ont pas pu être supprimés : ils restent sur votre ordinateur ou dans "
            "vos stockages cloud. Réessayez pour les supprimer." and button == "Réessayer", f"{first!r} {message!r} {button!r}")
        footer = wait_for(ctl, "const t = document.querySelector('[data-test=\"storage-footer\"]').textContent.replace(/\\s+/g, ' ').trim(); "
                               "return t === '1 emplacement connecté' ? t : null", deadline=30)
        check("the destinations are tested again: the sidebar counts one connected", footer == "1 emplacement connecté",
              repr(text(ctl, '[data-test="storage-footer"]')))
        check("the ids whose files stay are kept on this computer", sorted(f["id"] for f in held.get(user_id, [])) == sorted(doomed),
              repr(held))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "truth-trash-files-left.png"))
        press_enter(ctl)
        wait_for(ctl, "return !!document.querySelector('[data-confirm]') && !document.querySelector('[data-confirm]').disabled &&"
                      "!document.querySelector('.vt-modal [aria-busy=\"true\"], .vt-modal .vt-spin')", deadline=60)
        second = wait_for(ctl, "const e = document.querySelector('[data-test=\"empty-error\"]'); return e && e.textContent", deadline=60)
        check("a second Enter with S3 B still stopped is no success", ctl.js("return !!document.querySelector('[data-confirm]')") is True
              and bool(second) and text(ctl, '[data-test="library-error"]') == second and
              all(os.path.isdir(os.path.join(library, u)) for u in doomed), repr(second))
        s3b_proc = start_s3rver(tmp, port_b, procs)
        s3b.wait()
        press_enter(ctl)
        closed = wait_for(ctl, "return !document.querySelector('[data-confirm]')", deadline=60)
        status = wait_for(ctl, "const s = document.querySelector('[data-test=\"status-message\"]'); return s && s.textContent.trim()")
        left = [k for k in list(s3a.objects(prefix)) + list(s3b.objects(prefix)) if k.split("/")[1] in doomed]
        check("with S3 B back the retry ends as a success", closed is True and status == "2 photos supprimées définitivement." and
              ctl.js("return localStorage.getItem(%s)" % json.dumps(PENDING_KEY)) is None, repr(status))
        check("the two photos' folders and objects are gone", not any(os.path.exists(os.path.join(library, u)) for u in doomed)
              and left == [], repr(left))

        # 5. A session holding only a trashed photo.
        click(ctl, "chip-all")
        wait_for(ctl, "return document.querySelectorAll('[data-test=\"photo-cell\"]').length === 1")
        ctl.js("document.querySelector('[data-test=\"photo-cell\"]').click();"
               "document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Delete', bubbles: true, cancelable: true})); return true")
        wait_for(ctl, "return !!document.querySelector('[data-confirm]')")
        ctl.js("document.querySelector('[data-confirm]').click(); return true")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"chip-trash\"]')")
        open_session_delete(ctl, PORTRAITS)
        warning = wait_for(ctl, "const w = document.querySelector('[data-test=\"delete-warning\"]'); "
                                "const t = w && w.textContent.replace(/\\s+/g, ' ').trim(); return t && !t.includes('(…)') ? t : null")
        check("the deletion warning counts the trashed photo", bool(warning) and "Cette séance (1 photo, " in warning and
              "0 o)" not in warning, repr(warning))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "truth-delete-trash-only.png"))
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "desktop backup truth test", tools=("node", "aws", "moto_server", "heif-enc", "ffmpeg"),
                files=(MAIN, S3RVER), timeout=300)
