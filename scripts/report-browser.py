#!/usr/bin/env python3
"""Opens a report page of lyx-boat-importer in headless Chromium and checks it as a reader sees it.

usage: report-browser.py REPORT.html CHECK.json BOATPARAM.xml [--no-model] [--screenshot OUT.png]

Talks to the browser over the DevTools protocol on a pipe (--remote-debugging-pipe), so that it
needs nothing beyond Python's standard library. Checks:
  - no console error and no uncaught exception;
  - the canvas is not blank: pixels of a screenshot of it differ from the background (with
    --no-model: the view shows the reason instead, and the report's first model error is it);
  - the problems listed equal CHECK.json (--check --json of the same boat), grouped by file;
  - the mesh-set table has the twenty names of the mesh set, the sails table the sails of
    BOATPARAM.xml, each row marked with the worst severity of the problems about it;
  - a click on a problem highlights its mesh, and a click on that mesh in the view selects its row;
  - the boxes above the view show and hide the flat sails, the low-detail meshes and the twins.
--screenshot writes a picture of the whole page.
Exit status: 0 when all hold, 1 when one does not (each named on standard error), 77 when
Chromium is not installed."""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
import zlib

SKIP = 77
MESH_SET = ["MainSail", "Hull", "HullLow", "Net", "NetLow", "Glass", "GlassLow", "Keel", "KeelLow", "Deck",
            "DeckLow", "Boom", "BoomLow", "Genoa", "Spi", "SpiAsym", "Code0", "StaySail", "MainSAcc", "StaySAcc"]
LONG_NAMES = {"MainSAcc": "MainSailAcc", "StaySAcc": "StaySailAcc"}
BACKGROUND = (0xdf, 0xe6, 0xec)
WAIT = 20.0  # seconds for the page to load and draw


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    """Chromium with the DevTools protocol on fds 3 (commands in) and 4 (replies out)."""

    def __init__(self, exe, width, height):
        self.profile = tempfile.mkdtemp(prefix="report-browser-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        # Root needs --no-sandbox; WebGL without a GPU needs SwiftShader, which the browser only
        # uses for WebGL when asked to.
        args = [exe, "--headless", "--no-sandbox", "--remote-debugging-pipe", "--user-data-dir=" + self.profile,
                "--no-first-run", "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
                "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist",
                "--window-size=%d,%d" % (width, height), "--hide-scrollbars", "about:blank"]
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, pass_fds=(3, 4), preexec_fn=fds)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def close(self):
        try:
            self.send("Browser.close", session=False, wait=False)
        except OSError:
            pass
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("the browser did not answer")
            import select
            ready, _, _ = select.select([self.from_browser], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                continue
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=True, wait=True, timeout=WAIT):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        if not wait:
            return None
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, timeout=WAIT):
        deadline = time.monotonic() + timeout
        for i, event in enumerate(self.events):
            if event.get("method") == method:
                return self.events.pop(i)
        while True:
            event = self._read_message(deadline)
            if event.get("method") == method:
                return event
            self.events.append(event)

    def drain(self, seconds):
        deadline = time.monotonic() + seconds
        try:
            while True:
                self.events.append(self._read_message(deadline))
        except TimeoutError:
            pass

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError("page script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")

    def open(self, url):
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True}, session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            self.send(domain + ".enable")
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": 1280, "height": 1000, "deviceScaleFactor": 1, "mobile": False})
        self.send("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired")

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})

    def screenshot(self, clip=None, full=False):
        params = {"format": "png", "captureBeyondViewport": full}
        if clip:
            params["clip"] = dict(clip, scale=1)
        return base64.b64decode(self.send("Page.captureScreenshot", params)["data"])

    def errors(self):
        found = []
        for event in self.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append("exception: %s" % params["exceptionDetails"].get("text"))
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                found.append("console.%s: %s" % (params["type"], [a.get("value", a.get("description")) for a in params.get("args", [])]))
            elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                found.append("log: %s" % params["entry"].get("text"))
        return found


def png_pixels(png):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width, height, channels = 8, b"", 0, 0, 0
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "unexpected PNG format"
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def row_of_mesh(mesh):
    """The mesh-set name a problem's mesh is about: itself, its long form, its twin, or a name
    that differs from one of them only in case."""
    for name in MESH_SET:
        for candidate in (name, LONG_NAMES.get(name, name), name + "Uv"):
            if mesh == candidate or mesh.lower() == candidate.lower():
                return name
    return None


def worst(severities):
    return "error" if "error" in severities else "warning" if "warning" in severities else "ok"


PAGE_STATE = r"""(() => {
  const r = window.lyxReport;
  const problems = [...document.querySelectorAll('li.problem')].map(li => ({
    index: Number(li.dataset.index), file: li.closest('.group').dataset.file,
    code: li.querySelector('.code').textContent, severity: li.querySelector('.severity').textContent,
    where: (li.querySelector('.where') || {textContent: ''}).textContent,
    message: li.querySelector('.message').textContent}));
  const rows = sel => [...document.querySelectorAll(sel + ' tbody tr')].map(tr => ({
    id: tr.id, name: tr.dataset.name, status: tr.dataset.status,
    statusText: tr.querySelector('td.status').textContent}));
  const canvas = document.getElementById('canvas').getBoundingClientRect();
  const reason = document.getElementById('view-reason');
  return JSON.stringify({ready: r.ready, frames: r.frames, viewError: r.viewError, problems,
    meshRows: rows('#mesh-table'), sailRows: rows('#sail-table'),
    canvas: {x: canvas.left, y: canvas.top, width: canvas.width, height: canvas.height},
    reason: reason.hidden ? null : reason.textContent, highlighted: r.highlighted,
    selectedRows: r.selectedRows, summary: document.getElementById('summary').textContent,
    visible: r.view ? r.view.visibleMeshes() : []});
})()"""


def main():
    args = sys.argv[1:]
    screenshot_path = None
    if "--screenshot" in args:
        i = args.index("--screenshot")
        screenshot_path = args[i + 1]
        del args[i:i + 2]
    no_model = "--no-model" in args
    if no_model:
        args.remove("--no-model")
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    report, check_file, param_file = args
    exe = find_chromium()
    if not exe:
        print("chromium is not installed", file=sys.stderr)
        return SKIP
    with open(check_file, encoding="utf-8") as f:
        check = json.load(f)
    sails = []
    try:
        for sail in ET.parse(param_file).getroot().iter("Sail"):
            sails.append((sail.findtext("SailId") or "").strip())
    except (ET.ParseError, OSError):
        sails = None  # the page cannot know them either

    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)
        return condition

    browser = Browser(exe, 1280, 1000)
    try:
        browser.open("file://" + os.path.abspath(report))
        deadline = time.monotonic() + WAIT
        while not browser.evaluate("!!(window.lyxReport && window.lyxReport.ready && "
                                   "(window.lyxReport.frames > 0 || !window.lyxReport.view))"):
            if time.monotonic() > deadline:
                raise TimeoutError("the page did not get ready")
            time.sleep(0.05)
        page = json.loads(browser.evaluate(PAGE_STATE))
        if screenshot_path:  # the page as it opens
            browser.drain(0.3)
            with open(screenshot_path, "wb") as f:
                f.write(browser.screenshot())

        # The problems, as --check --json lists them, each in the group of its file.
        listed = sorted(page["problems"], key=lambda p: p["index"])
        expect([p["index"] for p in listed] == list(range(len(check["problems"]))),
               "the page lists problems %s, --check --json %d" % ([p["index"] for p in listed], len(check["problems"])))
        for shown, wanted in zip(listed, check["problems"]):
            where = []
            if wanted["mesh"] is not None:
                where.append("mesh " + wanted["mesh"])
            if wanted["sail"] is not None:
                where.append("sail " + wanted["sail"])
            if wanted["line"] is not None:
                where.append("line %d" % wanted["line"])
            expect(shown["code"] == wanted["code"] and shown["severity"] == wanted["severity"] and
                   shown["message"] == wanted["message"] and shown["file"] == (wanted["file"] or "") and
                   shown["where"] == ("[%s]" % ", ".join(where) if where else ""),
                   "problem %d shown as %s, --check --json has %s" % (shown["index"], shown, wanted))
        files = [p["file"] for p in page["problems"]]
        expect(all(files.index(f) == i or files[i - 1] == f for i, f in enumerate(files)),
               "the problems are not grouped by file: %s" % files)
        counts = "%d error%s, %d warning%s" % (check["errors"], "" if check["errors"] == 1 else "s",
                                              check["warnings"], "" if check["warnings"] == 1 else "s")
        expect(counts in page["summary"], "summary %r lacks %r" % (page["summary"], counts))

        # The tables: the mesh set's names, the sails of the file, each with its problems' status.
        expect([r["name"] for r in page["meshRows"]] == MESH_SET,
               "mesh-set rows %s" % [r["name"] for r in page["meshRows"]])
        for row in page["meshRows"]:
            severities = [p["severity"] for p in check["problems"] if p["mesh"] and row_of_mesh(p["mesh"]) == row["name"]]
            expect(row["status"] == worst(severities) == row["statusText"],
                   "mesh row %s is %s, its problems make it %s" % (row["name"], row["status"], worst(severities)))
        if sails is not None:
            expect([r["name"] for r in page["sailRows"]] == sails, "sail rows %s, BoatParam.xml has %s" %
                   ([r["name"] for r in page["sailRows"]], sails))
        for row in page["sailRows"]:
            severities = [p["severity"] for p in check["problems"] if p["sail"] == row["name"]]
            expect(row["status"] == worst(severities) == row["statusText"],
                   "sail row %s is %s, its problems make it %s" % (row["name"], row["status"], worst(severities)))

        canvas = page["canvas"]
        if no_model:
            first = next((p for p in check["problems"] if p["severity"] == "error" and
                          (p["code"] in ("L201", "L203", "L204") or (p["code"] == "L102" and p["file"] == "Solid.3ds"))),
                         None)
            expect(first is not None and page["reason"] == first["message"],
                   "the view shows %r instead of the model's error" % page["reason"])
        else:
            expect(page["reason"] is None and page["viewError"] is None,
                   "the view shows no boat: %s" % (page["reason"] or page["viewError"]))
            # Not blank: a good share of the canvas is not the background.
            width, height, pixels = png_pixels(browser.screenshot(
                {"x": canvas["x"], "y": canvas["y"], "width": canvas["width"], "height": canvas["height"]}))
            drawn = sum(1 for row in pixels for p in row if max(abs(p[k] - BACKGROUND[k]) for k in range(3)) > 12)
            colours = len({p for row in pixels[::4] for p in row[::4]})
            expect(drawn > width * height * 0.02 and colours > 8,
                   "the canvas looks blank: %d of %d pixels drawn, %d colours" % (drawn, width * height, colours))

            # A click on a problem highlights its mesh; a click on a mesh selects its row.
            linked = [(i, m) for i, link in enumerate(json.loads(browser.evaluate(
                "JSON.stringify(JSON.parse(document.getElementById('report-data').textContent).links)")))
                for m in link["meshes"][:1]]
            before = page["highlighted"]
            for index, mesh in linked[:2]:
                box = json.loads(browser.evaluate(
                    "JSON.stringify(document.querySelector('li.problem[data-index=\"%d\"]').getBoundingClientRect())" % index))
                browser.evaluate("document.querySelector('li.problem[data-index=\"%d\"]').scrollIntoView()" % index)
                box = json.loads(browser.evaluate(
                    "JSON.stringify(document.querySelector('li.problem[data-index=\"%d\"]').getBoundingClientRect())" % index))
                browser.click(box["x"] + 10, box["y"] + box["height"] / 2)
                now = browser.evaluate("window.lyxReport.highlighted")
                expect(now == mesh and now != before,
                       "a click on problem %d highlights %r (before %r), its mesh is %r" % (index, now, before, mesh))
                expect(browser.evaluate("window.lyxReport.view.emissiveOf(%s) !== 0" % json.dumps(mesh)),
                       "mesh %s is not drawn highlighted" % mesh)
                before = now
            # The sample has no problem: a click on a row, then on its mesh in the view.
            target = linked[0][1] if linked else "Hull"
            if not linked:
                browser.evaluate("window.scrollTo(0, 0)")
            browser.evaluate("window.scrollTo(0, 0)")
            browser.drain(0.2)
            point = json.loads(browser.evaluate("JSON.stringify(window.lyxReport.view.screenPointOf(%s))" % json.dumps(target)))
            if expect(point is not None, "mesh %s is not in the view" % target):
                browser.evaluate("window.lyxReport.pickMesh(null)")
                browser.click(point["x"], point["y"])
                picked = browser.evaluate("window.lyxReport.highlighted")
                rows = browser.evaluate("window.lyxReport.selectedRows")
                expect(picked is not None and len(rows) > 0,
                       "a click on the view at %s picked %r, rows %s" % (point, picked, rows))
            # The toggles show and hide the flat sails, the low-detail meshes and the twins.
            kinds = json.loads(browser.evaluate(
                "JSON.stringify(Object.fromEntries(JSON.parse(document.getElementById('report-data').textContent)"
                ".view.meshes.map(m => [m.name, m.kind])))"))
            for kind in ("flat", "low", "twin"):
                names = {name for name, k in kinds.items() if k == kind}
                if not names:
                    continue
                before = set(json.loads(browser.evaluate("JSON.stringify(window.lyxReport.view.visibleMeshes())")))
                browser.evaluate("window.scrollTo(0, 0)")
                box = json.loads(browser.evaluate(
                    "JSON.stringify(document.getElementById('show-%s').getBoundingClientRect())" % kind))
                browser.click(box["x"] + box["width"] / 2, box["y"] + box["height"] / 2)
                after = set(json.loads(browser.evaluate("JSON.stringify(window.lyxReport.view.visibleMeshes())")))
                expect(after ^ before == names,
                       "the %s box changed the shown meshes by %s, its meshes are %s" % (kind, sorted(after ^ before), sorted(names)))
        browser.drain(0.1)
        for error in browser.errors():
            failures.append("browser error: " + error)
    finally:
        browser.close()
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
