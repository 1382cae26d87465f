#!/usr/bin/env python3
"""Prices typed in the desktop window (WebKitGTK), as a user types them: the
product dialog's price field is clicked and typed into with real key
presses (XTest) under Xvfb, once with a point and once with a French comma;
both reach the stand-in as 1999 cents and the catalogue reads "19,99 €".

usage: prices.desktop.e2e.py VANTEL2_EXECUTABLE   (fails when a tool is missing)"""
import json
import os
import shutil
import sys
import tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from desktop_window import (MAIN, XInput, artefacts_dir, check, click, procs, report, run_private,  # noqa: E402
                            start_signed_in, start_standin, stop_all, wait_for)


def q(test):
    return json.dumps(f'[data-test="{test}"]')


def main(exe):
    tmp = tempfile.mkdtemp(prefix="vantel2-prices-e2e-")
    service = start_standin(tmp, procs)
    call = service.call
    token = call("POST", "/__test/seed", {"users": [{"email": "prix@example.test", "password": "pw-prix", "name": "Prix"}]})["users"][0]["token"]

    try:
        ctl, env = start_signed_in(exe, tmp, service, token)
        check("signed in", wait_for(ctl, f"return !!document.querySelector({q('avatar')})") is True)
        click(ctl, "avatar")
        wait_for(ctl, "return !!document.querySelector('[role=\"menuitem\"]')")
        ctl.js("[...document.querySelectorAll('[role=\"menuitem\"]')].find((b) => b.textContent.includes('Réglages')).click(); return true")
        wait_for(ctl, f"return !!document.querySelector({q('settings-nav-shop')})")
        click(ctl, "settings-nav-shop")
        check("the settings list the high-definition product", wait_for(ctl, f"return document.querySelectorAll({q('product-row')}).length === 1") is True)

        keys = XInput(env["DISPLAY"])
        for typed, label in (("19.99", "Tirage A"), ("19,99", "Tirage B")):
            click(ctl, "product-new")
            wait_for(ctl, f"return !!document.querySelector({q('product-price')})")
            ctl.js(f"const f = document.querySelector({q('product-label')}); f.value = {json.dumps(label)}; f.dispatchEvent(new Event('input'));"
                   f"const p = document.querySelector({q('product-price')}); p.value = ''; p.dispatchEvent(new Event('input')); return true")
            win = ctl.request(op="window")
            box = ctl.js(f"const r = document.querySelector({q('product-price')}).getBoundingClientRect(); return [r.left, r.top, r.width, r.height]")
            keys.click(win["x"] + box[0] + 20, win["y"] + box[1] + box[3] / 2)
            keys.type(typed)
            shown = wait_for(ctl, f"const v = document.querySelector({q('product-price')}).value; return v === {json.dumps(typed)} ? v : null", 5)
            check(f"the field holds {typed} as typed", shown == typed,
                  repr(ctl.js(f"return [document.activeElement?.dataset?.test, document.querySelector({q('product-price')}).value]")))
            click(ctl, "product-save")
            wait_for(ctl, f"return [...document.querySelectorAll({q('product-row')})].some((r) => r.textContent.includes({json.dumps(label)}))")

        products = call("GET", "/api/products", token=token)
        cents = [p["default_price_cents"] for p in products if p["label"].startswith("Tirage")]
        check("19.99 and 19,99 typed are both sent as 1999 cents", cents == [1999, 1999], repr(products))
        prices = ctl.js(f"return [...document.querySelectorAll({q('product-row')})].filter((r) => r.textContent.includes('Tirage'))"
                        f".map((r) => r.querySelector({q('product-row-price')}).textContent.replace(/[\\u00a0\\u202f]/g, ' '))")
        check('both read "19,99 €" in the window', prices == ["19,99 €", "19,99 €"], repr(prices))
        ctl.request(op="screenshot", path=os.path.join(artefacts_dir(), "prices-desktop.png"))
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return report()


if __name__ == "__main__":
    run_private(__file__, main, "prices in the desktop window", tools=("node",), files=(MAIN,), libraries=(("Xtst", "libxtst6"),))
