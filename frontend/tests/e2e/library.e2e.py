#!/usr/bin/env python3
"""The library screen in the desktop window: a session whose items lie in the
local library and on a local S3 server (s3rver) as the import leaves them.
The loupe shows the local previews; the clip plays its local rendition from
the host's loopback server (206 answers to ranges) and seeks; the frame tool
and the image tool (VANTEL2_TEST_PICK) replace the clip's thumb.jpg, the
views take the new poster version (`?v=`) and the new files reach s3rver;
emptying the trash with SUPPRIMER removes the trashed items' folders and
objects (read with `aws s3api`) and keeps the live ones; a protected
session's trash cannot be emptied. A clip in the trash: an image file as its
poster shows at once in the filmstrip and the inspector, and the frame tool
at the clip's very end takes its last frame. Drives build/vantel2 through its test
control channel under Xvfb with a private D-Bus session and an unlocked
keyring.

usage: library.e2e.py VANTEL2_EXECUTABLE   (a missing tool fails it, naming it; VANTEL2_ALLOW_SKIP=1 skips)"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from desktop_window import (MAIN, S3RVER, artefacts_dir, check, click, digest, procs, report,  # noqa: E402
                            run_private, start_managed_storage, start_signed_in, stop_all, wait_for)

BUCKET = "e2e-library"
OPEN, GUARDED, RUSHES = "Mariage Léa", "Fiançailles", "Rushes"
VARIANTS = ("thumb.jpg", "preview.jpg", "web.jpg")


def uid(n):
    return f"5c0de000-0000-4000-8000-{n:012d}"


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def frame(out, size, source="testsrc2"):
    ffmpeg("-f", "lavfi", "-i", f"{source}=size={size}", "-frames:v", "1", "-q:v", "4", out)


def make_item(library, id_, video=False):
    """An item folder as the import leaves it: original, variants, and for a
    clip its 360p rendition."""
    folder = os.path.join(library, id_)
    os.makedirs(folder)
    if video:
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "4",
               "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", os.path.join(folder, "original.mp4"))
        shutil.copy(os.path.join(folder, "original.mp4"), os.path.join(folder, "video_360.mp4"))
        for name in VARIANTS:
            frame(os.path.join(folder, name), "320x180", "smptebars")
    else:
        frame(os.path.join(folder, "original.jpg"), "900x600")
        for name, size in (("thumb.jpg", "300x200"), ("preview.jpg", "900x600"), ("web.jpg", "800x533")):
            frame(os.path.join(folder, name), size)
    return folder


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-library-e2e-")
    home = os.path.join(tmp, "home")
    library = os.path.join(home, "Pictures/VantelLibrary")
    endpoint, s3, service = start_managed_storage(tmp, BUCKET, procs)
    call = service.call
    seeded = call("POST", "/__test/seed", {
        "users": [{"email": "lib@example.test", "password": "pw-library", "name": "Lib Rary"}],
        "sessions": [{"user": "lib@example.test", "name": OPEN, "type": "mariage", "shoot_date": "2025-06-14"},
                     {"user": "lib@example.test", "name": GUARDED, "shoot_date": "2025-02-08", "delete_protected": True},
                     {"user": "lib@example.test", "name": RUSHES, "shoot_date": "2025-01-20"}],
    })
    token, user_id = seeded["users"][0]["token"], seeded["users"][0]["id"]
    open_id, guarded_id, rushes_id = seeded["sessions"]
    live, trashed, clip, kept, binned = [uid(1), uid(2), uid(3)], [uid(4), uid(5)], uid(9), uid(6), uid(8)
    owner = {kept: guarded_id, binned: rushes_id}
    records = []
    for n, id_ in enumerate(live + trashed + [clip, kept, binned]):
        video = id_ in (clip, binned)
        make_item(library, id_, video)
        records.append({"id": id_, "session_id": owner.get(id_, open_id), "format": "mp4" if video else "jpg",
                        "original_filename": f"{'MVI' if video else 'IMG'}_{n:04d}.{'MP4' if video else 'JPG'}",
                        "media_type": "video" if video else "photo", "width": 640 if video else 900, "height": 360 if video else 600,
                        "duration_ms": 4000 if video else None, "video_renditions": "360" if video else None,
                        "is_trashed": id_ in trashed or id_ in (kept, binned), "sync_state": "synced", "position": n})
        for name in sorted(os.listdir(os.path.join(library, id_))):
            s3.api("put-object", "--bucket", BUCKET, "--key", f"{user_id}/{id_}/v1/{name}", "--body", os.path.join(library, id_, name))
    call("POST", "/__test/seed", {"photos": records})
    call("POST", "/api/s3-destinations", {"name": "S3 local", "endpoint": endpoint, "bucket": BUCKET, "region": "us-east-1",
                                          "accessKeyId": "S3RVER", "secretAccessKey": "S3RVER", "priority": 0}, token=token)
    stored = s3.objects(user_id + "/")
    poster = os.path.join(tmp, "pose.jpg")
    frame(poster, "640x360", "mandelbrot")

    artefacts = artefacts_dir()
    try:
        ctl, _ = start_signed_in(exe, tmp, service, token, VANTEL2_TEST_PICK=json.dumps([poster]))
        wait_for(ctl, "return document.querySelector('[data-test=\"storage-footer\"]').textContent.includes('connecté')")
        ctl.js("[...document.querySelectorAll('[data-test=\"session-row\"]')].find(e => e.textContent.includes(%s)).click(); return true"
               % json.dumps(OPEN))
        wait_for(ctl, "return document.querySelectorAll('[data-test=\"photo-cell\"]').length === 4")

        # The loupe: the local preview of the first item.
        click(ctl, "view-loupe")
        img = wait_for(ctl, "const i = document.querySelector('[data-test=\"loupe-img\"]'); "
                            "return i && i.classList.contains('loaded') && i.naturalWidth > 0 ? i.getAttribute('src') : null")
        check("the loupe shows the local preview", bool(img) and img.startswith("vantel2-file://") and "preview.jpg" in img and
              uid(1) in img, repr(img))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "library-desktop-loupe.png"))

        # The clip: its local rendition from the loopback server, played and sought.
        ctl.js("document.querySelector('[data-test=\"strip-thumb\"][data-id=\"%s\"]').click(); return true" % clip)
        src = wait_for(ctl, "const v = document.querySelector('[data-test=\"video\"]'); return v && v.currentSrc")
        check("the clip streams its local 360p rendition through the host's loopback server",
              bool(src) and src.startswith("http://127.0.0.1:") and src.endswith("video_360.mp4") and
              ctl.js("return document.querySelector('[data-test=\"video\"]').getAttribute('preload')") == "metadata", repr(src))
        req = urllib.request.Request(src, headers={"Range": "bytes=0-1023"})
        with urllib.request.urlopen(req, timeout=10) as res:
            status, got = res.status, len(res.read())
            ranges = res.headers.get("Content-Range", "")
        check("the host answers a range of the rendition with 206", status == 206 and got == 1024 and ranges.startswith("bytes 0-1023/"),
              f"{status} {got} {ranges!r}")
        played = wait_for(ctl, "const v = document.querySelector('[data-test=\"video\"]'); v.muted = true; "
                               "if (v.paused) v.play().catch(() => {}); return v.currentTime > 0.4 ? v.currentTime : null", deadline=20)
        check("the clip plays", bool(played), repr(played))
        ctl.js("const v = document.querySelector('[data-test=\"video\"]'); v.pause(); window.__sought = null; "
               "v.addEventListener('seeked', () => (window.__sought = v.currentTime), {once: true}); v.currentTime = 2.5; return true")
        sought = wait_for(ctl, "return window.__sought", deadline=15)
        check("the clip seeks", sought is not None and abs(sought - 2.5) < 0.3, repr(sought))

        # The frame on screen as the clip's poster: thumb.jpg replaced, uploaded again, shown with ?v=1.
        thumb = os.path.join(library, clip, "thumb.jpg")
        key = f"{user_id}/{clip}/v1/thumb.jpg"
        before = digest(thumb)
        click(ctl, "tool-frame")
        msg = wait_for(ctl, "const m = document.querySelector('[data-test=\"tool-message\"]'); return m && m.textContent", deadline=40)
        after_frame = digest(thumb)
        check("the frame tool succeeds", msg == "Vignette remplacée par cette image", repr(msg))
        check("…replaces the local thumb.jpg and uploads it to s3rver", after_frame != before and s3.sha256(key, tmp) == after_frame)
        strip = "const i = document.querySelector('[data-test=\"strip-thumb\"][data-id=\"%s\"] img'); return i && i.getAttribute('src')" % clip
        shown = wait_for(ctl, strip + " && i.getAttribute('src').endsWith('?v=1') ? i.getAttribute('src') : null")
        check("the filmstrip shows the new poster at once (?v=1)", bool(shown), repr(ctl.js(strip)))

        # An image file as the poster (the dialog answers VANTEL2_TEST_PICK).
        click(ctl, "tool-image")
        msg = wait_for(ctl, "const m = document.querySelector('[data-test=\"tool-message\"]'); "
                            "return m && m.textContent !== 'Vignette remplacée par cette image' && m.textContent", deadline=40)
        after_image = digest(thumb)
        check("the image tool succeeds with the picked file", msg == "Vignette remplacée par l’image choisie", repr(msg))
        check("…replaces thumb.jpg again and uploads it", after_image not in (before, after_frame) and s3.sha256(key, tmp) == after_image)
        check("…shown with ?v=2", bool(wait_for(ctl, strip + " && i.getAttribute('src').endsWith('?v=2')")))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "library-desktop-poster.png"))

        # Emptying the trash with SUPPRIMER.
        click(ctl, "layout-justified")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"chip-trash\"]')")
        click(ctl, "chip-trash")
        wait_for(ctl, "return document.querySelectorAll('[data-test=\"photo-cell\"]').length === 2")
        click(ctl, "empty-trash")
        wait_for(ctl, "return !!document.querySelector('.vt-confirm__typed input')")
        ctl.js("const f = document.querySelector('.vt-confirm__typed input'); f.value = 'SUPPRIMER'; f.dispatchEvent(new Event('input')); "
               "return true")
        ctl.js("document.querySelector('[data-confirm]').click(); return true")
        status = wait_for(ctl, "const s = document.querySelector('[data-test=\"status-message\"]'); return s && s.textContent", deadline=60)
        check("emptied: the status says so", status == "2 photos supprimées définitivement.", repr(status))
        left = sorted(os.listdir(library))
        check("the trashed items' folders are gone, the others kept", left == sorted(live + [kept, clip, binned]), repr(left))
        objects = s3.objects(user_id + "/")
        check("the trashed items' objects are gone from s3rver", not any(k.split("/")[1] in trashed for k in objects), repr(sorted(objects)))
        check("the live items' objects are kept", all(k in objects for k in stored if k.split("/")[1] not in trashed))
        check("the records are gone from the stand-in", call("GET", f"/api/photos/session/{open_id}?trashed=true", token=token) == [])
        ctl.request(op="screenshot", path=os.path.join(artefacts, "library-desktop-emptied.png"))

        # A protected session's trash cannot be emptied.
        ctl.js("[...document.querySelectorAll('[data-test=\"session-row\"]')].find(e => e.textContent.includes(%s)).click(); return true"
               % json.dumps(GUARDED))
        wait_for(ctl, "return !!document.querySelector('[data-test=\"chip-trash\"]')")
        click(ctl, "chip-trash")
        wait_for(ctl, "return document.querySelectorAll('[data-test=\"photo-cell\"]').length === 1")
        click(ctl, "empty-trash")
        text = wait_for(ctl, "const m = document.querySelector('[data-test=\"empty-message\"]'); return m && m.textContent.replace(/\\s+/g, ' ').trim()")
        check("a protected session: the protection text, no word to type, the button disabled",
              text == "Cette séance est protégée contre la suppression. Désactivez d'abord la protection (icône cadenas) pour pouvoir "
                      "vider la corbeille." and ctl.js("return !document.querySelector('.vt-confirm__typed')") is True and
              ctl.js("return document.querySelector('[data-confirm]').disabled") is True, repr(text))
        check("its item stays", os.path.isdir(os.path.join(library, kept)) and any(k.split("/")[1] == kept for k in s3.objects(user_id + "/")))
        ctl.js("document.querySelector('.vt-modal [aria-label=\"Fermer\"]').click(); return true")

        # A clip in the trash: its new poster shows at once where it is shown.
        ctl.js("[...document.querySelectorAll('[data-test=\"session-row\"]')].find(e => e.textContent.includes(%s)).click(); return true"
               % json.dumps(RUSHES))
        wait_for(ctl, "return !!document.querySelector('[data-test=\"chip-trash\"]')")
        click(ctl, "chip-trash")
        wait_for(ctl, "return document.querySelectorAll('[data-test=\"photo-cell\"]').length === 1")
        click(ctl, "view-loupe")
        wait_for(ctl, "return !!document.querySelector('[data-test=\"video\"]')")
        binned_thumb = os.path.join(library, binned, "thumb.jpg")
        first = digest(binned_thumb)
        click(ctl, "tool-image")
        msg = wait_for(ctl, "const m = document.querySelector('[data-test=\"tool-message\"]'); return m && m.textContent", deadline=40)
        check("a trashed clip: the image tool succeeds", msg == "Vignette remplacée par l’image choisie" and digest(binned_thumb) != first, repr(msg))
        strip_b = ("const i = document.querySelector('[data-test=\"strip-thumb\"][data-id=\"%s\"] img'); return i && i.getAttribute('src')"
                   % binned)
        check("…the filmstrip shows its new poster at once (?v=1)", bool(wait_for(ctl, strip_b + " && i.getAttribute('src').endsWith('?v=1')")),
              repr(ctl.js(strip_b)))
        insp = "const i = document.querySelector('[data-test=\"insp-preview-img\"]'); return i && i.getAttribute('src')"
        check("…and so does the inspector", bool(wait_for(ctl, insp + " && i.getAttribute('src').includes('?v=1')")), repr(ctl.js(insp)))
        ctl.request(op="screenshot", path=os.path.join(artefacts, "library-desktop-trashed-poster.png"))
        # The frame tool with the clip at its very end: the last frame, not "extraction de l'image impossible : ".
        ctl.js("const v = document.querySelector('[data-test=\"video\"]'); window.__ended = null; "
               "v.addEventListener('seeked', () => (window.__ended = [v.currentTime, v.duration]), {once: true}); v.currentTime = v.duration; "
               "return true")
        ended = wait_for(ctl, "return window.__ended", deadline=15)
        check("the clip stands at its very end", bool(ended) and abs(ended[0] - ended[1]) < 0.05, repr(ended))
        second = digest(binned_thumb)
        click(ctl, "tool-frame")
        msg = wait_for(ctl, "const m = document.querySelector('[data-test=\"tool-message\"]'); "
                            "return m && m.textContent !== 'Vignette remplacée par l’image choisie' && m.textContent", deadline=40)
        check("the frame tool at the very end takes the last frame", msg == "Vignette remplacée par cette image" and digest(binned_thumb) != second,
              repr(msg))
        check("…shown with ?v=2", bool(wait_for(ctl, strip_b + " && i.getAttribute('src').endsWith('?v=2')")), repr(ctl.js(strip_b)))
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "desktop library test", tools=("node", "aws", "ffmpeg"), files=(MAIN, S3RVER), timeout=240)
