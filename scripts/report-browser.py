#!/usr/bin/env python3
"""Opens report pages of lyx-boat-importer in headless Chromium and checks each as a reader sees it.

usage: report-browser.py CASES.json
       report-browser.py REPORT.html CHECK.json BOATPARAM.xml [--no-model] [--screenshot OUT.png]

CASES.json lists pages, each {"name", "report", "check" (--check --json of the same boat; absent
for an import's page, whose own data is then used), "params" (its BoatParam.xml)} with options:
"noModel" (the model could not be read), "import" (an import's page), "noScript" (also read with
scripts off), "requireLinks" (at least so many problems are about meshes of the model), "modes"
(try the display modes and the measures), "outliner" (a tree to search, isolate and hide),
"screenshot" (a picture of the page as it opens), "screenshots" (a folder for the pictures of the
modes). One browser serves every page.

Talks to the browser over the DevTools protocol on a pipe (--remote-debugging-pipe), so that it
needs nothing beyond Python's standard library. Checks, through real clicks read back from the page:
  - no console error and no uncaught exception;
  - with scripts off: the summary, every problem and both tables, and no empty view;
  - the problems listed equal CHECK.json, grouped by file, with the counts in the summary;
  - the mesh-set table has the twenty names of the mesh set, the sails table the sails of
    BOATPARAM.xml, each row marked with the worst severity of the problems about it ("not known"
    when the model could not be read);
  - every problem about a mesh or sail of the model (or a missing skin texture) links to its
    meshes, and a click on it highlights exactly them, keeps a red mesh red and selects its row;
  - nothing is wider than the window at 1400x900 and 800x600, where the first problem is on the
    first screen;
  - the canvas is not blank and the boat fills a good part of it; a far mesh is framed when its
    row is clicked, Home frames the boat again and A everything;
  - a click on a mesh in the view selects its row, which comes into sight, and the view stays;
  - the meshes of one name are each highlighted; the boxes show and hide their meshes, and are
    greyed when they have none; the filters hide exactly their problems;
  - with the options: the display modes, the measures against the positions, the outliner.
Exit status: 0 when all hold, 1 when one does not (each named on standard output as
"FAIL name: what", and every page ends with "DONE name ok" or "DONE name failed"), 77 when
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

    def open(self, url, width=1400, height=900, scripts=True):
        """Navigates the one tab to url at the given size, with scripts on or off."""
        if not self.session:
            target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
            self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                     session=False)["sessionId"]
            for domain in ("Page", "Runtime", "Log"):
                self.send(domain + ".enable")
        self.size(width, height)
        self.send("Emulation.setScriptExecutionDisabled", {"value": not scripts})
        self.events = []
        self.send("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired")

    def size(self, width, height):
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def key(self, key, code, keycode):
        for kind in ("keyDown", "keyUp"):
            event = {"type": kind, "key": key, "code": code, "windowsVirtualKeyCode": keycode}
            if kind == "keyDown" and len(key) == 1:
                event["text"] = key
            self.send("Input.dispatchKeyEvent", event)

    def double_click(self, x, y):
        for count in (1, 2):
            for kind in ("mousePressed", "mouseReleased"):
                self.send("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left",
                                                       "clickCount": count})

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})

    def screenshot(self, clip=None, full=False, scale=1):
        params = {"format": "png", "captureBeyondViewport": full}
        if clip:
            params["clip"] = dict(clip, scale=scale)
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
    statusText: tr.querySelector('td.status').textContent, text: tr.textContent,
    cells: [...tr.cells].map(td => td.textContent)}));
  const canvas = document.getElementById('canvas').getBoundingClientRect();
  const reason = document.getElementById('view-reason');
  const viewShown = getComputedStyle(document.getElementById('view-section')).display !== 'none';
  return JSON.stringify({ready: !!(r && r.ready), viewError: r ? r.viewError : null, problems,
    meshRows: rows('#mesh-table'), sailRows: rows('#sail-table'), viewShown,
    canvas: {x: canvas.left, y: canvas.top, width: canvas.width, height: canvas.height},
    reason: reason.hidden ? null : reason.textContent,
    summary: document.getElementById('summary').textContent,
    drawn: (document.getElementById('drawn') || {textContent: ''}).textContent,
    visible: r && r.view ? r.view.visibleMeshes() : []});
})()"""


def rect_of(browser, selector_js):
    return json.loads(browser.evaluate("JSON.stringify((%s).getBoundingClientRect())" % selector_js))


def inside(inner, outer, slack=1):
    return (inner["left"] >= outer["left"] - slack and inner["right"] <= outer["right"] + slack and
            inner["top"] >= outer["top"] - slack and inner["bottom"] <= outer["bottom"] + slack)


def check_page(browser, case, expect):
    """Every check of one page; expect(condition, what) records what does not hold."""
    report = os.path.abspath(case["report"])
    url = "file://" + report
    check = None
    if case.get("check"):
        with open(case["check"], encoding="utf-8") as f:
            check = json.load(f)
    with open(report, encoding="utf-8") as f:
        html = f.read()
    start = html.index('<script type="application/json" id="report-data">') + len(
        '<script type="application/json" id="report-data">')
    data = json.loads(html[start:html.index("</script>", start)])
    sails = None
    if case.get("params"):
        try:
            sails = [(s.findtext("SailId") or "").strip() for s in ET.parse(case["params"]).getroot().iter("Sail")]
        except (ET.ParseError, OSError):
            sails = None
    no_model = case.get("noModel", False)
    is_import = case.get("import", False)
    problems = data["check"]["problems"] if is_import else check["problems"]
    names = [m["name"] for m in data["view"]["meshes"]]

    # Without scripts: the summary, every problem and both tables are there; no view.
    if case.get("noScript"):
        browser.open(url, 1400, 900, scripts=False)
        page = json.loads(browser.evaluate(PAGE_STATE))
        expect(len(page["problems"]) == len(problems) and len(page["meshRows"]) == len(MESH_SET),
               "without scripts: %d problems, %d mesh rows" % (len(page["problems"]), len(page["meshRows"])))
        expect(not page["viewShown"], "without scripts the empty view is shown")
        expect(("%d error" % data["check"]["errors"]) in page["summary"], "without scripts, no summary: %r" % page["summary"])

    browser.open(url, 1400, 900)
    deadline = time.monotonic() + WAIT
    while not browser.evaluate("!!(window.lyxReport && window.lyxReport.ready && "
                               "(window.lyxReport.frames > 0 || !window.lyxReport.view))"):
        if time.monotonic() > deadline:
            raise TimeoutError("the page did not get ready")
        time.sleep(0.05)
    page = json.loads(browser.evaluate(PAGE_STATE))
    if case.get("screenshot"):
        browser.drain(0.3)
        with open(case["screenshot"], "wb") as f:
            f.write(browser.screenshot())

    # The problems, as --check --json lists them, each in the group of its file.
    listed = sorted(page["problems"], key=lambda p: p["index"])
    expect([p["index"] for p in listed] == list(range(len(problems))),
           "the page lists problems %s, the report has %d" % ([p["index"] for p in listed][:20], len(problems)))
    for shown, wanted in zip(listed, problems):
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
               "problem %d shown as %s, the report has %s" % (shown["index"], shown, wanted))
    files = [p["file"] for p in page["problems"]]
    expect(all(files.index(f) == i or files[i - 1] == f for i, f in enumerate(files)),
           "the problems are not grouped by file: %s" % files[:20])
    errors = sum(1 for p in problems if p["severity"] == "error")
    warnings = len(problems) - errors
    counts = "%d error%s, %d warning%s" % (errors, "" if errors == 1 else "s", warnings, "" if warnings == 1 else "s")
    expect(counts in page["summary"], "summary %r lacks %r" % (page["summary"], counts))
    if is_import:
        failed = not data["run"]["ok"]
        expect(("stops at the first error" in page["summary"]) == failed,
               "the summary of a %s import: %r" % ("failed" if failed else "successful", page["summary"]))

    # The tables: the mesh set's names, the sails of the file, each with its problems' status; a
    # row the run could not know about says so.
    expect([r["name"] for r in page["meshRows"]] == MESH_SET, "mesh-set rows %s" % [r["name"] for r in page["meshRows"]])
    for row in page["meshRows"]:
        severities = [p["severity"] for p in problems if p["mesh"] and row_of_mesh(p["mesh"]) == row["name"]]
        wanted = worst(severities)
        if no_model and wanted == "ok":
            wanted = "unknown"
        shown_text = "not known" if wanted == "unknown" else wanted
        expect(row["status"] == wanted and row["statusText"] == shown_text,
               "mesh row %s is %s, its problems make it %s" % (row["name"], row["status"], wanted))
        if no_model:
            expect(row["cells"][1].startswith("not known") and not {"no", "yes", "ok"} & set(row["cells"]),
                   "mesh row %s of an unread model says %s" % (row["name"], row["cells"]))
    if sails is not None and data["sails"]["known"]:
        expect([r["name"] for r in page["sailRows"]] == sails, "sail rows %s, BoatParam.xml has %s" %
               ([r["name"] for r in page["sailRows"]], sails))
    for row in page["sailRows"]:
        wanted = worst([p["severity"] for p in problems if p["sail"] == row["name"]])
        if no_model and wanted == "ok":
            wanted = "unknown"
        expect(row["status"] == wanted, "sail row %s is %s, its problems make it %s" % (row["name"], row["status"], wanted))
    for row in page["meshRows"]:
        expect(not ("does not match" in row["text"] and row["status"] == "ok"),
               "mesh row %s says 'does not match' and ok: %r" % (row["name"], row["text"]))

    # Every problem about a mesh or sail of the model links to it, in the data.
    required = {}
    for i, p in enumerate(problems):
        wanted_names = set()
        if p["mesh"]:
            wanted_names |= {p["mesh"], LONG_NAMES.get(p["mesh"], p["mesh"])}
        if p["sail"]:
            wanted_names.add(p["sail"])
        ids = {k for k, n in enumerate(names) if n in wanted_names}
        if p["code"] == "L104" and p["file"]:  # a missing skin texture: the meshes of its skin
            skin = p["file"].split(".")[0].rstrip("0123456789")
            ids |= {m["id"] for m in data["view"]["meshes"] if m["skin"] == skin}
        if ids:
            required[i] = ids
            expect(ids <= set(data["links"][i]["meshes"]),
                   "problem %d (%s) links meshes %s, not its %s" % (i, p["code"], data["links"][i]["meshes"], sorted(ids)))
    if case.get("requireLinks"):
        expect(len(required) >= case["requireLinks"],
               "only %d problems are about meshes of the model, %d expected" % (len(required), case["requireLinks"]))

    # Wide and narrow windows: nothing wider than the window.
    for width, height in ((1400, 900), (800, 600)):
        browser.size(width, height)
        wide = browser.evaluate("document.documentElement.scrollWidth")
        expect(wide <= width, "at %dx%d the page is %d px wide" % (width, height, wide))
    if problems:  # at 800x600 the first problem is on the first screen, beside the view
        top = rect_of(browser, "document.querySelector('li.problem')")["top"]
        expect(top < 600, "at 800x600 the first problem starts at %d px" % top)
    browser.size(1400, 900)

    canvas = page["canvas"]
    if no_model:
        first = next((p for p in problems if p["severity"] == "error" and
                      (p["code"] in ("L201", "L203", "L204") or (p["code"] == "L102" and p["file"] == "Solid.3ds"))),
                     None)
        expect(first is not None and page["reason"] == first["message"],
               "the view shows %r instead of the model's error" % page["reason"])
        return data
    expect(page["reason"] is None and page["viewError"] is None,
           "the view shows no boat: %s" % (page["reason"] or page["viewError"]))
    if page["reason"] is not None or page["viewError"] is not None:
        return data
    drawn, total = data["view"]["triangles"], data["view"]["sourceTriangles"]
    wanted_drawn = ("All %s triangles drawn" % format(total, ",")) if drawn == total else (
        "%s of %s triangles drawn" % (format(drawn, ","), format(total, ",")))
    expect(page["drawn"].startswith(wanted_drawn), "the view says %r, not %r" % (page["drawn"], wanted_drawn))

    def canvas_pixels():
        box = rect_of(browser, "document.getElementById('canvas')")
        # A third of the size in each direction: enough to judge, and quick to decode here.
        width, height, pixels = png_pixels(browser.screenshot(
            {"x": box["left"], "y": box["top"], "width": box["width"], "height": box["height"]}, scale=1 / 3))
        return width, height, pixels

    def not_blank(what):
        browser.drain(0.15)
        width, height, pixels = canvas_pixels()
        drawn_px = sum(1 for row in pixels for p in row if max(abs(p[k] - BACKGROUND[k]) for k in range(3)) > 12)
        expect(drawn_px > width * height * 0.02,
               "%s: the canvas looks blank, %d of %d pixels drawn" % (what, drawn_px, width * height))

    not_blank("as the page opens")
    canvas_box = rect_of(browser, "document.getElementById('canvas')")
    view = "window.lyxReport.view"

    def screen_box(mesh_id):
        return json.loads(browser.evaluate("JSON.stringify(%s.screenBox(%d))" % (view, mesh_id)))

    def boat_fills(what):
        ids = [m["id"] for m in data["view"]["meshes"] if m["kind"] == "main" and not m["far"]]
        boxes = [screen_box(i) for i in ids]
        if not boxes:
            return
        span = max(max(b["right"] for b in boxes) - min(b["left"] for b in boxes),
                   max(b["bottom"] for b in boxes) - min(b["top"] for b in boxes))
        expect(span > 0.4 * min(canvas_box["width"], canvas_box["height"]),
               "%s: the boat spans %d px of a %dx%d view" % (what, span, canvas_box["width"], canvas_box["height"]))

    boat_fills("as the page opens")

    # Real clicks on the problems that are about meshes of the model: each highlights exactly its
    # link's meshes and selects its rows, red stays red, and the view stays where it is.
    def click_item(selector_js):
        browser.evaluate("window.lyxReport.reveal(%s)" % selector_js)
        box = rect_of(browser, selector_js)
        x, y = box["left"] + min(12, box["width"] / 2), box["top"] + box["height"] / 2
        hit = browser.evaluate("(() => { const e = document.elementFromPoint(%f, %f); const t = %s;"
                               " return !!e && (e === t || t.contains(e)); })()" % (x, y, selector_js))
        expect(hit, "%s is not where a click would reach it" % selector_js)
        browser.click(x, y)

    chosen = sorted(required)
    if len(chosen) > 8:
        chosen = chosen[:4] + chosen[-4:]
    for index in chosen:
        item = "document.querySelector('li.problem[data-index=\"%d\"]')" % index
        click_item(item)
        now = sorted(json.loads(browser.evaluate("JSON.stringify(window.lyxReport.highlightedMeshes)")))
        expect(now == sorted(data["links"][index]["meshes"]) and required[index] <= set(now),
               "a click on problem %d highlights %s, its link is %s" % (index, now, data["links"][index]["meshes"]))
        for mesh_id in now:
            expect(browser.evaluate("%s.isHighlighted(%d)" % (view, mesh_id)), "mesh %d is not drawn highlighted" % mesh_id)
            tree = next(k for k, t in enumerate(data["view"]["trees"]) if t[2] == mesh_id)
            expect(browser.evaluate("document.querySelector('#outliner li[data-tree=\"%d\"]').classList.contains('selected')"
                                    % tree), "mesh %d is not marked in the outliner" % mesh_id)
            status = data["view"]["meshes"][mesh_id]["status"]
            if status == "error":
                expect(browser.evaluate("%s.colourOf(%d)" % (view, mesh_id)) == 0xd62828,
                       "highlighted mesh %d of an error is no longer red" % mesh_id)
        p = problems[index]
        rows = json.loads(browser.evaluate("JSON.stringify(window.lyxReport.selectedRows)"))
        row_names = [browser.evaluate("document.getElementById(%s).dataset.name" % json.dumps(r)) for r in rows]
        wanted_row = p["sail"] if p["sail"] and p["sail"] in [r["name"] for r in page["sailRows"]] else row_of_mesh(p["mesh"] or "")
        if wanted_row:
            expect(wanted_row in row_names, "a click on problem %d selects rows %s, not %s" % (index, row_names, wanted_row))
        expect(inside(rect_of(browser, "document.getElementById('canvas')"),
                      {"left": 0, "top": 0, "right": 1400, "bottom": 900}),
               "after a click on problem %d the view is off the screen" % index)

    # A click on a mesh in the view selects its row, which comes into sight; the view stays put.
    with_rows = [m["id"] for m in data["view"]["meshes"] if not m["far"] and any(
        m["id"] in r["meshes"] for r in data["meshSet"]["rows"] + data["sails"]["rows"])]
    browser.evaluate("window.lyxReport.pickMesh(null); %s.frameBoat()" % view)
    browser.drain(0.1)
    for size in ((1400, 900), (800, 600)):
        browser.size(*size)
        browser.drain(0.1)
        browser.evaluate("document.getElementById('list-pane').scrollTop = 1e9; window.scrollTo(0, 1e9)")
        before = rect_of(browser, "document.getElementById('canvas')")
        target = None
        for mesh_id in with_rows:
            point = json.loads(browser.evaluate("JSON.stringify(%s.pointOn(%d))" % (view, mesh_id)))
            if point:
                target = (mesh_id, point)
                break
        if not expect(target is not None, "at %dx%d no mesh with a row can be clicked in the view" % size):
            continue
        browser.click(target[1]["x"], target[1]["y"])
        picked = browser.evaluate("window.lyxReport.highlighted")
        rows = json.loads(browser.evaluate("JSON.stringify(window.lyxReport.selectedRows)"))
        expect(picked == target[0] and rows, "at %dx%d a click on mesh %d picked %r, rows %s" % (size + (target[0], picked, rows)))
        after = rect_of(browser, "document.getElementById('canvas')")
        expect(after["top"] >= -1 and after["bottom"] <= size[1] + 1 and (size[0] < 1000 or after == before),
               "at %dx%d a click on a mesh moved the view from %s to %s" % (size + (before, after)))
        if rows:
            row = rect_of(browser, "document.getElementById(%s)" % json.dumps(rows[0]))
            expect(row["top"] >= after["bottom"] - 1 or row["left"] >= after["right"] - 1,
                   "at %dx%d the selected row lies under the view" % size)
            expect(row["bottom"] <= size[1] + 1 and row["top"] >= -1, "at %dx%d the selected row is off the screen" % size)
    browser.size(1400, 900)
    browser.drain(0.1)

    # A far mesh: the boat is framed without it, a click on its row frames it, Home frames the
    # boat again, A frames everything.
    for mesh_id in [m["id"] for m in data["view"]["meshes"] if m["far"]][:1]:
        rows = [r for r in data["meshSet"]["rows"] + data["sails"]["rows"] if mesh_id in r["meshes"]]
        if rows:
            browser.evaluate("window.lyxReport.view.frameBoat()")
            click_item("document.getElementById(%s)" % json.dumps(rows[0]["id"]))
        else:
            browser.evaluate("window.lyxReport.pickMesh(%d); %s.frameSelected()" % (mesh_id, view))
        browser.drain(0.1)
        box = screen_box(mesh_id)
        expect(box["inFront"] and inside(box, {"left": canvas_box["left"], "right": canvas_box["right"],
                                               "top": canvas_box["top"], "bottom": canvas_box["bottom"]}, 2) and
               max(box["right"] - box["left"], box["bottom"] - box["top"]) > 40,
               "far mesh %d is not framed after a click on its row: %s" % (mesh_id, box))
        if case.get("screenshots"):
            browser.drain(0.3)
            with open(os.path.join(case["screenshots"], "far.png"), "wb") as f:
                f.write(browser.screenshot())
        not_blank("the far mesh framed")
        browser.key("Home", "Home", 36)
        boat_fills("after Home")
        browser.key("a", "KeyA", 65)
        box = screen_box(mesh_id)
        expect(box["inFront"], "after A the far mesh is not in the view")

    # Meshes that share a name are each their own: a row with two highlights both.
    for row in data["meshSet"]["rows"] + data["sails"]["rows"]:
        shared = [i for i in row["meshes"] if names.count(names[i]) > 1]
        if len(shared) < 2:
            continue
        click_item("document.getElementById(%s)" % json.dumps(row["id"]))
        now = json.loads(browser.evaluate("JSON.stringify(window.lyxReport.highlightedMeshes)"))
        expect(set(shared) <= set(now) and len(set(now)) == len(now),
               "row %s highlights %s, its meshes of one name are %s" % (row["id"], now, shared))
        for mesh_id in shared:
            expect(browser.evaluate("%s.isHighlighted(%d)" % (view, mesh_id)), "mesh %d of a shared name is not highlighted" % mesh_id)
        break

    # The boxes show and hide the flat sails, the low-detail meshes and the twins; a box with
    # nothing to show is greyed.
    browser.evaluate("window.lyxReport.pickMesh(null)")
    kinds = {m["id"]: m["kind"] for m in data["view"]["meshes"]}
    for kind in ("flat", "low", "twin"):
        ids = {i for i, k in kinds.items() if k == kind}
        disabled = browser.evaluate("document.getElementById('show-%s').disabled" % kind)
        expect(disabled == (not ids), "the %s box is %s with %d meshes" % (kind, "greyed" if disabled else "live", len(ids)))
        if not ids:
            continue
        before = set(json.loads(browser.evaluate("JSON.stringify(%s.visibleMeshes())" % view)))
        click_item("document.getElementById('show-%s')" % kind)
        after = set(json.loads(browser.evaluate("JSON.stringify(%s.visibleMeshes())" % view)))
        expect(after ^ before == ids, "the %s box changed the shown meshes by %s, its meshes are %s" %
               (kind, sorted(after ^ before), sorted(ids)))

    # The measures: the boat's box (the mesh set's main meshes near the rest), from the
    # positions in the page's data.
    set_names = {r["view"] for r in data["meshSet"]["rows"]}
    boat = [m for m in data["view"]["meshes"] if m["kind"] == "main" and not m["far"] and m["name"] in set_names]
    if boat and case.get("modes"):
        lo, hi = [float("inf")] * 3, [float("-inf")] * 3
        for m in boat:
            raw = base64.b64decode(m["positions"])
            for i in range(0, len(raw), 12):
                p = struct.unpack_from("<3f", raw, i)
                lo = [min(a, b) for a, b in zip(lo, p)]
                hi = [max(a, b) for a, b in zip(hi, p)]
        size = [b - a for a, b in zip(lo, hi)]
        wanted = "Length %.2f (along %s) \u00b7 beam %.2f \u00b7 mast height %.2f above the waterline" % (
            max(size[0], size[2]), "x" if size[0] >= size[2] else "z", min(size[0], size[2]), hi[1])
        shown = browser.evaluate("document.getElementById('measures').textContent")
        expect(shown.startswith(wanted), "the measures read %r, the boat's box gives %r" % (shown, wanted))

    # The display modes, each by a click on its label: the view changes, and the face
    # orientation shows front faces blue and the back of single-sheet sails red.
    if case.get("modes"):
        browser.evaluate("window.lyxReport.pickMesh(null); %s.frameBoat()" % view)
        browser.drain(0.1)
        _, _, colours = canvas_pixels()
        previous = {p for row in colours for p in row}
        for mode in ("wireframe", "faces", "uv0", "uv1", "colours"):
            click_item("document.querySelector('input[name=\"display\"][value=\"%s\"]').parentElement" % mode)
            expect(browser.evaluate("%s.mode()" % view) == mode, "a click on the %s mode leaves %s" %
                   (mode, browser.evaluate("%s.mode()" % view)))
            browser.drain(0.15)
            width, height, pixels = canvas_pixels()
            now = {p for row in pixels for p in row}
            expect(now != previous, "the %s mode draws the same picture" % mode)
            previous = now
            if mode == "faces":
                blue = sum(1 for row in pixels for p in row if p[2] > 120 and p[2] > p[0] + 60)
                red = sum(1 for row in pixels for p in row if p[0] > 120 and p[0] > p[2] + 60 and p[0] > p[1] + 60)
                expect(blue > width * height * 0.005 and red > width * height * 0.005,
                       "face orientation: %d blue and %d red pixels" % (blue, red))
            if mode in ("uv0", "uv1"):
                with_set = [m["id"] for m in data["view"]["meshes"] if m[mode] is not None]
                without = [m["id"] for m in data["view"]["meshes"] if m[mode] is None]
                expect(all(browser.evaluate("%s.materialOf(%d)" % (view, i)) == "MeshLambertMaterial" for i in with_set),
                       "the %s checker is not on every mesh with that set" % mode)
                expect(len(now) > 40, "the %s checker draws %d colours" % (mode, len(now)))
                if without:
                    expect(browser.evaluate("%s.materialOf(%d)" % (view, without[0])) == "MeshLambertMaterial",
                           "a mesh without the set %s is not drawn grey" % mode)

    # The outliner: search, hide, isolate and show all, by clicks and typing.
    if case.get("outliner"):
        trees = data["view"]["trees"]
        target = next((i for i, t in enumerate(trees) if t[0] == case["outliner"]), None)
        if expect(target is not None, "no tree %r in the outliner" % case["outliner"]):
            under = set()
            for i, t in enumerate(trees):
                k = i
                while k >= 0:
                    if k == target:
                        if t[2] >= 0:
                            under.add(t[2])
                        break
                    k = trees[k][1]
            all_before = set(json.loads(browser.evaluate("JSON.stringify(%s.visibleMeshes())" % view)))
            click_item("document.getElementById('outliner-search')")
            browser.send("Input.insertText", {"text": case["outliner"].lower()})
            listed = browser.evaluate("[...document.querySelectorAll('#outliner li.tree')].filter(li => li.offsetParent !== null)"
                                      ".map(li => li.querySelector('.tree-name').textContent).join('\\n')").split("\n")
            expect(case["outliner"] in listed and all(case["outliner"].lower() in n.lower() or n in (
                [trees[a][0] or "(boat)" for a in range(len(trees))]) for n in listed) and len(listed) < len(trees),
                "searching %r lists %s" % (case["outliner"], listed))
            item = "document.querySelector('#outliner li[data-tree=\"%d\"]')" % target
            click_item(item + ".querySelector('button.isolate')")
            isolated = set(json.loads(browser.evaluate("JSON.stringify(%s.visibleMeshes())" % view)))
            expect(isolated == under, "isolating %s shows %s, its meshes are %s" % (case["outliner"], sorted(isolated), sorted(under)))
            click_item("document.getElementById('show-all')")
            again = set(json.loads(browser.evaluate("JSON.stringify(%s.visibleMeshes())" % view)))
            expect(all_before <= again, "show all leaves %s hidden" % sorted(all_before - again))
            click_item(item + ".querySelector('input[type=checkbox]')")
            hidden = again - set(json.loads(browser.evaluate("JSON.stringify(%s.visibleMeshes())" % view)))
            expect(hidden == under & again, "hiding %s hides %s, its meshes are %s" % (case["outliner"], sorted(hidden), sorted(under)))
            click_item(item + ".querySelector('input[type=checkbox]')")
            browser.evaluate("document.getElementById('outliner-search').value = ''; "
                             "document.getElementById('outliner-search').dispatchEvent(new Event('input'))")

    # Pictures of the modes for the README.
    if case.get("screenshots"):
        folder = case["screenshots"]
        browser.evaluate("window.lyxReport.pickMesh(null); document.getElementById('list-pane').scrollTop = 0; "
                         "window.scrollTo(0, 0); %s.frameBoat()" % view)
        section = rect_of(browser, "document.getElementById('view-section')")
        clip = {"x": section["left"], "y": section["top"], "width": section["width"], "height": section["height"]}
        for mode, name in (("faces", "report-faces.png"), ("uv0", "report-uv.png")):
            browser.evaluate("%s.setMode('%s')" % (view, mode))
            browser.drain(0.4)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(browser.screenshot(clip))
        browser.evaluate("%s.setMode('colours')" % view)
        mast = next((i for i, t in enumerate(data["view"]["trees"]) if t[0] == "Mast"), None)
        if mast is not None:
            browser.evaluate("document.querySelector('#outliner li[data-tree=\"%d\"] button.isolate').click()" % mast)
            browser.evaluate("document.getElementById('outliner-section').scrollIntoView()")
            browser.drain(0.4)
            with open(os.path.join(folder, "report-outliner.png"), "wb") as f:
                f.write(browser.screenshot())
            browser.evaluate("document.getElementById('show-all').click(); document.getElementById('list-pane').scrollTop = 0")

    # The filter: a code's button hides exactly its problems and gives their count.
    codes = sorted({p["code"] for p in problems})
    if len(problems) > 1:
        for code in codes[:2]:
            count = sum(1 for p in problems if p["code"] == code)
            button = "document.querySelector('button.filter[data-filter=\"code:%s\"]')" % code
            label = browser.evaluate("(%s || {textContent: null}).textContent" % button)
            expect(label == "%s (%d)" % (code, count), "the filter of %s reads %r, %d problems have it" % (code, label, count))
            if label is None:
                continue
            click_item(button)
            shown = browser.evaluate("[...document.querySelectorAll('li.problem')].filter(li => li.offsetParent !== null)"
                                     ".map(li => li.querySelector('.code').textContent).join(' ')").split()
            expect(code not in shown and len(shown) == len(problems) - count,
                   "with %s filtered out %d problems are shown" % (code, len(shown)))
            click_item(button)
        severity = "warning" if any(p["severity"] == "warning" for p in problems) else "error"
        button = "document.querySelector('button.filter[data-filter=\"severity:%s\"]')" % severity
        click_item(button)
        shown = browser.evaluate("[...document.querySelectorAll('li.problem')].filter(li => li.offsetParent !== null).length")
        expect(shown == sum(1 for p in problems if p["severity"] != severity),
               "with the %ss filtered out %d problems are shown" % (severity, shown))
        click_item(button)
    return data


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    if args[0].endswith(".json") and len(args) == 1:
        with open(args[0], encoding="utf-8") as f:
            cases = json.load(f)
    else:  # one page: REPORT CHECK PARAMS [--no-model] [--screenshot OUT]
        case = {"name": "page", "noScript": True}
        if "--screenshot" in args:
            i = args.index("--screenshot")
            case["screenshot"] = args[i + 1]
            del args[i:i + 2]
        if "--no-model" in args:
            args.remove("--no-model")
            case["noModel"] = True
        if len(args) != 3:
            print(__doc__, file=sys.stderr)
            return 2
        case.update(report=args[0], check=args[1], params=args[2])
        cases = [case]
    exe = find_chromium()
    if not exe:
        print("chromium is not installed", file=sys.stderr)
        return SKIP
    all_ok = True
    browser = Browser(exe, 1400, 900)
    try:
        for case in cases:
            failures = []

            def expect(condition, what):
                if not condition:
                    failures.append(what)
                return condition
            try:
                check_page(browser, case, expect)
                browser.drain(0.1)
                for error in browser.errors():
                    failures.append("browser error: " + error)
            except Exception as error:  # a page that breaks the driver fails its case, not the others
                failures.append("the driver stopped: %r" % error)
                try:
                    browser.close()
                except Exception:
                    pass
                browser = Browser(exe, 1400, 900)
            for failure in failures:
                print("FAIL %s: %s" % (case["name"], failure))
            print("DONE %s %s" % (case["name"], "failed" if failures else "ok"))
            sys.stdout.flush()
            all_ok = all_ok and not failures
    finally:
        browser.close()
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
