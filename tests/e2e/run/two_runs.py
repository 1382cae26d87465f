#!/usr/bin/env python3
"""Two `make run`s side by side (scripts/run.sh twice at once, under one
Xvfb display, D-Bus session and keyring), each with its own run folder
(VANTEL2_RUN_DIR) and S3 port: both seeds import every demo item through the
pipeline without touching the other's files, each window opens beside the
other and signs in to its own stand-in, each keeps its token under its own
Secret Service entry, and closing each window stops its own servers. The
downloaded package and its frames stay shared (build/demo-media), read only.

usage: two_runs.py BUILD/vantel2"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_window as window  # noqa: E402
from desktop_window import MAIN, ROOT, Service, check, free_port, procs  # noqa: E402
from demo_run import demo_identity, paste_code, port_open, secret, sign_in_code  # noqa: E402

WEDDING = "Mariage Claire & Hugo"
# What a seed says when an item of its own went missing under it.
TROUBLE = ("demo-seed: failed", "not imported", "video not encoded", "without thumbnail", "upload(s) failed",
           "could not be seeded", "No such file", "illisible")


class Run:
    """One scripts/run.sh in its own run folder, its output read as it comes."""

    def __init__(self, name, tmp, base_env, build):
        self.name, self.dir = name, os.path.join(tmp, name)
        self.run_dir = os.path.join(self.dir, "run")
        self.env = window.app_env(self.dir, DISPLAY=base_env["DISPLAY"], VANTEL2_RUN_DIR=self.run_dir,
                                  VANTEL2_DEMO_S3_PORT=str(free_port()))
        for k in ("VANTEL2_API_BASE", "VANTEL2_CA_FILE", "VANTEL2_SECRET_SERVICE", "VANTEL2_APP_ID", "VANTEL2_STANDIN_PORT"):
            self.env.pop(k, None)
        self.lines, self.ready = [], threading.Event()
        self.proc = subprocess.Popen(["bash", os.path.join(ROOT, "scripts/run.sh"), build], env=self.env, cwd=ROOT,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        procs.append(self.proc)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            print(f"  {self.name}: {line}", flush=True)
            self.lines.append(line)
            if line.startswith("run: or press"):
                self.ready.set()
        self.ready.set()

    def service(self):
        with open(os.path.join(self.run_dir, "webservice.json")) as f:
            info = json.loads(f.readline())
        return Service(info["baseUrl"], info["caFile"]), info["demoToken"]

    def library(self):
        return os.path.join(self.run_dir, "demo/cache/com.vantel2.app/VantelLibrary")


def wedding_items(run):
    """The wedding's live and trashed items on the run's own stand-in."""
    svc, token = run.service()
    session = next(s for s in svc.call("GET", "/api/sessions", token=token) if s["name"] == WEDDING)
    live = svc.call("GET", f"/api/photos/session/{session['id']}", token=token)
    trashed = svc.call("GET", f"/api/photos/session/{session['id']}?trashed=true", token=token)
    return live, trashed


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-two-runs-")
    build = os.path.dirname(exe)
    env = dict(os.environ)
    env["DISPLAY"] = window.start_xvfb(procs)
    window.start_keyring(env, procs)
    try:
        runs = [Run(n, tmp, env, build) for n in ("a", "b")]
        for r in runs:
            r.ready.wait(timeout=180)
        for r in runs:
            trouble = [l for l in r.lines if any(t in l for t in TROUBLE)]
            check(f"run {r.name}: its seed puts every demo item in place while the other seeds too",
                  any("media in place" in l for l in r.lines) and not trouble, repr(trouble or r.lines[-5:]))
        ports = [r.env["VANTEL2_DEMO_S3_PORT"] for r in runs]
        check("each run has its own S3 server", all(any(f"http://127.0.0.1:{p}" in l for l in r.lines)
                                                    for r, p in zip(runs, ports)))

        ctls = [window.wait_for_page(r.env["VANTEL2_TEST_CONTROL"]) for r in runs]
        check("both windows open, side by side", all(r.proc.poll() is None for r in runs))
        for r, ctl in zip(runs, ctls):
            code = sign_in_code(r.lines)
            names = paste_code(ctl, code)
            check(f"run {r.name}: its code signs its window in to its own stand-in", bool(names) and WEDDING in names,
                  repr(names))
            service = demo_identity(r.run_dir, build)
            check(f"run {r.name}: its token under its own Secret Service entry", secret(env, service) == code,
                  repr((service, secret(env, service))))
        check("the two runs have distinct identities", demo_identity(runs[0].run_dir, build) != demo_identity(runs[1].run_dir, build))
        ctls[0].request(op="screenshot", path=os.path.join(window.artefacts_dir(), "two-runs-a.png"))

        ids = []
        for r in runs:
            live, trashed = wedding_items(r)
            clips = [p for p in live if p.get("media_type") == "video"]
            check(f"run {r.name}: the wedding holds 37 photos and the clip, 3 in the trash",
                  len(live) == 38 and len(trashed) == 3 and len(clips) == 1, repr((len(live), len(trashed), len(clips))))
            lib = r.library()
            missing = [p["id"] for p in live + trashed if not os.path.isfile(os.path.join(lib, p["id"], "thumb.jpg"))]
            check(f"run {r.name}: every item has its thumbnail in its own library", not missing, repr(missing[:3]))
            renditions = sorted(f for f in os.listdir(os.path.join(lib, clips[0]["id"])) if f.startswith("video_")) if clips else []
            check(f"run {r.name}: the clip's renditions are whole in its own library",
                  renditions == ["video_1080.mp4", "video_360.mp4"], repr(renditions))
            check(f"run {r.name}: its shoots were built in its own run folder and cleared",
                  os.path.isdir(os.path.join(r.run_dir, "demo-media")) and
                  not os.path.exists(os.path.join(r.run_dir, "demo-media/shoots")))
            ids.append({p["id"] for p in live + trashed})
        check("neither library holds the other's items",
              not (set(os.listdir(runs[0].library())) & ids[1]) and not (set(os.listdir(runs[1].library())) & ids[0]))
        shared = os.path.join(build, "demo-media")
        left = [n for n in os.listdir(shared) if n not in ("extract", "frames")]
        check("the shared package cache holds only the package and its frames", not left, repr(left))

        for r, ctl in zip(runs, ctls):
            ctl.request(op="close")
            check(f"run {r.name}: closing its window ends it", r.proc.wait(timeout=30) == 0, repr(r.proc.returncode))
        time.sleep(0.5)
        check("and stops both S3 servers", not any(port_open(int(p)) for p in ports))
    finally:
        window.stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return window.report()


if __name__ == "__main__":
    window.run_private(__file__, main, "two make runs side by side", tools=("node", "secret-tool"), timeout=300,
                       files=(MAIN, os.path.join(ROOT, "frontend/dist/index.html"),
                              os.path.join(ROOT, "tests/s3/node_modules/s3rver")))
