#!/usr/bin/env python3
"""The web console in a real browser, against a real server run.

Starts cartwell-authd with the console on its own address, buys through the
real purchase tool (a vendor named <script>alert(1)</script> among them),
then drives Debian's headless Chromium over the DevTools protocol (its pipe,
no network port) as an operator would: signs in with the token, reads the
overview, the transactions and a transaction's page, refunds it through the
form once, and sends the form again. Requests the browser never sends
(without the token, without the CSRF token) go by plain HTTP. Screenshots of
every page are saved under the build folder.

usage: console_browser_test.py AUTHD PURCHASE OPERATOR_KEY OPERATOR_KEY_2 ENCRYPTION_KEY SHOTS_DIR
Exits 77 (skipped) when chromium is not installed.
"""
import base64
import http.client
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

ADDRESS = "127.0.0.211"
CONSOLE_PORT = 18951
TOKEN = "console-test-token-0123456789abcdef"
EVIL = "<script>alert(1)</script>"
FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        FAILURES.append(what)
    return ok


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60, **kw)


def wait_port(host, port, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection((host, port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def http_request(method, path, headers=None, body=None):
    c = http.client.HTTPConnection(ADDRESS, CONSOLE_PORT, timeout=10)
    c.request(method, path, body=body, headers=headers or {})
    r = c.getresponse()
    out = (r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read().decode("utf-8", "replace"))
    c.close()
    return out


class Browser:
    """Chromium driven over --remote-debugging-pipe (fd 3 in, fd 4 out)."""

    def __init__(self, profile):
        self.to_browser_r, self.to_browser_w = os.pipe()
        self.from_browser_r, self.from_browser_w = os.pipe()
        args = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                "--remote-debugging-pipe", "--window-size=1200,1000", "--hide-scrollbars"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")

        def fds():
            # Above 4 first, so that neither dup2 overwrites the other's source.
            a, b = os.dup(self.to_browser_r), os.dup(self.from_browser_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.proc = subprocess.Popen(args + ["about:blank"], preexec_fn=fds, close_fds=False,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(self.to_browser_r)
        os.close(self.from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)
        self.call("Runtime.enable", session=True)

    def read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.time()
            if left <= 0:
                raise TimeoutError("no answer from the browser")
            ready, _, _ = select.select([self.from_browser_r], [], [], left)
            if ready:
                chunk = os.read(self.from_browser_r, 1 << 20)
                if not chunk:
                    raise EOFError("the browser went away")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=False, seconds=20):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self.to_browser_w, json.dumps(message).encode() + b"\0")
        deadline = time.time() + seconds
        while True:
            m = self.read_message(deadline)
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(method + ": " + json.dumps(m["error"]))
                return m.get("result", {})
            self.events.append(m)

    def wait_event(self, name, seconds=20):
        deadline = time.time() + seconds
        while True:
            for i, m in enumerate(self.events):
                if m.get("method") == name:
                    del self.events[i]
                    return m
            self.events.append(self.read_message(deadline))

    def navigate(self, url):
        self.events = [m for m in self.events if m.get("method") != "Page.loadEventFired"]
        self.call("Page.navigate", {"url": url}, session=True)
        self.wait_event("Page.loadEventFired")

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session=True)
        if "exceptionDetails" in r:
            raise RuntimeError("evaluate: " + json.dumps(r["exceptionDetails"]))
        return r["result"].get("value")

    def submit(self, fill, button="button[type=submit]"):
        """Types into the page's fields and clicks its button, then waits for the answer's page."""
        self.events = [m for m in self.events if m.get("method") != "Page.loadEventFired"]
        for selector, text in fill.items():
            self.evaluate("document.querySelector(%s).focus()" % json.dumps(selector))
            self.call("Input.insertText", {"text": text}, session=True)
        box = self.evaluate("(() => { const r = document.querySelector(%s).getBoundingClientRect();"
                            " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(button))
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1], "button": "left",
                                                    "clickCount": 1}, session=True)
        self.wait_event("Page.loadEventFired")

    def text(self):
        return self.evaluate("document.body.innerText")

    def html(self):
        return self.evaluate("document.documentElement.outerHTML")

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True},
                         session=True)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def cookies(self):
        return self.call("Network.getCookies", {"urls": ["http://%s:%d/" % (ADDRESS, CONSOLE_PORT)]},
                         session=True)["cookies"]

    def close(self):
        try:
            self.call("Browser.close", seconds=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def shared_listener(authd, operator_key, operator_key_2, encryption_key, db, token_file, work):
    """serve's console options: refused when incomplete, and the console beside /metrics."""
    keys = ["--operator-key", operator_key, "--operator-key-2", operator_key_2, "--encryption-key", encryption_key,
            "--db", db, "--listen", "127.0.0.212"]
    loose = os.path.join(work, "loose.token")
    with open(loose, "w") as f:
        f.write(TOKEN + "\n")
    os.chmod(loose, 0o644)
    for extra, says in ((["--console-token", token_file], "give --console"),
                        (["--console", "9999"], "need --console-token"),
                        (["--console-refunds", "--metrics", "9999"], "need --console-token"),
                        (["--console", "127.0.0.212:9121", "--metrics", "127.0.0.212:9121", "--console-token",
                          token_file], "the same address as --metrics"),
                        (["--console", "9999", "--console-token", loose], "accessible by group or others"),
                        (["--console", "9999", "--console-token", os.path.join(work, "none")], "No such file")):
        r = run([authd, "serve"] + keys + extra)
        check(r.returncode != 0 and says in r.stderr, "serve %s refused: %s" % (" ".join(extra), r.stderr.strip()))
    log = open(os.path.join(work, "shared.log"), "w")
    server = subprocess.Popen([authd, "serve"] + keys + ["--metrics", "127.0.0.212:9121", "--console-token",
                                                         token_file], stdout=log, stderr=log)
    try:
        check(wait_port("127.0.0.212", 9121), "the shared listener is up")

        def get(path, headers=None):
            c = http.client.HTTPConnection("127.0.0.212", 9121, timeout=10)
            c.request("GET", path, headers=headers or {})
            r = c.getresponse()
            out = (r.status, r.read().decode("utf-8", "replace"))
            c.close()
            return out

        status, body = get("/metrics")
        check(status == 200 and "cartwell_authd_transactions_total" in body, "/metrics beside the console")
        check(get("/healthz") == (200, "ok\n"), "/healthz beside the console")
        check(get("/")[0] == 401, "the console beside them needs the token")
        status, body = get("/", {"Authorization": "Bearer " + TOKEN})
        check(status == 200 and "Overview" in body, "the console beside them with the token")
    finally:
        stop(server)
        log.close()


def stop(server):
    server.terminate()
    try:
        server.wait(timeout=15)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def main():
    if len(sys.argv) != 7:
        print(__doc__)
        return 2
    authd, purchase, operator_key, operator_key_2, encryption_key, shots = sys.argv[1:]
    if shutil.which("chromium") is None:
        print("chromium is not installed (scripts/install-deps installs it)")
        return 77
    os.makedirs(shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="console-test-")
    db = os.path.join(work, "ledger.db")
    statement = os.path.join(work, "statement")
    token_file = os.path.join(work, "console.token")
    fd = os.open(token_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, (TOKEN + "\n").encode())
    os.close(fd)
    for vendor, product, cents in (("ACME", "Zorin", "1999"), (EVIL, "Widget", "500")):
        r = run([authd, "catalog", "add", vendor, product, cents, "--db", db])
        if not check(r.returncode == 0, "catalog add " + vendor + ": " + r.stderr.strip()):
            return 1
    r = run([authd, "keygen", "--receipt-only", "--out", os.path.join(work, "receipt")])
    check(r.returncode == 0, "a receipt key: " + r.stderr.strip())
    log = open(os.path.join(work, "serve.log"), "w")
    server = subprocess.Popen([authd, "serve", "--receipt-key", os.path.join(work, "receipt", "receipt.key"), "--operator-key", operator_key,
                               "--operator-key-2", operator_key_2, "--encryption-key",
                               encryption_key, "--db", db, "--listen", ADDRESS, "--acquirer-statement", statement,
                               "--console", "%s:%d" % (ADDRESS, CONSOLE_PORT), "--console-token", token_file,
                               "--console-refunds"], stdout=log, stderr=log)
    browser = None
    try:
        if not check(wait_port(ADDRESS, 8921) and wait_port(ADDRESS, CONSOLE_PORT), "the server listens"):
            return 1

        def buy(vendor, product, price, card):
            return run([purchase, "--server", ADDRESS, "--vendor", vendor, "--product", product, "--price", price,
                        "--card", card, "--expiry", "12/39", "--timeout", "30"])

        for _ in range(3):
            check(buy("ACME", "Zorin", "19.99", "4111111111111111").returncode == 0, "an ACME purchase is authorized")
        check(buy("ACME", "Zorin", "19.99", "4000000000000002").returncode == 1, "a declined card is declined")
        check(buy(EVIL, "Widget", "5.00", "4111111111111111").returncode == 0, "the odd vendor's purchase")
        listing = run([authd, "transactions", "list", "--db", db, "--vendor", "ACME", "--state", "captured"])
        captured = [line.split("\t")[1] for line in listing.stdout.splitlines()[1:]]
        check(len(captured) == 3, "three captured ACME rows in the ledger")

        # Without the token, with a wrong one, and with the right one.
        status, headers, body = http_request("GET", "/")
        check(status == 401 and "Sign in" in body and "ACME" not in body, "no token: 401 and the sign-in form")
        status, _, body = http_request("GET", "/transactions", {"Authorization": "Bearer " + TOKEN[:-1] + "x"})
        check(status == 401 and "ACME" not in body, "a wrong bearer token: 401")
        status, _, body = http_request("GET", "/statement.csv?vendor=ACME", {"Cookie": "cw_console=" + "0" * 64})
        check(status == 401, "a made-up session cookie: 401")
        status, headers, body = http_request("GET", "/transactions", {"Authorization": "Bearer " + TOKEN})
        check(status == 200 and "ACME" in body, "the bearer token: the transactions")
        csp = headers.get("content-security-policy", "")
        check("script-src 'none'" in csp and "default-src 'self'" in csp, "a content policy without script: " + csp)

        browser = Browser(os.path.join(work, "profile"))
        base = "http://%s:%d" % (ADDRESS, CONSOLE_PORT)
        browser.navigate(base + "/")
        check("Console token" in browser.text(), "the browser is sent to sign in")
        browser.screenshot(os.path.join(shots, "01-sign-in.png"))
        browser.submit({"input[name=name]": "alice", "input[name=token]": "not the token at all"})
        check("not the console token" in browser.text(), "a wrong token is refused on the form: " + browser.text()[:300])
        browser.submit({"input[name=name]": "alice", "input[name=token]": TOKEN})
        text = browser.text()
        check("Overview" in text and "healthy" in text, "signed in: the overview")
        bars = browser.evaluate("document.querySelectorAll('svg.chart rect').length")
        check(bars >= 1, "the overview's chart has bars (%s)" % bars)
        check("authorized" in text and "declined" in text, "the overview lists results by name")
        cookie = [c for c in browser.cookies() if c["name"] == "cw_console"]
        check(len(cookie) == 1 and cookie[0]["httpOnly"] and cookie[0]["sameSite"] == "Strict"
              and cookie[0]["value"] != TOKEN, "the session cookie is HttpOnly, SameSite=Strict, not the token")
        browser.screenshot(os.path.join(shots, "02-overview.png"))

        browser.navigate(base + "/transactions")
        text = browser.text()
        check(EVIL in text, "the vendor <script>alert(1)</script> shows as text")
        check(browser.evaluate("document.scripts.length") == 0, "no script element on the page")
        check(not any(m.get("method") == "Page.javascriptDialogOpening" for m in browser.events), "no alert ran")
        browser.screenshot(os.path.join(shots, "03-transactions.png"))
        browser.navigate(base + "/transactions?state=captured&vendor=ACME")
        rows = browser.evaluate("document.querySelectorAll('tbody tr').length")
        check(rows == 3, "filtered by state and vendor: 3 rows (%s)" % rows)
        browser.navigate(base + "/statement?vendor=" + urllib.parse.quote(EVIL))
        check(EVIL in browser.text() and browser.evaluate("document.scripts.length") == 0,
              "the odd vendor's statement shows its name as text")

        txn = captured[0]
        browser.navigate(base + "/transaction/" + txn)
        check("captured" in browser.text() and "Refund" in browser.text(), "the transaction's page has the refund form")
        receipt = browser.evaluate("(document.querySelector('pre.receipt') || {}).textContent || ''")
        shown = run([authd, "transactions", "show", txn, "--receipt", "--db", db])
        check(receipt.startswith("cartwell-receipt") and receipt == shown.stdout,
              "the transaction's page shows its signed receipt, as `transactions show --receipt` gives it")
        browser.screenshot(os.path.join(shots, "04-transaction.png"))
        declined = [l.split("\t")[1] for l in run([authd, "transactions", "list", "--db", db, "--state",
                                                    "rejected"]).stdout.splitlines()[1:]]
        browser.navigate(base + "/transaction/" + declined[0])
        check("No receipt recorded" in browser.text() and "rejected" in browser.text() and
              browser.evaluate("document.querySelectorAll('form.refund').length") == 0,
              "a declined transaction's page: no receipt, no refund form")
        browser.navigate(base + "/transaction/" + txn)
        form_html = browser.evaluate("document.querySelector('form.refund').outerHTML")
        csrf = re.search(r'name="csrf" value="([0-9a-f]+)"', form_html).group(1)
        request_id = re.search(r'name="request_id" value="([^"]+)"', form_html).group(1)
        browser.submit({"form.refund input[name=reason]": "buyer asked"}, "form.refund button")
        text = browser.text()
        check("refunded 1999 cents" in text and "buyer asked" in text and "Nothing is left to refund" in text
              and browser.evaluate("document.querySelectorAll('form.refund').length") == 0,
              "the refund through the form: " + text[:200])
        browser.screenshot(os.path.join(shots, "05-refunded.png"))
        with open(statement) as f:
            refunded_lines = [l for l in f if l.split()[:1] == [txn] and "refunded" in l]
        check(len(refunded_lines) == 1, "the processor paid it back once: %s" % refunded_lines)

        # The same form again (the browser's resubmission): refunded once only.
        session_cookie = "cw_console=" + cookie[0]["value"]
        form = {"csrf": csrf, "request_id": request_id, "amount": "", "reason": "buyer asked"}
        status, _, body = http_request("POST", "/transaction/%s/refund" % txn,
                                       {"Cookie": session_cookie,
                                        "Content-Type": "application/x-www-form-urlencoded"},
                                       urllib.parse.urlencode(form))
        check(status == 200 and "nothing refunded again" in body, "the same form again: refunded before (%d)" % status)
        # Replayed without its CSRF token, and with another site's origin.
        del form["csrf"]
        form["request_id"] = "replay-1"
        status, _, body = http_request("POST", "/transaction/%s/refund" % captured[1],
                                       {"Cookie": session_cookie,
                                        "Content-Type": "application/x-www-form-urlencoded"},
                                       urllib.parse.urlencode(form))
        check(status == 403 and "CSRF" in body, "a replayed post without its CSRF token: 403")
        form["csrf"] = csrf
        status, _, body = http_request("POST", "/transaction/%s/refund" % captured[1],
                                       {"Cookie": session_cookie, "Origin": "http://evil.example",
                                        "Content-Type": "application/x-www-form-urlencoded"},
                                       urllib.parse.urlencode(form))
        check(status == 403, "a post from another origin: 403")
        with open(statement) as f:
            all_refunds = [l for l in f if "refunded" in l]
        check(len(all_refunds) == 1, "still exactly one refund at the processor: %s" % all_refunds)
        listing = run([authd, "transactions", "list", "--db", db])
        check(listing.returncode == 0, "the ledger still lists")

        # Part of another: the form takes an amount in cents.
        browser.navigate(base + "/transaction/" + captured[2])
        browser.submit({"form.refund input[name=amount]": "500", "form.refund input[name=reason]": "part"},
                       "form.refund button")
        text = browser.text()
        check("partly refunded (5.00)" in text and "14.99)" in text, "a part refunded: " + text[:300])

        browser.navigate(base + "/statement?vendor=ACME")
        text = browser.text()
        check("Captured charges of ACME: 3" in text and "refunds 2" in text and "net 34.98" in text,
              "ACME's statement: " + text[:300])
        browser.screenshot(os.path.join(shots, "06-statement.png"))
        status, headers, body = http_request("GET", "/statement.csv?vendor=ACME", {"Authorization": "Bearer " + TOKEN})
        lines = body.strip().split("\r\n")
        check(status == 200 and headers.get("content-type", "").startswith("text/csv") and
              "attachment" in headers.get("content-disposition", "") and len(lines) == 6 and
              lines[4].startswith("refund," + txn + ",") and ",-1999," in lines[4] and ",-500," in lines[5],
              "the statement's CSV: %r" % lines)
        status, _, body = http_request("GET", "/statement.csv?vendor=" + urllib.parse.quote(EVIL),
                                       {"Authorization": "Bearer " + TOKEN})
        check(status == 200 and ",<script>alert(1)</script>,Widget,500," in body, "the odd vendor's CSV")
        browser.navigate(base + "/")
        browser.screenshot(os.path.join(shots, "07-overview-after.png"))
        shared_listener(authd, operator_key, operator_key_2, encryption_key, db, token_file, work)
    finally:
        if browser:
            browser.close()
        stop(server)
        log.close()
        if FAILURES:
            with open(os.path.join(work, "serve.log")) as f:
                print("server log:\n" + f.read()[-4000:])
    print("screenshots in " + shots)
    if FAILURES:
        print("%d checks failed" % len(FAILURES))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
