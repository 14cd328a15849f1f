#!/usr/bin/python3
"""A stand-in for the system browser, for application tests: set as the default handler of
http links in a private XDG configuration, it is what the program's opener starts.

usage: test_browser.py URL
Reads TRELVIK_TEST_BROWSER_DIR/browser.json: {"account": EMAIL or null, "launch": PROGRAM or
null}. For a provider's consent page of the local backend it follows "Continuar como EMAIL" (or
"Cancelar" when account is null) up to the redirect back to the program, then starts PROGRAM
with that return URL, as a browser hands a custom-scheme link to its handler. Every step is
appended to TRELVIK_TEST_BROWSER_DIR/log.jsonl.
"""
import json
import os
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request
from html.parser import HTMLParser

folder = os.environ["TRELVIK_TEST_BROWSER_DIR"]


def log(**entry):
    with open(os.path.join(folder, "log.jsonl"), "a") as f:
        f.write(json.dumps(entry) + "\n")


class Links(HTMLParser):
    """The page's links as (text, href)."""

    def __init__(self):
        super().__init__()
        self.links, self.href, self.text = [], None, ""

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self.href, self.text = dict(attrs).get("href"), ""

    def handle_data(self, data):
        if self.href is not None:
            self.text += data

    def handle_endtag(self, tag):
        if tag == "a" and self.href is not None:
            self.links.append((self.text.strip(), self.href))
            self.href = None


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def redirect_of(url):
    try:
        urllib.request.build_opener(NoRedirect).open(url, timeout=10)
    except urllib.error.HTTPError as answer:
        if answer.code in (301, 302, 303, 307, 308):
            return urllib.parse.urljoin(url, answer.headers["Location"])
        raise
    raise RuntimeError(f"{url} did not redirect")


def main():
    url = sys.argv[1]
    log(opened=url)
    with open(os.path.join(folder, "browser.json")) as f:
        settings = json.load(f)
    with urllib.request.urlopen(url, timeout=10) as page:
        parser = Links()
        parser.feed(page.read().decode())
    wanted = "Cancelar" if settings["account"] is None else f"Continuar como {settings['account']}"
    href = next(h for text, h in parser.links if text == wanted)
    returned = redirect_of(urllib.parse.urljoin(url, href))
    log(returned=returned)
    if settings.get("launch"):
        done = subprocess.run([settings["launch"], returned], timeout=30,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log(launched=done.returncode)


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # the test reads the log; a browser has no one to tell
        log(error=repr(error))
        sys.exit(1)
