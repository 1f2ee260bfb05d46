#!/usr/bin/env python3
"""The proxy setting in orvane.exe's own fetches under Wine: "Get Deno"
from a stand-in release host (tests/fixtures/deno_release.py) through a
logging proxy on 127.0.0.1 that asks for a password
(tests/fixtures/logging_proxy.py); "none" going past a proxy the system
names; a SOCKS proxy refused in plain words, since Windows' HTTP client
speaks only to http:// proxies.

What Wine cannot show: the request line Windows sends a proxy (Wine's
WinHTTP sends the path with a Host header, which the logging proxy takes
too), and Windows' own proxy settings ("system" reads them
through WinHTTP's automatic proxy; Wine's prefix has none set), so "none"
is shown only against the proxy a named setting would use.

    test_fetch_proxy.py ORVANE_EXE STANDIN_EXE RUN_FOLDER
"""
import base64
import json
import os
import shutil
import sys
import unittest

from wine_support import boot_prefix, end_prefix, print_messages, request, shut_down, start_in_work_folder
import orvane_process  # noqa: E402  (tests/support is on sys.path through wine_support)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures"))
import deno_release  # noqa: E402
from logging_proxy import LoggingProxy  # noqa: E402

ORVANE_EXE = STANDIN_EXE = RUN_FOLDER = None
PASSWORD = "w1ne-Secret"


class FetchThroughProxy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.abspath(RUN_FOLDER)
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.bin = os.path.join(cls.root, "bin")
        os.makedirs(cls.bin)
        os.makedirs(os.path.join(cls.root, "work"))
        shutil.copy(ORVANE_EXE, os.path.join(cls.bin, "orvane.exe"))
        with open(STANDIN_EXE, "rb") as f:
            cls.release = deno_release.start(deno_release.make_zip(f.read(), "deno.exe"), deno_release.WINDOWS_ASSET)
        cls.proxy = LoggingProxy(credentials="wine:" + PASSWORD)
        cls.env = dict(os.environ, WINEPREFIX=os.path.join(cls.root, "prefix"), WINEDEBUG="-all",
                       ORVANE_TEST_RELEASE_HOST=cls.release.host)
        boot_prefix(cls.env)
        cls.orvane = start_in_work_folder(cls.root, cls.env, os.path.join(cls.bin, "orvane.exe"))

    @classmethod
    def tearDownClass(cls):
        shut_down(cls.orvane)
        cls.release.stop()
        cls.proxy.stop()
        end_prefix(cls.env)
        print_messages(cls.root)

    def set_proxy(self, value):
        status, body = request("/settings", {"proxy": value})
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def fetch(self):
        status, body = request("/tools/get-deno", {})
        self.assertEqual(status, 202, body)
        seen = []

        def ended():
            seen.append(json.loads(request("/tools")[1])["update"])
            return seen[-1]["state"] in ("done", "failed")

        orvane_process.wait_for(ended, 180, "Get Deno to end")
        return seen[-1]

    def test_the_fetch_goes_through_the_proxy_with_its_password(self):
        answer = self.set_proxy(f"http://wine:{PASSWORD}@127.0.0.1:{self.proxy.port}")
        self.assertEqual(answer["proxy"], f"http://wine:***@127.0.0.1:{self.proxy.port}")
        self.proxy.requests.clear()
        update = self.fetch()
        self.assertEqual(update["state"], "done", update["message"])
        credentials = "Basic " + base64.b64encode(f"wine:{PASSWORD}".encode()).decode()
        passed = [path for path, auth in self.proxy.requests if auth == credentials]
        self.assertIn(self.release.host + deno_release.LATEST + deno_release.WINDOWS_ASSET + ".sha256sum", passed)
        self.assertIn(self.release.host + deno_release.TAGGED + deno_release.WINDOWS_ASSET, passed)
        with open(os.path.join(self.root, "work", "config.json"), encoding="utf-8") as f:
            self.assertNotIn(PASSWORD, f.read())

    def test_none_goes_direct_and_socks_is_refused_in_plain_words(self):
        self.set_proxy("none")
        self.proxy.requests.clear()
        self.assertEqual(self.fetch()["state"], "done")
        self.assertEqual(self.proxy.requests, [])

        self.set_proxy(f"socks5://127.0.0.1:{self.proxy.port}")
        update = self.fetch()
        self.assertEqual(update["state"], "failed")
        self.assertIn("only to http:// proxies", update["message"])
        self.set_proxy("system")


if __name__ == "__main__":
    ORVANE_EXE, STANDIN_EXE, RUN_FOLDER = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
