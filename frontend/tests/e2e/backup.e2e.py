#!/usr/bin/env python3
"""The backup centre and the session storage dialog end to end in the desktop
window, against two real S3 servers on loopback: s3rver ("S3 A", first in
priority) and moto_server ("S3 B").

Three files are imported into a session (uploaded to both destinations), then
one item's objects are removed from S3 B behind the application's back. The
storage dialog must refuse to free the originals while S3 B lacks that item;
the backup centre shows the gap on S3 B only, fills it and ends all green.
Freeing the originals then removes them locally while every object stays on
both servers (read with `aws s3api`); an original removed from S3 B is filled
again from S3 A (nothing local is left to copy); the originals are fetched
back byte for byte; with S3 B stopped the freeing is refused again as
unreachable and nothing is removed.

usage: backup.e2e.py VANTEL2_EXECUTABLE   (a missing tool fails it, naming it; VANTEL2_ALLOW_SKIP=1 skips)"""
import json
import os
import shutil
import sys
import tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from desktop_window import (MAIN, S3, S3RVER, artefacts_dir, check, click, digest, free_port,  # noqa: E402
                            make_files, procs, report, run_private, start_signed_in, start_moto, start_s3rver,
                            start_standin, stop_all, wait_for)

BUCKET_A, BUCKET_B = "e2e-backup-a", "e2e-backup-b"
ORIGINALS = ("original.jpg", "original.png", "original.heic")


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-backup-e2e-")
    home = os.path.join(tmp, "home")
    port_a, port_b = free_port(), free_port()
    start_s3rver(tmp, port_a, procs)
    moto = start_moto(port_b, procs)
    s3a = S3(f"http://127.0.0.1:{port_a}", "S3RVER", BUCKET_A)
    s3b = S3(f"http://127.0.0.1:{port_b}", "motokey", BUCKET_B)
    s3a.create_bucket()
    s3b.create_bucket()

    service = start_standin(tmp, procs)
    call = service.call

    seeded = call("POST", "/__test/seed", {
        "users": [{"email": "bak@example.test", "password": "pw-backup", "name": "Back Up"}],
        "sessions": [{"user": "bak@example.test", "name": "Mariage", "shoot_date": "2025-07-05"}],
    })
    token, user_id = seeded["users"][0]["token"], seeded["users"][0]["id"]
    sid = seeded["sessions"][0]
    for name, s3, prio in (("S3 A", s3a, 0), ("S3 B", s3b, 1)):
        key = s3.env["AWS_ACCESS_KEY_ID"]
        call("POST", "/api/s3-destinations", {"name": name, "endpoint": s3.endpoint, "bucket": s3.bucket,
                                              "region": "us-east-1", "accessKeyId": key, "secretAccessKey": key,
                                              "priority": prio}, token=token)
    files = make_files(os.path.join(tmp, "shoot"))

    library = os.path.join(home, "Pictures/VantelLibrary")
    artefacts = artefacts_dir()
    try:
        ctl, _ = start_signed_in(exe, tmp, service, token, VANTEL2_TEST_PICK=json.dumps(files))
        footer = wait_for(ctl, "const t = document.querySelector('[data-test=\"storage-footer\"]').textContent.trim(); "
                               "return t.includes('connectés') ? t : null")
        check("both destinations connect at sign-in", footer == "2 emplacements connectés", repr(footer))

        ctl.js("document.querySelector('[data-test=\"session-row\"]').click(); return true")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"library-import\"]')")
        click(ctl, "library-import")
        phase = wait_for(ctl, "const b = document.querySelector('[data-test=\"import-banner\"]'); "
                              "const p = b && b.dataset.phase; return p === 'done' || p === 'error' ? p : null", deadline=60)
        copies = ctl.js("const c = document.querySelector('[data-test=\"import-copies\"]'); "
                        "return c && c.textContent.replace(/\\s+/g, ' ').trim()")
        check("the import ends with two copies", phase == "done" and copies ==
              "Sauvegardées sur 2 emplacements cloud (×2 copies)", f"{phase} {copies!r}")
        click(ctl, "import-close")
        items = sorted(os.listdir(library))
        local = {u: {n: digest(os.path.join(library, u, n)) for n in os.listdir(os.path.join(library, u))} for u in items}
        prefix = user_id + "/"
        stored_a, stored_b = s3a.objects(prefix), s3b.objects(prefix)
        check("the import put the same objects on both servers", len(items) == 3 and len(stored_a) >= 12 and
              stored_a == stored_b, f"{items} {sorted(stored_a)} {sorted(stored_b)}")

        # One item's objects vanish from S3 B.
        gone_item = next(u for u in items if "original.heic" in local[u])
        removed = [k for k in stored_b if k.startswith(f"{user_id}/{gone_item}/")]
        for k in removed:
            s3b.delete(k)
        check("S3 B lost one item's objects", len(s3b.objects(prefix)) == len(stored_b) - len(removed) and removed)

        menu_labels = []

        def open_storage():
            ctl.js("const r = document.querySelector('[data-test=\"session-row\"]'); r.dispatchEvent(new MouseEvent("
                   "'contextmenu', {bubbles: true, cancelable: true, clientX: 120, clientY: 200})); return true")
            menu_labels.append(wait_for(ctl, "const b = document.querySelector('[data-test=\"menu-storage\"]'); "
                                             "return b && b.textContent.trim()"))
            click(ctl, "menu-storage")
            return wait_for(ctl, "const b = document.querySelector('[data-action=\"verify\"]'); return !!b && !b.disabled")

        def storage_message():
            return wait_for(ctl, "const b = document.querySelector('[data-action=\"close\"]'); if (!b || b.disabled) return null; "
                                 "const m = document.querySelector('.vt-storage__error, .vt-storage__success'); "
                                 "return m ? [m.className.includes('error') ? 'error' : 'success', m.textContent.trim()] : null",
                            deadline=60)

        def free_originals():
            ctl.js("document.querySelector('[data-action=\"flush\"]').click(); return true")
            wait_for(ctl, "return !!document.querySelector('[data-confirm]')")
            ctl.js("document.querySelector('[data-confirm]').click(); return true")
            return storage_message()

        def close_storage():
            # A refused freeing leaves its confirmation open: "Annuler" (the
            # button before the confirm button) closes it first.
            ctl.js("const c = document.querySelector('[data-confirm]'); if (c) c.previousElementSibling.click(); return true")
            ctl.js("document.querySelector('[data-action=\"close\"]').click(); return true")
            wait_for(ctl, "return !document.querySelector('[data-action=\"close\"]')")

        def originals_left():
            return sorted(n for u in items for n in os.listdir(os.path.join(library, u)) if n in ORIGINALS)

        check("the storage dialog opens from the session's menu entry \"Stockage…\"", open_storage() is True and
              menu_labels == ["Stockage…"], repr(menu_labels))
        verdict = free_originals()
        check("freeing is refused while S3 B lacks an item", verdict == ["error",
              "Espace local conservé : la sauvegarde cloud n’est pas complète (1 élément(s) pas encore sauvegardé(s) sur "
              "« S3 B »). Utilisez « Vérifier la sauvegarde » puis « Réparer », et réessayez."], repr(verdict))
        check("nothing was freed", originals_left() == sorted(ORIGINALS))
        close_storage()

        # The backup centre: the gap shows on S3 B only, then is filled.
        click(ctl, "storage-footer")
        state = "const c = document.querySelector('[data-session=\"%s\"] [data-cell=\"%s\"] [data-state]'); return c && c.dataset.state"
        dest_ids = [d["id"] for d in call("GET", "/api/s3-destinations", token=token)]
        cells = wait_for(ctl, "const a = (%s)(), b = (%s)(); return a && b && !document.querySelector('.vt-bc__status .vt-spin') ? [a, b] : null"
                         % ("() => { " + state % (sid, dest_ids[0]) + " }", "() => { " + state % (sid, dest_ids[1]) + " }"),
                         deadline=40)
        title = ctl.js("return document.querySelector('[data-session=\"%s\"] [data-cell=\"%s\"] [data-state]').title"
                       % (sid, dest_ids[1]))
        check("the analysis shows S3 A complete and a gap on S3 B", cells == ["synced", "partial"] and
              title == "2/3 photos validées", f"{cells} {title!r}")
        fill = ctl.js("return [...document.querySelectorAll('[data-test=\"bc-fill\"]')].map(b => [b.dataset.dest, b.title])")
        check("only S3 B offers to fill", fill == [[dest_ids[1], "Sauvegarder 1 séance(s) vers S3 B"]], repr(fill))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "backup-gap.png"))

        def fill_b():
            ctl.js("document.querySelector('[data-test=\"bc-fill\"]').click(); return true")
            wait_for(ctl, "return !!document.querySelector('[data-test=\"bc-stop\"]') || !document.querySelector('[data-test=\"bc-fill\"]')")
            return wait_for(ctl, "const r = document.querySelector('[data-test=\"bc-recheck\"]'); "
                                 "if (!r || r.disabled) return null; const s = [...document.querySelectorAll('[data-session] [data-cell] [data-state]')]"
                                 ".map(c => c.dataset.state); const h = document.querySelector('.vt-bc__status').textContent.trim(); "
                                 "return [s, h]", deadline=60)

        cells, head = fill_b()
        check("after the filling every cell is green", cells == ["synced", "synced"] and head == "Tout est sauvegardé et vérifié",
              f"{cells} {head!r}")
        # The filling restores what an item requires; the preview is not
        # required (it can be made again from the original).
        preview = f"{user_id}/{gone_item}/v1/preview.jpg"
        restored = {k: v for k, v in stored_a.items() if k != preview}
        check("S3 B holds again every required object", s3b.objects(prefix) == restored,
              f"missing {sorted(set(restored) - set(s3b.objects(prefix)))}")
        ctl.request(op="screenshot", path=os.path.join(artefacts, "backup-filled.png"))
        click(ctl, "bc-close")

        # Verify, then free the originals.
        open_storage()
        ctl.js("document.querySelector('[data-action=\"verify\"]').click(); return true")
        verification = wait_for(ctl, "const b = document.querySelector('[data-action=\"verify\"]'); if (!b || b.disabled) return null; "
                                     "const r = [...document.querySelectorAll('.vt-storage__report')].map(e => [...e.querySelectorAll('span')].map(p => p.textContent.trim()).join(' | ')); "
                                     "return r.length ? r : null", deadline=40)
        check("the verification reports both destinations complete", verification == [
            f"S3 A | Sauvegarde complète ({len(stored_a)} fichiers)", f"S3 B | Sauvegarde complète ({len(restored)} fichiers)"],
              repr(verification))
        verdict = free_originals()
        check("freeing succeeds once both destinations hold the session", verdict is not None and verdict[0] == "success" and
              verdict[1].endswith(" libérés sur votre ordinateur. Vos originaux restent en sécurité dans le cloud — vous "
                                  "pouvez les retélécharger à tout moment."), repr(verdict))
        check("the originals are gone locally, the variants stay", originals_left() == [] and
              all({"thumb.jpg", "preview.jpg"} <= set(os.listdir(os.path.join(library, u))) for u in items))
        check("every object is still on both servers", s3a.objects(prefix) == stored_a and s3b.objects(prefix) == restored)
        session = call("GET", f"/api/sessions/{sid}", token=token)
        check("the session is marked cloud", session["local_state"] == "cloud", repr(session.get("local_state")))
        state_title = ctl.js("return document.querySelector('.vt-storage__title').textContent.trim()")
        check("the dialog shows the cloud state", state_title.startswith("Cloud — espace local libéré · "), repr(state_title))
        close_storage()

        # An original lost on S3 B comes back from S3 A: no local copy is left.
        lost = next(k for k in stored_a if k.startswith(f"{user_id}/{gone_item}/") and k.endswith("/original.heic"))
        s3b.delete(lost)
        click(ctl, "storage-footer")
        click(ctl, "bc-recheck")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"bc-fill\"]')", deadline=40)
        cells, head = fill_b()
        check("the lost original is filled from S3 A", cells == ["synced", "synced"] and s3b.objects(prefix) == restored
              and s3b.sha256(lost, tmp) == local[gone_item]["original.heic"], f"{cells} {head!r}")
        click(ctl, "bc-close")

        # Fetch the originals back.
        open_storage()
        ctl.js("document.querySelector('[data-action=\"download\"]').click(); return true")
        verdict = storage_message()
        check("the originals are fetched back", verdict == ["success", "Originaux retéléchargés sur votre ordinateur."],
              repr(verdict))
        back = {u: {n: digest(os.path.join(library, u, n)) for n in os.listdir(os.path.join(library, u)) if n in ORIGINALS}
                for u in items}
        check("each original is back byte for byte", all(back[u] == {n: h for n, h in local[u].items() if n in ORIGINALS}
                                                          for u in items), repr(back))
        session = call("GET", f"/api/sessions/{sid}", token=token)
        check("the session is local again", session["local_state"] == "local", repr(session.get("local_state")))
        close_storage()

        # S3 B stopped: freeing is refused as unreachable.
        moto.terminate()
        moto.wait(timeout=10)
        open_storage()
        verdict = free_originals()
        check("freeing is refused while S3 B is unreachable", verdict == ["error",
              "Espace local conservé : la sauvegarde cloud n’est pas complète (« S3 B » est injoignable). Utilisez "
              "« Vérifier la sauvegarde » puis « Réparer », et réessayez."], repr(verdict))
        check("nothing was freed", originals_left() == sorted(ORIGINALS))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "backup-unreachable.png"))
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "desktop backup test", tools=("node", "aws", "moto_server", "heif-enc", "ffmpeg"),
                     files=(MAIN, S3RVER), timeout=150)
