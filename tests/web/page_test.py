"""The web page in headless Chromium: generated documents opened through the
file input, by dropping and by ?src=, their canvas against the native
library's GetPicture, the layer list against the table they were built with,
toggled layers against the documents built with them toggled, bad files, a
huge claim and the PNG download.

  page_test.py SITE LIBOXLUN PAGE_DOCUMENTS SCREENSHOT
"""

import json
import os
import struct
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

SITE, LIBRARY, DOCUMENTS_PROGRAM, SCREENSHOT = sys.argv[1:5]
del sys.argv[1:5]

RESULT_TEXT = {2: "not a QLN document", 3: "corrupt data", 4: "out of memory", 6: "cannot read file"}


def read_png(path):
    """(width, height, RGBA) of an 8-bit RGBA or RGB PNG, unfiltered here."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    out, previous = bytearray(), bytearray(stride)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = row
        if channels == 4:
            out += row
        else:
            for x in range(width):
                out += row[x * 3:x * 3 + 3] + b"\xff"
    return width, height, bytes(out)


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = browser.temporary_directory("oxlun-page-test-")
        root = cls.scratch.name
        cls.docs = os.path.join(root, "docs")
        cls.downloads = os.path.join(root, "downloads")
        os.makedirs(cls.docs)
        os.makedirs(cls.downloads)
        subprocess.run([DOCUMENTS_PROGRAM, cls.docs], check=True)
        with open(os.path.join(cls.docs, "manifest.json")) as f:
            cls.cases = {c["name"]: c for c in json.load(f)}
        cls.native = browser.Native(LIBRARY)
        if not os.path.isfile(os.path.join(SITE, "index.html")):
            raise RuntimeError("no site at " + SITE)
        cls.site = browser.Site(SITE, cls.docs)
        try:
            cls.driver = browser.start_chromium(os.path.join(root, "profile"), cls.downloads)
        except BaseException:
            cls.site.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.site.stop()
        cls.scratch.cleanup()

    # Helpers

    def bytes_of(self, file):
        with open(os.path.join(self.docs, file), "rb") as f:
            return f.read()

    def load_page(self, query=""):
        self.driver.get(self.site.url + query)
        if not query:
            # The module is ready once a first document could be worked on;
            # the file input is there from the start.
            self.assertEqual(self.driver.execute_script("return document.body.dataset.state"), "idle")

    def choose(self, file):
        """Opens a document through the file input; "loading" is set at once."""
        field = self.driver.find_element(By.ID, "file")
        self.driver.execute_script("arguments[0].value = ''", field)
        field.send_keys(os.path.join(self.docs, file))
        return browser.wait_settled(self.driver)

    def alert(self):
        return self.driver.execute_script(
            "const a = document.querySelector('[role=alert]'); return a.hidden ? '' : a.textContent")

    def layer_rows(self):
        """The list as shown, top to bottom: (N, checked, opacity)."""
        return self.driver.execute_script("""
            return [...document.querySelectorAll('#layers li')].map(li => {
              const box = li.querySelector('input[type=checkbox][data-layer]');
              return [Number(box.dataset.layer), box.checked,
                      Number(li.querySelector('.opacity').dataset.opacity)];
            });""")

    def assert_canvas_is(self, data, what):
        code, width, height, expected = self.native.picture(data)
        w, h, shown = browser.canvas_pixels(self.driver)
        self.assertIsNotNone(expected, what + ": the native library gave no picture")
        self.assertEqual((w, h), (width, height), what)
        self.assertTrue(shown == expected, what + ": the canvas differs from GetPicture's bitmap")
        self.assertTrue(self.driver.execute_script("return !document.getElementById('picture').hidden"), what)
        return code

    def assert_shows(self, name):
        case = self.cases[name]
        data = self.bytes_of(case["file"])
        state = browser.wait_settled(self.driver)
        self.assertEqual(state, "error" if case["alert"] else "ready", name)
        self.assertTrue(self.alert().startswith(case["alert"]) if case["alert"] else self.alert() == "",
                        "%s: alert %r" % (name, self.alert()))
        # The page asks GetPictureInfo first, then GetPicture.
        info = self.native.picture_info(data)
        code, _, _, native = self.native.picture(data)
        if case["alert"] != "too large for the browser":
            self.assertEqual(RESULT_TEXT.get(info or code, ""), case["alert"], name)
        if info == 0 and native is not None and case["alert"] != "too large for the browser":
            # Whatever GetPicture hands back, a partial picture too, is shown.
            self.assert_canvas_is(data, name)
            # Lowest layer at the bottom, numbered from 1, checked when visible.
            expected = [[n, bool(layer["flags"] & 1), layer["opacity"]]
                        for n, layer in reversed(list(enumerate(case["layers"], 1)))]
            self.assertEqual(self.layer_rows(), expected, name)
        else:
            self.assertTrue(self.driver.execute_script("return document.getElementById('document').hidden"),
                            name + ": no picture is shown for a document that can't be composited")

    # Tests

    def test_documents_through_the_file_input(self):
        self.load_page()
        # Bad files among good ones: after each failure the next file opens.
        for name in ("painting", "foreign", "odd", "cut", "blank", "damaged", "huge", "header-cut", "painting"):
            with self.subTest(name):
                started = time.monotonic()
                self.choose(self.cases[name]["file"])
                self.assert_shows(name)
                if name == "huge":
                    self.assertLess(time.monotonic() - started, 10, "the claim is refused before compositing")

    def test_stored_preview(self):
        self.load_page()
        for name, stored in (("painting", True), ("odd", False)):
            with self.subTest(name):
                self.choose(self.cases[name]["file"])
                code, width, height, expected = self.native.picture(self.bytes_of(self.cases[name]["file"]),
                                                                   "GetPreview")
                if stored:
                    self.assertEqual(code, 0)
                    self.assertEqual(browser.canvas_pixels(self.driver, "preview"), (width, height, expected))
                    self.assertEqual(self.driver.find_element(By.ID, "preview-size").text,
                                     "%d × %d pixels" % (width, height))
                else:
                    self.assertEqual(code, 2)
                    self.assertEqual(self.driver.find_element(By.ID, "preview-size").text, "none stored")

    def test_toggled_layers_match_the_documents_built_toggled(self):
        self.load_page()
        for name in ("painting", "odd"):
            for toggle in self.cases[name]["toggles"]:
                with self.subTest(name=name, layers=toggle["layers"]):
                    self.choose(self.cases[name]["file"])
                    checked = dict((n, c) for n, c, _ in self.layer_rows())
                    # One after the other without waiting, so the toggles must add up;
                    # each click's handler sets "loading" before it returns.
                    states = self.driver.execute_script("""
                        return arguments[0].map(n => {
                          document.querySelector(`input[type=checkbox][data-layer="${n}"]`).click();
                          return document.body.dataset.state;
                        });""", toggle["layers"])
                    self.assertEqual(states, ["loading"] * len(toggle["layers"]))
                    for n in toggle["layers"]:
                        checked[n] = not checked[n]
                    self.assertEqual(browser.wait_settled(self.driver), "ready")
                    self.assert_canvas_is(self.bytes_of(toggle["file"]), "%s toggled %s" % (name, toggle["layers"]))
                    self.assertEqual(dict((n, c) for n, c, _ in self.layer_rows()), checked)

    def switch(self, n):
        self.driver.find_element(By.CSS_SELECTOR, 'input[type=checkbox][data-layer="%d"]' % n).click()
        return browser.wait_settled(self.driver)

    def module_bytes(self):
        """What the module's allocator holds once the page is done."""
        return int(self.driver.execute_script("return document.body.dataset.moduleBytes"))

    def test_switching_layers_leaves_the_document_as_it_was(self):
        self.load_page()
        self.choose(self.cases["painting"]["file"])
        held = self.module_bytes()
        for n in (3, 4):
            with self.subTest(layer=n):
                self.assertEqual(self.switch(n), "ready")
                self.assertEqual(self.switch(n), "ready")
                self.assert_canvas_is(self.bytes_of("painting.qln"), "layer %d switched and back" % n)
                self.assertEqual(self.module_bytes(), held, "no copy is made for a composite")
        # Shown, the damaged layer stops the picture below it; hidden again,
        # the document composites whole, as it was read.
        self.choose(self.cases["hidden-damaged"]["file"])
        self.assert_shows("hidden-damaged")
        self.assertEqual(self.switch(4), "error")
        self.assertEqual(self.alert(), "corrupt data")
        code = self.assert_canvas_is(self.bytes_of("hidden-damaged-toggled-4.qln"), "damaged layer shown")
        self.assertEqual(code, 3)
        self.assertEqual(self.switch(4), "ready")
        self.assertEqual(self.alert(), "")
        self.assert_canvas_is(self.bytes_of("hidden-damaged.qln"), "damaged layer hidden again")

    def test_one_copy_of_the_open_document_is_held(self):
        self.load_page()
        # Past the document and the rows shown the module keeps a few small
        # blocks of its own; a second copy of either would be far more.
        slack = 64 * 1024
        for name in ("showcase", "painting", "showcase"):
            with self.subTest(name):
                self.choose(self.cases[name]["file"])
                self.assert_shows(name)
                data = self.bytes_of(self.cases[name]["file"])
                _, width, height, _ = self.native.picture(data)
                kept = len(data) + width * height * 4
                held = self.module_bytes()
                self.assertGreaterEqual(held, kept)
                self.assertLess(held, kept + slack, "the document before it was given back")
        self.choose(self.cases["foreign"]["file"])
        self.assertLess(self.module_bytes(), slack, "a document that can't be opened is given back")

    def test_src_without_a_length(self):
        # The page reads the body into more room than it first guessed.
        self.load_page("?src=unsized/showcase.qln")
        self.assert_shows("showcase")

    def test_src_on_the_same_site(self):
        self.load_page("?src=docs/painting.qln")
        self.assert_shows("painting")
        self.load_page("?src=/docs/cut.qln")
        self.assert_shows("cut")
        self.load_page("?src=docs/missing.qln")
        self.assertEqual(browser.wait_settled(self.driver), "error")
        self.assertTrue(self.alert().startswith("cannot read file"), self.alert())

    def test_src_elsewhere_is_refused_without_a_request(self):
        before = len(self.site.requests)
        other = self.site.url.replace("127.0.0.1", "localhost")
        self.load_page("?src=" + other + "docs/painting.qln")
        self.assertEqual(browser.wait_settled(self.driver), "error")
        self.assertTrue(self.alert().startswith("cannot read file"), self.alert())
        self.assertFalse([r for r in self.site.requests[before:] if r.startswith("/docs/")])

    def test_only_the_sites_own_files_are_requested(self):
        self.load_page("?src=docs/showcase.qln")
        self.assert_shows("showcase")
        origins = self.driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => new URL(e.name).origin)")
        self.assertTrue(origins)
        self.assertEqual(set(origins), {self.site.url.rstrip("/")})
        self.assertIn("never leaves your browser", self.driver.find_element(By.ID, "privacy").text)

    def test_drop_anywhere(self):
        self.load_page()
        self.driver.execute_async_script("""
            const done = arguments[0];
            fetch('docs/odd.qln').then(r => r.blob()).then(blob => { window.dropped = blob; done(); });""")
        state = self.driver.execute_script("""
            const data = new DataTransfer();
            data.items.add(new File([window.dropped], 'odd.qln'));
            document.querySelector('header').dispatchEvent(
                new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
            return document.body.dataset.state;""")
        self.assertEqual(state, "loading", "set as the drop is handled")
        self.assert_shows("odd")
        self.assertEqual(self.driver.find_element(By.ID, "name").text, "odd.qln")

    def test_scaled_to_fit_with_an_actual_size_toggle(self):
        self.load_page()
        self.choose(self.cases["showcase"]["file"])
        self.assert_shows("showcase")
        width = lambda: self.driver.execute_script("return document.getElementById('picture').clientWidth")
        fitted = width()
        self.assertLess(fitted, 1200, "the picture is scaled to fit")
        # The canvas holds what the screen shows: the picture averaged down,
        # block by block.
        w, h, shown = browser.canvas_pixels(self.driver, actual_size=False)
        self.assertEqual((w, round(w * 900 / 1200)), (fitted, h))
        _, _, _, whole = self.native.picture(self.bytes_of("showcase.qln"))
        self.assert_means_match(shown, w, h, whole, 1200, 900)
        self.driver.save_screenshot(SCREENSHOT)
        self.driver.find_element(By.ID, "actual-size").click()
        self.assertEqual(width(), 1200)
        self.driver.find_element(By.ID, "actual-size").click()
        self.assertEqual(width(), fitted)

    def assert_means_match(self, small, w, h, whole, width, height, blocks=6):
        """The two pictures' mean colours agree over a grid of blocks."""
        def means(data, dw, dh):
            out = []
            for by in range(blocks):
                for bx in range(blocks):
                    x0, x1 = dw * bx // blocks, dw * (bx + 1) // blocks
                    sums, count = [0, 0, 0], 0
                    for y in range(dh * by // blocks, dh * (by + 1) // blocks):
                        row = data[(y * dw + x0) * 4:(y * dw + x1) * 4]
                        for c in range(3):
                            sums[c] += sum(row[c::4])
                        count += x1 - x0
                    out.append([s / count for s in sums])
            return out
        for a, b in zip(means(small, w, h), means(whole, width, height)):
            for c in range(3):
                self.assertLess(abs(a[c] - b[c]), 3, (a, b))

    def test_save_png_downloads_the_composite(self):
        self.load_page()
        self.choose(self.cases["painting"]["file"])
        self.assert_shows("painting")
        self.driver.find_element(By.ID, "save").click()
        saved = os.path.join(self.downloads, "painting.png")
        deadline = time.monotonic() + 20
        while not os.path.exists(saved) and time.monotonic() < deadline:
            time.sleep(0.1)
        _, width, height, expected = self.native.picture(self.bytes_of("painting.qln"))
        self.assertTrue(read_png(saved) == (width, height, expected), "the PNG differs from GetPicture's bitmap")


if __name__ == "__main__":
    unittest.main(verbosity=2)
