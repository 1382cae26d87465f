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
import hashlib
import importlib.util
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "../../.."))
MAIN = os.path.join(ROOT, "webservice/dist/main.js")
S3RVER = os.path.join(ROOT, "tests/s3/node_modules/s3rver/bin/s3rver.js")
found = importlib.util.spec_from_file_location("desktop_e2e", os.path.join(HERE, "desktop.e2e.py"))
desk = importlib.util.module_from_spec(found)
found.loader.exec_module(desk)
check, Control, wait_for, stop_all, procs, Service = (desk.check, desk.Control, desk.wait_for, desk.stop_all, desk.procs,
                                                    desk.Service)
BUCKET = "e2e-import"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def q(sel):
    return json.dumps(sel)


def set_field(ctl, test, value):
    ctl.js("const f = document.querySelector('[data-test=\"%s\"]'); f.value = %s; f.dispatchEvent(new Event('input')); return true"
           % (test, json.dumps(value)))


def click(ctl, test):
    return ctl.js("const b = document.querySelector('[data-test=\"%s\"]'); if (!b) return false; b.click(); return true" % test)


class S3:
    """One S3 server seen through the aws CLI, an independent client."""

    def __init__(self, endpoint, key, bucket):
        self.endpoint, self.bucket = endpoint, bucket
        self.env = dict(os.environ, AWS_ACCESS_KEY_ID=key, AWS_SECRET_ACCESS_KEY=key, AWS_DEFAULT_REGION="us-east-1",
                        AWS_EC2_METADATA_DISABLED="true")

    def api(self, *args):
        """The command's JSON answer; True for a success that prints
        nothing, None for a failure."""
        r = subprocess.run(["aws", "--endpoint-url", self.endpoint, "s3api", *args], env=self.env, capture_output=True,
                           text=True)
        return json.loads(r.stdout) if r.returncode == 0 and r.stdout.strip() else (r.returncode == 0 or None)

    def create_bucket(self):
        end = time.time() + 20
        while not self.api("create-bucket", "--bucket", self.bucket):
            if time.time() > end:
                raise RuntimeError(f"no S3 server at {self.endpoint}")
            time.sleep(0.3)

    def objects(self, prefix):
        listed = self.api("list-objects-v2", "--bucket", self.bucket, "--prefix", prefix)
        return {o["Key"]: o["Size"] for o in listed.get("Contents", [])} if isinstance(listed, dict) else {}

    def delete(self, key):
        return self.api("delete-object", "--bucket", self.bucket, "--key", key)

    def sha256(self, key, folder):
        out = os.path.join(folder, "fetched")
        return digest(out) if self.api("get-object", "--bucket", self.bucket, "--key", key, out) else None


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def sign_in(ctl, token):
    """Pastes the sign-in code on the sign-in screen."""
    wait_for(ctl, "return !!document.querySelector('[data-test=\"code\"]')")
    set_field(ctl, "code", token)
    ctl.js("document.querySelector('[data-test=\"code\"]').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); return true")


def make_files(folder):
    os.makedirs(folder)
    jpg, png, heic = (os.path.join(folder, n) for n in ("IMG_0001.JPG", "scan.png", "phone.HEIC"))
    gen = ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", "-y"]
    subprocess.run(gen + [jpg], check=True)
    subprocess.run(gen + [png], check=True)
    subprocess.run(["heif-enc", "-q", "60", "-o", heic, jpg], check=True, stdout=subprocess.DEVNULL)
    return [jpg, png, heic]


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-import-e2e-")
    home = os.path.join(tmp, "home")
    port = free_port()
    s3_endpoint = f"http://127.0.0.1:{port}"
    procs.append(subprocess.Popen(["node", S3RVER, "-d", os.path.join(tmp, "s3"), "-a", "127.0.0.1", "-p", str(port),
                                   "--silent", "--no-vhost-buckets"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    s3 = S3(s3_endpoint, "S3RVER", BUCKET)
    s3.create_bucket()

    # The stand-in's managed storage is the destination's bucket, so its
    # signed addresses serve what the import uploaded there.
    standin = subprocess.Popen(["node", MAIN, "--port", "0", "--data", os.path.join(tmp, "data"), "--test",
                                "--s3-endpoint", s3_endpoint, "--s3-bucket", BUCKET], stdout=subprocess.PIPE, env=dict(os.environ,
                                VANTEL2_S3_ACCESS_KEY="S3RVER", VANTEL2_S3_SECRET_KEY="S3RVER"))
    procs.append(standin)
    info = json.loads(standin.stdout.readline())
    base, ca = info["baseUrl"], info["caFile"]
    call = Service(base, ca).call

    seeded = call("POST", "/__test/seed", {
        "users": [{"email": "imp@example.test", "password": "pw-import", "name": "Im Port"}],
        "sessions": [{"user": "imp@example.test", "name": "Shoot A", "shoot_date": "2025-06-14"},
                     {"user": "imp@example.test", "name": "Shoot B", "shoot_date": "2025-05-01"}],
    })
    token = seeded["users"][0]["token"]
    user_id = seeded["users"][0]["id"]
    files = make_files(os.path.join(tmp, "shoot"))

    env = desk.app_env(tmp, VANTEL2_API_BASE=base, VANTEL2_CA_FILE=ca, VANTEL2_TEST_PICK=json.dumps(files))
    library = os.path.join(home, "Pictures/VantelLibrary")
    desk.start_app(exe, env, procs)
    artefacts = os.path.join(ROOT, "build/test-artefacts")
    os.makedirs(artefacts, exist_ok=True)
    try:
        ctl = Control(env["VANTEL2_TEST_CONTROL"])
        sign_in(ctl, token)
        rows = wait_for(ctl, "return document.querySelectorAll('[data-test=\"session-row\"]').length === 2")
        check("signed in, the two sessions listed", rows is True)

        # No destination yet: the storage footer opens the choice, then the form.
        wait_for(ctl, "return document.querySelector('[data-test=\"storage-footer\"]').textContent.includes('Configurer')")
        click(ctl, "storage-footer")
        check("the storage footer opens the choice dialog", wait_for(ctl, "return !!document.querySelector('[data-test=\"choice-external\"]')") is True)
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
    print(f"{desk.passes} passed, {desk.failures} failed")
    return 1 if desk.failures else 0


if __name__ == "__main__":
    desk.run_private(__file__, main, "desktop import test", tools=("node", "aws", "heif-enc", "ffmpeg"), files=(MAIN, S3RVER))
