#!/usr/bin/env python3
"""`make run` as a new user meets it (scripts/run.sh, under Xvfb with a
private D-Bus session and keyring): it prints the demo's sign-in code, the
code pasted under "J'ai déjà un code de connexion" signs the window in to
the demo account, the demo keeps its token under its own Secret Service
entry while the user's own entry stays as it was, the demo opens its own
window while the user's own Vantel2 is open (a deep link still reaches the
user's), closing the window stops the servers, and a taken S3 port stops the run with a clear text before
anything starts. Everything lives in a temporary run folder
(VANTEL2_RUN_DIR) and home.

usage: demo_run.py BUILD/vantel2"""
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import desktop_window as window  # noqa: E402
from desktop_window import MAIN, ROOT, check, free_port, procs, wait_for  # noqa: E402

USER_TOKEN = "the-user-s-own-token"


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def secret(env, service):
    return subprocess.run(["secret-tool", "lookup", "service", service, "key", "vantel2-token"], env=env,
                          capture_output=True, text=True).stdout


def demo_identity(run_dir, build):
    """The demo's application id and Secret Service entry for a run folder (scripts/demo-env.sh)."""
    run_dir, build = os.path.realpath(run_dir), os.path.realpath(build)
    if run_dir == build:
        return "com.vantel2.app.demo"
    return "com.vantel2.app.demo.r" + hashlib.sha256(run_dir.encode()).hexdigest()[:8]


def paste_code(ctl, code):
    """Opens "J'ai déjà un code de connexion", pastes the code and presses
    Enter; answers the session names the window then shows (None if none).
    The sign-in screen is mounted once the page has read its stored token,
    which on a loaded machine can come well after the page itself."""
    if not wait_for(ctl, deadline=30, body="return !!document.querySelector('details.code summary')"):
        return None
    ctl.js("document.querySelector('details.code summary').click(); "
           "const f = document.querySelector('[data-test=\"code\"]'); f.value = %s;"
           "f.dispatchEvent(new Event('input')); f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));"
           "return true" % json.dumps(code))
    return wait_for(ctl, deadline=30, body="const n = [...document.querySelectorAll('[data-test=\"session-name\"]')]"
                                           ".map((e) => e.textContent.trim()); return n.length ? n : null")


def sign_in_code(lines):
    """The sign-in code make run printed: the line after the one saying where to paste it."""
    paste = [i for i, l in enumerate(lines) if "J'ai déjà un code de connexion" in l]
    return lines[paste[0] + 1].strip() if paste and paste[0] + 1 < len(lines) else ""


def read_until(stream, pred, deadline=60):
    """The lines of `stream` up to the first that matches; [] at the end."""
    lines, end = [], time.time() + deadline
    while time.time() < end:
        line = stream.readline()
        if not line:
            break
        line = line.rstrip("\n")
        print(f"  run.sh: {line}", flush=True)
        lines.append(line)
        if pred(line):
            return lines
    return lines


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-run-e2e-")
    build = os.path.dirname(exe)
    env = window.app_env(tmp, VANTEL2_RUN_DIR=os.path.join(tmp, "run"), VANTEL2_DEMO_S3_PORT=str(free_port()))
    settings = ("VANTEL2_API_BASE", "VANTEL2_CA_FILE", "VANTEL2_SECRET_SERVICE", "VANTEL2_APP_ID", "VANTEL2_STANDIN_PORT")
    for k in settings:
        env.pop(k, None)
    env["DISPLAY"] = window.start_xvfb(procs)
    window.start_keyring(env, procs)
    # The user's own sign-in, which the demo must leave alone.
    subprocess.run(["secret-tool", "store", "--label", "Vantel2 (the user's own)", "service", "com.vantel2.app",
                    "key", "vantel2-token"], input=USER_TOKEN, text=True, env=env, check=True)
    # The user's own Vantel2, open on the same session bus (its own home).
    own_env = window.app_env(os.path.join(tmp, "own"), DISPLAY=env["DISPLAY"],
                             VANTEL2_TEST_CONTROL=os.path.join(tmp, "own.sock"))
    for k in settings:
        own_env.pop(k, None)
    own = subprocess.Popen([exe], env=own_env, stderr=subprocess.DEVNULL)
    procs.append(own)
    try:
        own_ctl = window.wait_for_page(own_env["VANTEL2_TEST_CONTROL"])
        run = subprocess.Popen(["bash", os.path.join(ROOT, "scripts/run.sh"), build], env=env, cwd=ROOT,
                               stdout=subprocess.PIPE, text=True)
        procs.append(run)
        said = read_until(run.stdout, lambda l: l.startswith("run: or press"))
        # The rest of its output (the application's) goes on to ours.
        threading.Thread(target=lambda: read_until(run.stdout, lambda _: False, deadline=600), daemon=True).start()
        code = sign_in_code(said)
        check("make run prints the sign-in code with the line that says where to paste it", len(code) > 20,
              repr(said))
        check("make run names the password way too", any("demo@vantel.test / vantel-demo" in l for l in said),
              repr(said))

        ctl = window.wait_for_page(env["VANTEL2_TEST_CONTROL"])
        check("the demo opens its own window beside the user's own Vantel2", own.poll() is None and run.poll() is None)
        shown = wait_for(ctl, "return !!document.querySelector('[data-test=\"auth-screen\"]')")
        check("a new user meets the sign-in screen", shown is True)
        names = paste_code(ctl, code)
        check("the pasted code signs the window in to the demo account",
              bool(names) and "Mariage Claire & Hugo" in names, repr(names))
        artefacts = os.path.join(build, "test-artefacts")
        os.makedirs(artefacts, exist_ok=True)
        ctl.request(op="screenshot", path=os.path.join(artefacts, "run-demo.png"))

        demo_service = demo_identity(env["VANTEL2_RUN_DIR"], build)
        check("the demo keeps its token under its own Secret Service entry (its run folder's)",
              demo_service.startswith("com.vantel2.app.demo.r") and secret(env, demo_service) == code,
              repr((demo_service, secret(env, demo_service))))
        check("the user's own entry is left as it was", secret(env, "com.vantel2.app") == USER_TOKEN,
              repr(secret(env, "com.vantel2.app")))
        check("the demo's files stay in the run folder",
              os.path.isdir(os.path.join(tmp, "run/demo/data/com.vantel2.app")), repr(os.listdir(tmp)))

        # A deep link opened as the desktop entry opens it (the user's own
        # settings) goes to the user's own window, not to the demo's.
        link = "vantel2://e2e/own-window"
        handed = subprocess.run([exe, link], env=own_env, capture_output=True, text=True, timeout=30)
        current = "return await window.__VANTEL2__.service('deeplink.current')"
        check("a deep link reaches the user's own window", handed.returncode == 0 and
              wait_for(own_ctl, "const l = await window.__VANTEL2__.service('deeplink.current'); return l || null")
              == link, repr((handed.returncode, handed.stderr[-300:])))
        check("and not the demo's", ctl.js(current) is None)
        own_ctl.request(op="close")
        check("the user's own window closes on its own", own.wait(timeout=30) == 0, repr(own.returncode))

        ctl.request(op="close")
        check("closing the window ends make run", run.wait(timeout=30) == 0, repr(run.returncode))
        time.sleep(0.5)
        check("and stops the local S3 server", not port_open(int(env["VANTEL2_DEMO_S3_PORT"])))
        check("and the stand-in", not os.path.exists(os.path.join(tmp, "run/webservice.pid")))

        # A taken S3 port: a clear text, nothing started.
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            port = busy.getsockname()[1]
            env2 = dict(env, VANTEL2_DEMO_S3_PORT=str(port), VANTEL2_RUN_DIR=os.path.join(tmp, "run2"),
                        VANTEL2_TEST_CONTROL=os.path.join(tmp, "control2.sock"))
            second = subprocess.run(["bash", os.path.join(ROOT, "scripts/run.sh"), build], env=env2, cwd=ROOT,
                                    capture_output=True, text=True, timeout=60)
        check("a taken S3 port stops make run with a clear text",
              second.returncode != 0 and f"port {port} of 127.0.0.1 is taken" in second.stderr
              and "VANTEL2_DEMO_S3_PORT" in second.stderr, repr((second.returncode, second.stderr)))
        check("and starts neither the stand-in nor the window",
              not os.path.exists(os.path.join(tmp, "run2/webservice.json"))
              and not os.path.exists(env2["VANTEL2_TEST_CONTROL"]))
    finally:
        window.stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return window.report()


if __name__ == "__main__":
    window.run_private(__file__, main, "make run test", tools=("node", "secret-tool", "xdg-mime"),
                     files=(MAIN, os.path.join(ROOT, "frontend/dist/index.html"),
                            os.path.join(ROOT, "tests/s3/node_modules/s3rver")))
