#!/usr/bin/env python3
"""The desktop window renders like the browser: the demo account of `make
run` (scripts/start-webservice.sh and scripts/demo-seed.py on a local
s3rver, its media imported through the real pipeline) with a few records
whose names carry accented capitals, opened at 1280 × 800 in Debian's
chromium and in the window (WebKitGTK under Xvfb), both put through the
same steps: the library home, the session form and the deletion
confirmation, a session's grid and its loupe, the deliveries, a delivery
page, the clients, the site editor and the settings. In both engines:
- the Geist face is loaded from the build and in use, and Geist Mono
  loads (a FontFace `loaded`, not document.fonts.check, which answers true
  for a family that has no face at all);
- the boxes of each screen's key elements lie within 3 px of each other;
- each accented capital ("É", "À", "Ç", "Î"…) shown in a text or a field is
  drawn whole, inside its box: its ink on the screenshot, in the glyph's
  column, is as tall as the face draws it and within the box that clips it;
- the site's mosaic gallery has no empty column, its columns differ by at
  most one cell, and both engines put the same photos in the same columns,
  on the desktop and tablet widths; each image has its record's
  proportions before it loads, and they are the loaded image's, so the
  columns stand as they will before the images arrive;
- the window speaks French (navigator.languages, Intl) on a C.UTF-8 process;
- a dialog's backdrop dims and blurs the page behind it alike: the sidebar's
  brightness and detail on the screenshot, with the session form open and
  after it closed, lose the same share in both engines;
- the striped backgrounds are drawn alike, with what lies over them hidden:
  the watermark preview's diagonal stripes (two colours, sharp edges, 17 px
  apart along a row) and the inspector's camera screen scan lines (one row in
  three, as bright in both engines, across the whole screen, the inspector
  scrolled).
Screenshots: build/test-artefacts/engines-<screen>-{window,chromium}.png (and
engines-formulaire-seance-*-behind.png, the page once the dialog closed;
engines-<screen>-*-motif.png, a striped background bare).

usage: engines.e2e.py VANTEL2_EXECUTABLE   (fails when a tool is missing)"""
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../tests/e2e"))
sys.path.insert(0, HERE)
from desktop_window import (MAIN, ROOT, S3RVER, Control, app_env, artefacts_dir, check, free_port, procs, report,  # noqa: E402
                            run_private, sign_in, start_app, start_s3rver, stop_all, wait_for)
from ink import Picture, brightness_and_detail, ink_rows, scanlines, stripes  # noqa: E402

with open(os.path.join(HERE, "engines-page.js"), encoding="utf-8") as f:
    PAGE = f.read()
# Within this many pixels a box counts as the same in both engines. WebKitGTK lays a line
# whose height is a fraction of a pixel on the whole pixel below (13 px at 1.45: 18 px, chromium
# 18.85), so boxes further down a list drift by up to a pixel a line: the first ones are compared.
BOX_SLACK = 3
# Records added to the demo account, named as photographers name them.
CLIENT = "Élodie Çelik"
SESSIONS = [("Échec test", "Église Saint-Jean"), ("Île d’Yeu — À deux", "Îlot Çà et là")]
DELIVERY = "Ça tourne — Élodie"


class Chromium(Control):
    """chromium-control.mjs, spoken to as the window's control channel is."""

    class _Pipe:
        def __init__(self, proc):
            self.proc = proc

        def write(self, data):
            self.proc.stdin.write(data)

        def flush(self):
            self.proc.stdin.flush()

        def readline(self):
            return self.proc.stdout.readline()

    def __init__(self, address, token):  # pylint: disable=super-init-not-called
        env = dict(os.environ, VANTEL2_TOKEN=token, NODE_EXTRA_CA_CERTS=os.path.join(ROOT, "webservice/certs/ca.pem"))
        proc = subprocess.Popen(["node", os.path.join(HERE, "chromium-control.mjs"), address], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, env=env)
        procs.append(proc)
        self.file, self.next_id = self._Pipe(proc), 0


def q(text):
    return json.dumps(text)


# Page steps, the same in both engines: each waits (up to 20 s) for what it opened.
UNTIL = """const until = async (ok, what) => { const end = Date.now() + 20000;
  while (!(await ok())) { if (Date.now() > end) throw new Error('not shown: ' + what); await new Promise((r) => setTimeout(r, 100)) } };
const $ = (s) => document.querySelector(s), $$ = (s) => [...document.querySelectorAll(s)];
const loaded = (s, n = 12) => $$(s).slice(0, n).every((i) => i.complete && i.naturalWidth > 0);
const row = (name) => $$('[data-test="session-row"]').find((r) => r.textContent.includes(name));
const closeModal = async () => { $('.vt-modal__close')?.click(); await until(() => !$('.vt-modal'), 'the dialog closed') };
"""

SCREENS = [
    {
        "name": "accueil",
        "go": """$('[data-test="rail-library"]').click();
            await until(() => $$('[data-test="session-card"]').length >= 6 && loaded('[data-test="card-cover"] img'), 'the session cards');""",
        "boxes": {"sidebar": '[data-test="sidebar"]', "topbar": '[data-test="topbar"]', "search": '[data-test="search"]',
                  "first month": '[data-test="month-label"]', "first row": '[data-test="session-row"]',
                  "first card": '[data-test="session-card"]', "first card name": '[data-test="card-name"]',
                  "overview count": '[data-test="overview-count"]'},
        "accents": {"sidebar": '[data-test="sidebar"]', "cards": '[data-test="overview"]'},
    },
    {
        "name": "formulaire-seance",
        "go": """row(%s).click();
            await until(() => $('[data-test="library-rename"]'), 'the session');
            $('[data-test="library-rename"]').click();
            await until(() => $('[data-test="session-form"]') && $('[data-test="session-client-field"]').selectedIndex > 0, 'the session form');"""
              % q(SESSIONS[0][0]),
        "boxes": {"dialog": '.vt-modal', "name field": '[data-test="session-name-field"]', "type": '[data-test="session-type-field"]',
                  "date": '[data-test="session-date-field"]', "place": '[data-test="session-location-field"]',
                  "client": '[data-test="session-client-field"]', "save": '[data-test="session-save"]'},
        "accents": {"form": '[data-test="session-form"]'},
        "leave": "await closeModal();",
        # The page behind the dialog's backdrop, outside the dialog.
        "backdrop": '[data-test="sidebar"]',
    },
    {
        "name": "suppression",
        "go": """row(%s).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 120, clientY: 300 }));
            await until(() => $('[data-test="menu-delete"]'), 'the session menu');
            $('[data-test="menu-delete"]').click();
            await until(() => $('.vt-confirm__typed .input'), 'the typed confirmation');
            const f = $('.vt-confirm__typed .input'); f.value = %s; f.dispatchEvent(new Event('input'));""" % (q(SESSIONS[0][0]), q(SESSIONS[0][0])),
        # The session menu offers the deletion in the desktop window only.
        "engines": ["window"],
        "boxes": {},
        "accents": {"confirmation": '.vt-modal'},
        "leave": "await closeModal();",
    },
    {
        "name": "grille",
        "go": """row('Mariage Claire & Hugo').click();
            await until(() => $$('[data-test="photo-cell"]').length >= 20 && loaded('[data-test="photo-cell"] img'), 'the grid');""",
        "boxes": {"grid": '[data-test="photo-grid"]', "first cell": '[data-test="photo-cell"]',
                  "eighth cell": '[data-test="photo-cell"]:nth-child(8)', "status bar": '[data-test="status-bar"]'},
        "accents": {"sidebar": '[data-test="sidebar"]'},
    },
    {
        "name": "loupe",
        "go": """$('[data-test="view-loupe"]').click();
            await until(() => $('[data-test="loupe-stage"] img') && loaded('[data-test="loupe-stage"] img'), 'the loupe');""",
        "boxes": {"loupe": '[data-test="loupe"]', "stage": '[data-test="loupe-stage"]', "image": '[data-test="loupe-stage"] img',
                  "filmstrip": '[data-test="filmstrip"]'},
        "accents": {},
    },
    {
        "name": "livraisons",
        "go": """$('[data-test="rail-deliveries"]').click();
            await until(() => $$('[data-test="delivery-card"]').length >= 3, 'the deliveries');""",
        "boxes": {"title": '[data-test="deliveries-title"]', "first card": '[data-test="delivery-card"]',
                  "second card": '[data-test="delivery-card"]:nth-child(2)'},
        "accents": {"deliveries": '[data-test="deliveries-view"]'},
    },
    {
        "name": "page-livraison",
        "go": """$$('[data-test="delivery-card"]').find((c) => c.textContent.includes('Galerie du mariage')).click();
            await until(() => $('[data-test="delivery-name"]') && $$('[data-test="delivery-page"] img').length > 0
              && loaded('[data-test="delivery-page"] img', 4), 'the delivery page');""",
        # Not the public address: it is set in Geist Mono, whose advances WebKitGTK rounds to whole
        # pixels (7 px a character at 12 px, 7.2 in chromium).
        "boxes": {"page": '[data-test="delivery-page"]', "name": '[data-test="delivery-name"]', "back": '[data-test="delivery-back"]',
                  "pane": '[data-test="delivery-pane"]'},
        "accents": {"sidebar": '[data-test="sidebar"]', "page": '[data-test="delivery-page"]'},
    },
    {
        "name": "clients",
        "go": """$('[data-test="rail-clients"]').click();
            await until(() => $$('[data-test="client-row"]').length >= 5, 'the clients');""",
        "boxes": {"first row": '[data-test="client-row"]', "second row": '[data-test="client-row"]:nth-child(2)',
                  "first name": '[data-test="client-name"]'},
        "accents": {"clients": '[data-test="clients-view"]'},
    },
    {
        "name": "editeur-site",
        "go": """$('[data-test="rail-site"]').click();
            await until(() => $$('.l-masonry [data-test="gallery-cell"] img').length >= 6 && loaded('.l-masonry img', 3), 'the site preview');""",
        "boxes": {"canvas": '[data-test="site-canvas"]', "frame": '[data-test="site-frame"]', "nav": '[data-test="site-nav"]',
                  "first block": '[data-test="preview-block"]', "mosaic": '.l-masonry .cells'},
        "accents": {"tree": '[data-test="sidebar"]'},
    },
    {
        "name": "reglages",
        "go": """$('[data-test="settings"]').click();
            await until(() => $('[data-test="settings-view"]') && $('[data-test="settings-title"]'), 'the settings');""",
        "boxes": {"view": '[data-test="settings-view"]', "title": '[data-test="settings-title"]', "pane": '[data-test="settings-pane"]'},
        "accents": {"settings": '[data-test="settings-view"]'},
    },
    {
        "name": "filigrane",
        "go": """$('[data-test="settings-nav-watermark"]').click();
            await until(() => $('[data-test="wm-preview"]'), 'the watermark settings');
            $('[data-test="wm-preview"]').scrollIntoView({ block: 'center' });""",
        "boxes": {"preview": '[data-test="wm-preview"]'},
        "accents": {},
        "pattern": {"kind": "stripes", "box": '[data-test="wm-preview"]'},
    },
    {
        # Scrolled: at the top WebKitGTK drew the old repeating gradient right, scrolled it smeared it.
        "name": "inspecteur",
        "go": """$('[data-test="rail-library"]').click();
            await until(() => row('Mariage Claire & Hugo'), 'the sessions');
            row('Mariage Claire & Hugo').click();
            await until(() => $$('[data-test="photo-cell"]').length >= 20 && loaded('[data-test="photo-cell"] img'), 'the grid');
            $('[data-test="photo-cell"]').click();
            await until(() => $('[data-test="camera-lcd"]') && $('[data-test="insp-preview-img"]')?.complete, 'the camera screen');
            const body = $('[data-test="camera-lcd"]').closest('.body');
            body.scrollTop = body.scrollHeight;""",
        # Not the camera screen's own box: its monospace face is another in each engine.
        "boxes": {"inspector": '[data-test="inspector"]'},
        "accents": {},
        "pattern": {"kind": "scanlines", "box": '[data-test="camera-lcd"]'},
    },
]


def ink_faults(targets, shot):
    """The accented capitals of `targets` (engines-page.js) shown on the
    screenshot but cut or outside their box; answers (faults, how many were seen)."""
    pic = Picture(shot)
    faults, seen = [], 0
    for t in targets:
        top, bottom = t["ink"]
        clip, box = t["clip"], t["box"]
        # Scrolled out of its list or out of the window: not shown, nothing to check.
        if bottom <= max(0, clip["y"]) or top >= min(pic.height, clip["y"] + clip["h"]) or top < 0 or bottom > pic.height:
            continue
        seen += 1
        got = ink_rows(pic, t["column"], (math.floor(top) - 3, math.ceil(bottom) + 3))
        # Rows are whole pixels and the face's metrics are read rounded: an edge may start anywhere in its
        # row; an accent cut off takes two rows or more.
        whole = got is not None and got[1] - got[0] >= (bottom - top) - 1.5
        inside = got is not None and got[0] >= max(clip["y"], box["y"]) - 1 and got[1] <= min(clip["y"] + clip["h"], box["y"] + box["h"]) + 1
        if not (whole and inside):
            faults.append(f"{t['name']} «{t['ch']}» of {t['text']!r}: ink rows {got}, the face draws {top:.1f}-{bottom:.1f}, "
                          f"box {box['y']:.1f}-{box['y'] + box['h']:.1f}, clip {clip['y']:.1f}-{clip['y'] + clip['h']:.1f}")
    return faults, seen


def mosaic_checks(engines, label):
    """The mosaic in both engines now: balanced, no empty column, the same photos in the same columns."""
    layouts = {}
    for name, ctl in engines.items():
        galleries = ctl.js("return window.__engines.mosaic()")
        check(f"{label}, {name}: one mosaic gallery shown", len(galleries) == 1, json.dumps(galleries)[:300])
        if not galleries:
            return
        g = galleries[0]
        columns = g["columns"]
        heights = [c[-1]["top"] + c[-1]["height"] - c[0]["top"] for c in columns]
        tallest = max(cell["height"] for c in columns for cell in c)
        check(f"{label}, {name}: {g['count']} columns, none empty ({'/'.join(str(len(c)) for c in columns)})",
              len(columns) == g["count"] and all(columns), json.dumps(columns)[:400])
        check(f"{label}, {name}: the column heights {heights} differ by at most one cell ({tallest} px)",
              max(heights) - min(heights) <= tallest, json.dumps(columns)[:400])
        # Laid out before it loads as it is after: the record's proportions are the image's.
        check(f"{label}, {name}: every image has its proportions before it loads",
              all(cell["ratio"] and abs(cell["ratio"] / cell["natural"] - 1) < 0.01 for c in columns for cell in c),
              json.dumps(columns)[:400])
        layouts[name] = [[cell["index"] for cell in c] for c in columns]
    check(f"{label}: both engines put the same photos in the same columns", layouts["window"] == layouts["chromium"], json.dumps(layouts))


def site_mosaic(engines):
    for device in ("desktop", "tablet"):
        for ctl in engines.values():
            ctl.js(UNTIL + """$('[data-test="device-%s"]').click();
                await until(() => $('[data-test="site-frame"]')?.dataset.device === %s, 'the device');
                $('.l-masonry').scrollIntoView();
                await until(() => loaded('.l-masonry img', 99), 'the mosaic images');""" % (device, q(device)))
        mosaic_checks(engines, f"mosaic, {device}")


def seed_accents(service_call):
    client = service_call("POST", "/api/clients", {"name": CLIENT})["id"]
    ids = []
    for name, place in SESSIONS:
        ids.append(service_call("POST", "/api/sessions", {"name": name, "type": "autre", "shootDate": "2025-12-24", "location": place,
                                                         "clientId": client})["id"])
    service_call("POST", "/api/deliveries", {"name": DELIVERY, "sessionId": ids[0]})


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-engines-e2e-")
    run_dir = os.path.join(tmp, "run")
    build = os.path.dirname(exe)
    # The demo of `make run`: s3rver, the stand-in with the demo account, the demo media through the pipeline.
    s3_port = free_port()
    s3 = subprocess.Popen([os.path.join(ROOT, "tests/s3/s3rver.sh"), "--address", "127.0.0.1", "--port", str(s3_port), "--directory",
                           os.path.join(tmp, "s3"), "--configure-bucket", "vantel-demo", "--configure-bucket", "vantel-demo-own", "--silent"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(s3)
    env = dict(os.environ, VANTEL2_RUN_DIR=run_dir, VANTEL2_S3_ACCESS_KEY="S3RVER", VANTEL2_S3_SECRET_KEY="S3RVER")
    for k in ("VANTEL2_STANDIN_PORT", "VANTEL2_STANDIN_DATA"):
        env.pop(k, None)
    artefacts = artefacts_dir()
    try:
        wait_for_port(s3_port)
        subprocess.run(["bash", "scripts/start-webservice.sh", "--s3-endpoint", f"http://127.0.0.1:{s3_port}", "--s3-bucket", "vantel-demo"],
                       cwd=ROOT, env=env, check=True, stdout=subprocess.DEVNULL)
        seeded = subprocess.run(["bash", "-c", 'build="$1"; source scripts/demo-env.sh; python3 scripts/demo-seed.py "$1"', "seed", build],
                                cwd=ROOT, env=env, capture_output=True, text=True)
        print(seeded.stdout.strip(), file=sys.stderr)
        check("the demo media are imported through the pipeline", seeded.returncode == 0 and "media in place" in seeded.stdout,
              seeded.stderr[-500:])
        with open(os.path.join(run_dir, "webservice.json")) as f:
            info = json.loads(f.readline())
        from desktop_window import Service
        service = Service(info["baseUrl"], info["caFile"])
        token = info["demoToken"]
        seed_accents(lambda m, p, b=None: service.call(m, p, b, token=token))

        # The demo window's own folders (its library holds the media just imported) and ids, as make run sets them.
        shown = subprocess.run(["bash", "-c", 'build="$1"; source scripts/demo-env.sh; env -0', "env", build], cwd=ROOT, env=env,
                               check=True, capture_output=True, text=True).stdout
        demo_env = dict(kv.split("=", 1) for kv in shown.split("\0") if "=" in kv)
        demo = {k: demo_env[k] for k in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "VANTEL2_SECRET_SERVICE", "VANTEL2_APP_ID")}
        wenv = app_env(tmp, VANTEL2_API_BASE=info["baseUrl"], VANTEL2_CA_FILE=info["caFile"], LANG="C.UTF-8", LC_ALL="C.UTF-8", **demo)
        start_app(exe, wenv, procs)
        window = Control(wenv["VANTEL2_TEST_CONTROL"])
        sign_in(window, token)
        chromium = Chromium(info["baseUrl"] + "/app/", token)
        engines = {"window": window, "chromium": chromium}
        for name, ctl in engines.items():
            shown = wait_for(ctl, "return !!document.querySelector('[data-test=\"rail-library\"]')", deadline=30)
            check(f"{name}: signed in to the demo account", shown is True)

        lang = window.js("return [navigator.languages[0], Intl.DateTimeFormat().resolvedOptions().locale, (1234.5).toLocaleString(),"
                         " new Date(2025, 11, 24).toLocaleDateString()]")
        check("the window speaks French on a C.UTF-8 process (navigator.languages, Intl)",
              lang == ["fr-FR", "fr-FR", "1\u202f234,5", "24/12/2025"], json.dumps(lang))

        for screen in SCREENS:
            run_screen(engines, screen, artefacts)
        site_screen = next(s for s in SCREENS if s["name"] == "editeur-site")
        for ctl in engines.values():
            ctl.js(UNTIL + site_screen["go"])
        site_mosaic(engines)
    finally:
        stop_webservice(run_dir)
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


def run_screen(engines, screen, artefacts):
    name = screen["name"]
    seen, behind, motifs = {}, {}, {}
    for engine in screen.get("engines", list(engines)):
        ctl = engines[engine]
        try:
            ctl.js(UNTIL + screen["go"])
        except RuntimeError as e:
            check(f"{name}, {engine}: shown", False, str(e))
            continue
        try:
            ctl.js(PAGE)
            fonts = ctl.js("return await window.__engines.fonts()")
            in_use = [f for f in fonts["faces"] if f["family"] == "Geist" and f["status"] == "loaded"]
            checked = ctl.js("return document.fonts.check('13px Geist') && document.fonts.check('13px \"Geist Mono\"')")
            check(f"{name}, {engine}: Geist is loaded from the build and in use, Geist Mono loads",
                  bool(in_use) and fonts["used"].startswith(("Geist", '"Geist"')) and fonts["loads"]["Geist"] > 0
                  and fonts["loads"]["Geist Mono"] > 0 and checked is True, json.dumps(fonts))
            targets = ctl.js("return window.__engines.accents(%s)" % json.dumps(screen["accents"])) if screen["accents"] else []
            shot = os.path.join(artefacts, f"engines-{name}-{engine}.png")
            ctl.request(op="screenshot", path=shot)
            faults, counted = ink_faults(targets, shot)
            if screen["accents"]:
                check(f"{name}, {engine}: the {counted} accented capitals shown are drawn whole inside their boxes",
                      counted > 0 and not faults, "; ".join(faults) or "none shown")
            seen[engine] = ctl.js("return window.__engines.boxes(%s)" % json.dumps(screen["boxes"]))
            if "pattern" in screen:
                motifs[engine] = pattern_of(ctl, screen["pattern"], os.path.join(artefacts, f"engines-{name}-{engine}-motif.png"))
            if "backdrop" in screen:
                region = ctl.js("return window.__engines.boxes(%s)" % json.dumps({"page": screen["backdrop"], "dialog": ".vt-modal"}))
        finally:
            if "leave" in screen:
                ctl.js(UNTIL + screen["leave"])
        if "backdrop" in screen:
            bare = os.path.join(artefacts, f"engines-{name}-{engine}-behind.png")
            ctl.request(op="screenshot", path=bare)
            behind[engine] = backdrop_effect(region, shot, bare)
    if behind:
        backdrop_checks(name, behind)
    if motifs:
        pattern_checks(name, screen["pattern"]["kind"], motifs)
    if len(seen) < 2:
        return
    for box in screen["boxes"]:
        a, b = seen["window"][box], seen["chromium"][box]
        same = a is not None and b is not None and all(abs(a[k] - b[k]) <= BOX_SLACK for k in ("x", "y", "w", "h"))
        check(f"{name}: the {box} has the same box in both engines (within {BOX_SLACK} px)", same,
              f"window {a}, chromium {b}")


# How far the two engines' backdrops may differ: in the brightness they leave
# (a ratio), and in the detail they leave beyond the dimming (a ratio too). Over
# the sidebar, the dialog's blur of 2 px leaves about a quarter of the detail
# (0.21 in chromium, 0.25 in the window); a backdrop that only dims leaves all
# of it (1.0, the window without compositing).
BACKDROP_DIM_SLACK = 0.05
BACKDROP_DETAIL_SLACK = 0.1


def backdrop_effect(region, shot, bare):
    """What the dialog's backdrop does to the page region behind it (the
    part left of the dialog), between the screenshot with the dialog and the
    one without: the brightness it leaves, and the detail it leaves beyond
    what the dimming takes."""
    page, dialog = region["page"], region["dialog"]
    box = (page["x"], page["y"], min(page["w"], dialog["x"] - page["x"] - 4), page["h"])
    (lit, sharp), (dim_lit, dim_sharp) = (brightness_and_detail(Picture(p), box) for p in (bare, shot))
    dim = dim_lit / lit
    return {"box": box, "brightness": round(dim, 3), "detail": round(dim_sharp / sharp / dim, 3)}


def backdrop_checks(name, behind):
    if len(behind) < 2:
        return
    w, c = behind["window"], behind["chromium"]
    check(f"{name}: the backdrop dims the page behind the dialog alike in both engines (to {w['brightness']} and {c['brightness']})",
          abs(w["brightness"] - c["brightness"]) <= BACKDROP_DIM_SLACK, json.dumps(behind))
    check(f"{name}: the backdrop blurs the page behind the dialog alike in both engines (detail left {w['detail']} and {c['detail']})",
          abs(w["detail"] - c["detail"]) <= BACKDROP_DETAIL_SLACK, json.dumps(behind))


# The watermark preview's stripes are 12 px wide at 45°: 12·√2 px along a row,
# whole runs of 17 px (16 where an edge falls just past a pixel's centre).
STRIPE_RUN = 12 * math.sqrt(2)


def pattern_of(ctl, pattern, shot):
    """The striped background of `pattern["box"]` with what lies over it
    hidden, read on a screenshot: `stripes` or `scanlines` (ink.py) of the
    box less its rounded corners and edges."""
    ctl.js("""const s = document.createElement('style'); s.id = 'engines-bare';
        s.textContent = %s + ' > * { visibility: hidden !important }'; document.head.append(s);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true""" % q(pattern["box"]))
    try:
        box = ctl.js("return window.__engines.boxes(%s)" % json.dumps({"box": pattern["box"]}))["box"]
        ctl.request(op="screenshot", path=shot)
    finally:
        ctl.js("document.getElementById('engines-bare')?.remove(); return true")
    pic = Picture(shot)
    top, bottom = max(0, box["y"]), min(pic.height, box["y"] + box["h"])
    inner = (box["x"] + 4, top + 4, box["w"] - 8, bottom - top - 8)
    if pattern["kind"] == "stripes":
        got = stripes(pic, inner)
        runs = got["runs"]
        return {"colours": sorted(got["colours"], key=sum), "stray": round(got["stray"], 4), "count": len(runs),
                "mean": round(sum(runs) / max(1, len(runs)), 2), "whole": round(sum(16 <= r <= 18 for r in runs) / max(1, len(runs)), 4)}
    bands = scanlines(pic, inner)
    return {"rows": inner[3], "bands": [{"x": b["x"], "lines": len(b["lines"]), "gaps": sorted({q - p for p, q in zip(b["lines"], b["lines"][1:])}),
                                         "rise": round(b["rise"], 2), "least": round(b["least"], 2)} for b in bands]}


def pattern_checks(name, kind, motifs):
    print(f"{name}: the striped background as read: {json.dumps(motifs)}", file=sys.stderr)
    for engine, got in motifs.items():
        if kind == "stripes":
            check(f"{name}, {engine}: the stripes have sharp edges and are {STRIPE_RUN:.2f} px apart along a row (runs of {got['mean']})",
                  got["count"] > 100 and got["stray"] <= 0.002 and got["whole"] >= 0.99 and abs(got["mean"] - STRIPE_RUN) <= 0.3,
                  json.dumps(got))
        else:
            check(f"{name}, {engine}: a scan line every 3 rows across the whole screen",
                  got["bands"] and all(b["gaps"] == [3] and b["lines"] >= got["rows"] // 3 - 2 for b in got["bands"]), json.dumps(got))
    if len(motifs) < 2:
        return
    w, c = motifs["window"], motifs["chromium"]
    if kind == "stripes":
        same = all(sum(abs(a - b) for a, b in zip(x, y)) <= 4 for x, y in zip(w["colours"], c["colours"]))
        check(f"{name}: both engines draw the stripes in the same colours and widths ({w['colours']}, {c['colours']})",
              same and abs(w["mean"] - c["mean"]) <= 0.2, "as read above")
    else:
        # A line smeared over two rows rises by some two thirds of a sharp one.
        ref = sum(b["rise"] for b in c["bands"]) / max(1, len(c["bands"]))
        check(f"{name}: the scan lines are as bright in the window as in chromium (a rise of {ref:.1f}), none smeared",
              bool(w["bands"]) and all(abs(b["rise"] - ref) <= 1 and b["least"] >= 0.75 * ref for b in w["bands"]), "as read above")


def wait_for_port(port, deadline=20):
    import socket
    end = time.time() + deadline
    while True:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        if time.time() > end:
            raise RuntimeError(f"s3rver did not listen on {port}")
        time.sleep(0.1)


def stop_webservice(run_dir):
    """The stand-in that start-webservice.sh left in the background, by the process id it wrote."""
    try:
        with open(os.path.join(run_dir, "webservice.pid")) as f:
            os.kill(int(f.read().strip()), signal.SIGTERM)
    except (OSError, ValueError):
        pass


if __name__ == "__main__":
    run_private(__file__, main, "chromium and the desktop window compared", tools=("node", "chromium"),
                files=(MAIN, S3RVER, os.path.join(ROOT, "frontend/node_modules/playwright-core")), timeout=600)
