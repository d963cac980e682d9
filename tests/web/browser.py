"""What the page test and the page benchmark share: the site served from
127.0.0.1 on a free port, Debian's Chromium headless under selenium, and the
native library's pictures to compare with."""

import base64
import ctypes
import functools
import http.server
import os
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class Site:
    """Serves `site` at / and `documents` at /docs/, and again at /unsized/
    without a Content-Length (the body ends when the connection closes),
    until stopped."""

    def __init__(self, site, documents):
        self.requests = []
        outer = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def translate_path(self, path):
                clean = path.split("?", 1)[0].split("#", 1)[0]
                if clean.startswith("/docs/") or clean.startswith("/unsized/"):
                    return os.path.join(documents, os.path.basename(clean))
                return os.path.join(site, clean.lstrip("/") or "index.html")

            def send_header(self, keyword, value):
                if keyword.lower() == "content-length" and self.path.startswith("/unsized/"):
                    return
                super().send_header(keyword, value)

            def log_message(self, *args):
                outer.requests.append(self.path)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def start_chromium(profile, downloads=None):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,900", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    if downloads is not None:
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": downloads})
    return driver


def wait_settled(driver, timeout=30):
    """The page's state once it has left "loading"."""
    WebDriverWait(driver, timeout).until(
        lambda d: d.execute_script("return document.body.dataset.state") not in ("loading", "idle"))
    return driver.execute_script("return document.body.dataset.state")


CANVAS_PIXELS = """
const c = document.getElementById(arguments[0]);
const actual = document.getElementById('actual-size');
const switched = arguments[1] && !actual.checked;
if (switched) actual.click();
try {
  if (c.width === 0 || c.height === 0) return [c.width, c.height, ''];
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let s = '';
  for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
  return [c.width, c.height, btoa(s)];
} finally {
  if (switched) actual.click();
}
"""


def canvas_pixels(driver, canvas="picture", actual_size=True):
    """(width, height, RGBA) of a canvas; the picture's as the page shows it
    at 1:1 unless `actual_size` is false."""
    width, height, data = driver.execute_script(CANVAS_PIXELS, canvas, canvas == "picture" and actual_size)
    return width, height, base64.b64decode(data)


class Native:
    """The native library's pictures, through its memory-mode exports."""

    MEMORY = 1

    def __init__(self, library):
        self.lib = ctypes.CDLL(library)
        self.libc = ctypes.CDLL(None)
        self.libc.free.argtypes = [ctypes.c_void_p]
        for name in ("GetPicture", "GetPreview"):
            f = getattr(self.lib, name)
            f.restype = ctypes.c_int32
            f.argtypes = [ctypes.c_char_p, ctypes.c_ssize_t, ctypes.c_uint32,
                          ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_void_p),
                          ctypes.c_void_p, ctypes.c_ssize_t]
        self.lib.GetPictureInfo.restype = ctypes.c_int32
        self.lib.GetPictureInfo.argtypes = [ctypes.c_char_p, ctypes.c_ssize_t, ctypes.c_uint32, ctypes.c_void_p]

    def picture_info(self, data):
        """GetPictureInfo's code."""
        record = ctypes.create_string_buffer(32)  # PictureInfo on 64-bit builds
        return self.lib.GetPictureInfo(data, len(data), self.MEMORY, record)

    def picture(self, data, export="GetPicture"):
        """(code, width, height, top-down RGBA or None)"""
        info, bits = ctypes.c_void_p(), ctypes.c_void_p()
        code = getattr(self.lib, export)(data, len(data), self.MEMORY, ctypes.byref(info),
                                         ctypes.byref(bits), None, 0)
        try:
            if not info.value or not bits.value:
                return code, 0, 0, None
            header = ctypes.string_at(info.value, 40)
            width = int.from_bytes(header[4:8], "little")
            height = int.from_bytes(header[8:12], "little")
            stride = (width * 3 + 3) & ~3
            rows = ctypes.string_at(bits.value, stride * height)
            out = bytearray(width * height * 4)
            for y in range(height):
                row = rows[(height - 1 - y) * stride:(height - 1 - y) * stride + width * 3]
                o = y * width * 4
                out[o:o + width * 4:4] = row[2::3]
                out[o + 1:o + width * 4:4] = row[1::3]
                out[o + 2:o + width * 4:4] = row[0::3]
                out[o + 3:o + width * 4:4] = b"\xff" * width
            return code, width, height, bytes(out)
        finally:
            self.libc.free(bits.value)
            self.libc.free(info.value)


def temporary_directory(prefix):
    return tempfile.TemporaryDirectory(prefix=prefix)
