#!/usr/bin/env python3
"""The grid benchmark's figures in the desktop window under Xvfb, with the
thumbnails read from the local library (run by grid-bench.mjs inside a
private D-Bus session).
    desktop-bench.py VANTEL2_EXECUTABLE SETTINGS.json   ({"base","ca","token","dir","sizes","runs","loupe"})"""
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tests/e2e"))
import desktop_window as dw  # noqa: E402


def main(exe, cfg):
    with open(os.path.join(HERE, "measure.js")) as f:
        measure = f.read()
    env = dw.app_env(cfg["dir"], VANTEL2_API_BASE=cfg["base"], VANTEL2_CA_FILE=cfg["ca"])
    procs = []
    try:
        dw.start_app(exe, env, procs)
        ctl = dw.wait_for_page(env["VANTEL2_TEST_CONTROL"])

        def wait(body, deadline=30):
            import time
            end = time.time() + deadline
            while time.time() < end:
                try:
                    v = ctl.js(body)
                    if v:
                        return v
                except RuntimeError:
                    pass
                time.sleep(0.2)
            raise RuntimeError(f"timed out: {body[:80]}")

        wait("return !!document.querySelector('[data-test=\"code\"]')")
        ctl.js("const f = document.querySelector('[data-test=\"code\"]'); f.value = %s; f.dispatchEvent(new Event('input'));"
               "f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); return true" % json.dumps(cfg["token"]))
        ready = "return document.querySelectorAll('[data-test=\"session-row\"]').length >= %d" % len(cfg["sizes"])
        wait(ready)
        state = ctl.request(op="window")
        print(f"window {state.get('width', '?')} × {state.get('height', '?')}, median of {cfg['runs']} runs")
        for n in cfg["sizes"]:
            print(f"-- {n} items")
            opens = []
            for _ in range(cfg["runs"]):
                ctl.js("window.__before = true; location.reload(); return true")
                wait("return !window.__before && [...document.querySelectorAll('[data-test=\"session-row\"]')]"
                     ".some((r) => r.textContent.includes(%s))" % json.dumps(f"Banc {n}"))
                ctl.js(measure + "; return true")
                opens.append(ctl.js("return await window.__bench.openSession(%s, %d)" % (json.dumps(f"Banc {n}"), n)))
            print(f"open (cells in, first rows painted)  {statistics.median(opens):8.0f} ms")
            for v in (90, 280, 150):
                print(f"density → {v} (next frame)           {ctl.js('return await window.__bench.density(%d)' % v):8.0f} ms")
            sc = ctl.js("return await window.__bench.scroll('[data-test=\"library-scroll\"]', 4000, 3)")
            print(f"scroll 4000 px/s, p95 frame          {sc['p95']:8.1f} ms ({sc['frames']} frames to {sc['reached']} px)")
            ctl.js("document.querySelector('[data-test=\"library-scroll\"]').scrollTop = 0; return true")
            # (label, untimed set-up or None, timed call)
            timings = [("click (next frame)", None, "window.__bench.click(0)"),
                       ("Shift-click across the list", None, "window.__bench.click(-1, {shiftKey: true})"),
                       ("Ctrl+A from one selected", "window.__bench.click(0)", "window.__bench.selectAll()"),
                       ("name sort", None, "window.__bench.sort('name-asc')")]
            for name, setup, call in timings:
                if setup:
                    ctl.js("return await " + setup)
                print(f"{name:37}{ctl.js('return await ' + call):8.0f} ms")
        loupe = cfg.get("loupe")
        if loupe:
            # One run: the page's image cache outlives a reload, so a second
            # run would read the previews from memory. The reference runs
            # after it on addresses of its own (a query the host ignores).
            print(f"-- loupe, {loupe['n']} items, {loupe['steps']} steps (local previews, one run)")
            ctl.js("window.__before = true; location.reload(); return true")
            wait("return !window.__before && [...document.querySelectorAll('[data-test=\"session-row\"]')]"
                 ".some((r) => r.textContent.includes('Banc loupe'))")
            ctl.js(measure + "; return true")
            ctl.js("[...document.querySelectorAll('[data-test=\"session-row\"]')].find((r) => r.textContent.includes('Banc loupe'))"
                   ".click(); return true")
            wait("return !!document.querySelector('[data-test=\"photo-cell\"]')")
            ctl.js("window.__bench.enterLoupe(); return true")
            wait("return !!document.querySelector('[data-test=\"loupe\"]')")
            opened = ctl.js("return await window.__bench.openInLoupe(%s)" % json.dumps(loupe["session"]))
            steps = ctl.js("return await window.__bench.loupeSteps(%d)" % loupe["steps"])
            state = ctl.js("return window.__bench.loupeState()")
            local = "const f = (p) => window.__VANTEL2__.localFileUrl(p) + '?ref'; "
            ref_open = ctl.js(local + "return await window.__bench.staticLoupe(%s.map(f), %s.map(f), %s)"
                              % (json.dumps(loupe["previews"]), json.dumps(loupe["thumbs"]), json.dumps(state["stage"])))
            ref_steps = ctl.js(local + "return await window.__bench.staticSteps(%s.map(f), %d)" % (json.dumps(loupe["previews"]), loupe["steps"]))
            p95 = lambda xs: sorted(xs)[int(len(xs) * 0.95)]
            for name, a, b in (("open (session shown in the loupe)", opened, ref_open),
                               ("key to new preview, median", statistics.median(steps), statistics.median(ref_steps)),
                               ("key to new preview, p95", p95(steps), p95(ref_steps))):
                print(f"{name:37}{a:8.0f} ms   reference {b:6.0f} ms   ratio {a / max(b, 0.1):.2f}")
            print(f"thumbnails handed out                {state['handed']:8.0f} of {loupe['n']}")
        return 0
    finally:
        dw.stop_all(procs)


if __name__ == "__main__":
    with open(sys.argv[2]) as f:
        sys.exit(main(os.path.abspath(sys.argv[1]), json.load(f)))
