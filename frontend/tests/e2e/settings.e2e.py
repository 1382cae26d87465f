#!/usr/bin/env python3
"""The settings page in the desktop window, run from a copy of the
application in its own folder (an update never replaces a build tree):

1. Stockage's library folder: the folder dialog (VANTEL2_TEST_PICK) answers
   another folder, the confirmation keeps it under `localDestination` in
   vantel2.json, and going back to the default removes the key.
2. After an import to a destination on s3rver, a moto_server destination
   added from Stockage opens the backup centre, which fills it: every
   required object of the session reaches moto_server (read with `aws s3api`).
3. Mises à jour: a signed release published on the stand-in is found by
   "Vérifier maintenant", downloaded, verified and installed, and the page
   offers the restart.

The first part runs in one start of the window (its dialog answers the
folder), the others in a second start (its dialog answers the photos).

usage: settings.e2e.py VANTEL2_EXECUTABLE   (a missing tool fails the run)"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from desktop_window import (MAIN, S3, S3RVER, app_env, artefacts_dir, check, click, free_port, make_files, procs,  # noqa: E402
                            q, report, run_private, set_field, sign_in, signed_release, start_app, start_moto,
                            start_s3rver, start_standin, stop_all, wait_for, wait_for_page)

BUCKET_A, BUCKET_B = "e2e-settings-a", "e2e-settings-b"


def text(ctl, test):
    return ctl.js("const e = document.querySelector(%s); return e && e.textContent.replace(/\\s+/g, ' ').trim()" % q(f'[data-test="{test}"]'))


def open_section(ctl, section):
    click(ctl, "settings")
    wait_for(ctl, "return !!document.querySelector(%s)" % q(f'[data-test="settings-nav-{section}"]'))
    click(ctl, f"settings-nav-{section}")
    return wait_for(ctl, "const p = document.querySelector('[data-test=\"settings-pane\"]'); return p && p.dataset.section === %s"
                    % json.dumps(section))


def store_file(home):
    path = os.path.join(home, ".local/share/com.vantel2.app/vantel2.json")
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-settings-e2e-")
    home = os.path.join(tmp, "home")
    app_dir = os.path.join(tmp, "Vantel2")
    os.makedirs(app_dir)
    app_exe = os.path.join(app_dir, "vantel2")
    shutil.copy2(exe, app_exe)
    package, signature, pubkey = signed_release(tmp, exe)

    port_a, port_b = free_port(), free_port()
    start_s3rver(tmp, port_a, procs)
    start_moto(port_b, procs)
    s3a = S3(f"http://127.0.0.1:{port_a}", "S3RVER", BUCKET_A)
    s3b = S3(f"http://127.0.0.1:{port_b}", "motokey", BUCKET_B)
    s3a.create_bucket()
    s3b.create_bucket()

    svc = start_standin(tmp, procs)
    base, ca = svc.base, svc.ca
    seeded = svc.call("POST", "/__test/seed", {
        "users": [{"email": "reg@example.test", "password": "pw-settings", "name": "Régis Blanc"}],
        "sessions": [{"user": "reg@example.test", "name": "Mariage Camille", "shoot_date": "2025-07-12"}],
    })
    token, user_id = seeded["users"][0]["token"], seeded["users"][0]["id"]
    svc.call("POST", "/api/s3-destinations", {"name": "S3 local", "endpoint": s3a.endpoint, "bucket": BUCKET_A, "region": "us-east-1",
                                              "accessKeyId": "S3RVER", "secretAccessKey": "S3RVER"}, token=token)
    chosen = os.path.join(tmp, "Disque externe", "Photos")
    os.makedirs(chosen)
    files = make_files(os.path.join(tmp, "shoot"))
    library = os.path.join(home, "Pictures/VantelLibrary")
    artefacts = artefacts_dir()

    env = app_env(tmp, VANTEL2_API_BASE=base, VANTEL2_CA_FILE=ca, VANTEL2_UPDATE_PUBKEY=pubkey,
                  VANTEL2_TEST_PICK=json.dumps([chosen]))
    app = start_app(app_exe, env, procs)
    try:
        # 1. The library folder.
        ctl = wait_for_page(env["VANTEL2_TEST_CONTROL"])
        sign_in(ctl, token)
        wait_for(ctl, "return !!document.querySelector('[data-test=\"session-row\"]')")
        check("Réglages opens on Application", open_section(ctl, "application") is True and text(ctl, "settings-title") == "Application")
        open_section(ctl, "storage")
        shown = wait_for(ctl, "const p = document.querySelector('[data-test=\"local-folder-path\"]'); "
                              "return p && p.textContent !== '…' ? p.textContent : null")
        check("the row shows the default library folder", shown == library and text(ctl, "local-folder-line").startswith(
              "Dans votre dossier Images (VantelLibrary)."), repr(shown))
        click(ctl, "local-folder-change")
        pending = wait_for(ctl, "const p = document.querySelector('[data-test=\"local-folder-pending\"]'); return p && p.textContent")
        check("the folder picked in the dialog waits for confirmation", pending == chosen, repr(pending))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "settings-folder-confirm.png"))
        ctl.js("document.querySelector('[data-confirm]').click(); return true")
        wait_for(ctl, "return !document.querySelector('[data-test=\"local-folder-confirm\"]')")
        check("confirmed: kept in vantel2.json under localDestination",
              (store_file(home) or {}).get("localDestination") == chosen, repr(store_file(home)))
        check("the row shows the chosen folder", text(ctl, "local-folder-path") == chosen and
              text(ctl, "local-folder-line").startswith("Dossier personnalisé."))
        click(ctl, "local-folder-default")
        title = wait_for(ctl, "const t = document.querySelector('.vt-modal__title'); return t && t.textContent")
        check("the arrow asks to go back to the default", title == "Revenir au dossier par défaut ?", repr(title))
        ctl.js("document.querySelector('[data-confirm]').click(); return true")
        wait_for(ctl, "return !document.querySelector('[data-test=\"local-folder-confirm\"]')")
        saved = store_file(home)
        check("back to the default removes the key", saved is not None and "localDestination" not in saved, repr(saved))
        check("the row shows the default again, without the arrow", text(ctl, "local-folder-path") == library and
              not ctl.js("return !!document.querySelector('[data-test=\"local-folder-default\"]')"))
        ctl.request(op="close")
        app.wait(timeout=20)

        # 2. An import to s3rver, then moto_server added from Stockage and filled by the backup centre.
        env["VANTEL2_TEST_PICK"] = json.dumps(files)
        app = subprocess.Popen([app_exe], env=env)
        procs.append(app)
        ctl = wait_for_page(env["VANTEL2_TEST_CONTROL"])
        check("still signed in after the restart", wait_for(ctl, "return !!document.querySelector('[data-test=\"session-row\"]')") is True)
        ctl.js("document.querySelector('[data-test=\"session-row\"]').click(); return true")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"library-import\"]')")
        click(ctl, "library-import")
        phase = wait_for(ctl, "const b = document.querySelector('[data-test=\"import-banner\"]'); "
                              "const p = b && b.dataset.phase; return p === 'done' || p === 'error' ? p : null", deadline=60)
        prefix = user_id + "/"
        stored_a = s3a.objects(prefix)
        check("the import reaches s3rver", phase == "done" and len(stored_a) >= 12, f"{phase} {sorted(stored_a)}")
        click(ctl, "import-close")

        open_section(ctl, "storage")
        click(ctl, "storage-add")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"choice-external\"]')")
        click(ctl, "choice-external")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"dest-name\"]')")
        for field, value in (("dest-name", "Moto"), ("dest-endpoint", s3b.endpoint), ("dest-bucket", BUCKET_B),
                             ("dest-region", "us-east-1"), ("dest-access", "motokey"), ("dest-secret", "motokey")):
            set_field(ctl, field, value)
        click(ctl, "dest-test")
        tested = wait_for(ctl, "const r = document.querySelector('[data-test=\"dest-test-result\"]'); return r && r.textContent.trim()")
        check("the form's connection test reaches moto_server", bool(tested) and tested.startswith("Connecté"), repr(tested))
        click(ctl, "dest-save")
        check("saving opens the backup centre", wait_for(ctl, "return !!document.querySelector('[data-test=\"bc-recheck\"]')") is True)
        preview = {k for k in stored_a if k.endswith("/preview.jpg")}
        required = {k: v for k, v in stored_a.items() if k not in preview}
        filled = wait_for(ctl, "const r = document.querySelector('[data-test=\"bc-recheck\"]'); return !!r && !r.disabled && "
                               "[...document.querySelectorAll('[data-session] [data-cell] [data-state]')].every(c => c.dataset.state === 'synced')",
                          deadline=60)
        held = s3b.objects(prefix)
        check("the backup centre fills moto_server with every required object", filled is True and held == required,
              f"missing {sorted(set(required) - set(held))}, extra {sorted(set(held) - set(required))}")
        ctl.request(op="screenshot", path=os.path.join(artefacts, "settings-backup-filled.png"))
        click(ctl, "bc-close")
        moto_id = next(d["id"] for d in svc.call("GET", "/api/s3-destinations", token=token) if d["name"] == "Moto")
        state = wait_for(ctl, "const r = document.querySelector('[data-dest=\"%s\"] [data-test=\"dest-status\"]'); "
                              "return r && r.dataset.state === 'connected' ? r.textContent.trim() : null" % moto_id)
        check("the new destination's row is tested and connected", state == "Connecté", repr(state))
        summary = text(ctl, "storage-summary-title")
        check("the summary counts both locations connected", summary == "2 emplacements cloud connectés", repr(summary))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "settings-storage-desktop.png"))

        # 3. An update checked, downloaded and installed.
        body = json.dumps({"version": "0.3.0", "notes": "Corrections\nRéglages plus clairs", "pub_date": "2026-12-20T10:00:00Z",
                           "packageFile": package, "signature": signature}).encode()
        urllib.request.urlopen(urllib.request.Request(base + "/__test/update", data=body, method="POST",
                                                      headers={"Content-Type": "application/json"}), context=svc.tls).read()
        open_section(ctl, "updates")
        version = wait_for(ctl, "const v = document.querySelector('[data-test=\"update-version\"]'); "
                                "return v && !v.textContent.includes('…') ? v.textContent : null")
        check("the installed version", version == "Vantel 0.2.1", repr(version))
        click(ctl, "update-check")
        card = wait_for(ctl, "const c = document.querySelector('[data-test=\"update-card\"]'); return c && c.dataset.phase", deadline=30)
        check("the check finds the release", card == "available" and text(ctl, "update-latest") == "Vantel 0.3.0" and
              ctl.js("return document.querySelector('[data-test=\"update-notes\"]').textContent") == "Corrections\nRéglages plus clairs",
              repr(card))
        check("the navigation dot shows while it is available",
              ctl.js("return !!document.querySelector('[data-test=\"settings-update-dot\"]')") is True)
        click(ctl, "update-install")
        ready = wait_for(ctl, "const c = document.querySelector('[data-test=\"update-card\"]'); "
                              "return c && (c.dataset.phase === 'ready' || document.querySelector('[data-test=\"update-error\"]')) "
                              "? (c ? c.dataset.phase : 'error') : null", deadline=60)
        hint = text(ctl, "update-ready-hint")
        check("downloaded, verified and installed: the restart is offered", ready == "ready" and
              hint == "Téléchargée et vérifiée. Redémarrez Vantel pour passer en 0.3.0." and
              ctl.js("return !!document.querySelector('[data-test=\"update-restart\"]')") is True, f"{ready} {hint!r}")
        check("the application folder holds the new release", sorted(os.listdir(app_dir)) == ["vantel2", "vantel2.bin"],
              repr(os.listdir(app_dir)))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "settings-update-ready.png"))
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "desktop settings test",
                     tools=("node", "aws", "moto_server", "heif-enc", "ffmpeg", "minisign", "tar"), files=(MAIN, S3RVER), timeout=200)
