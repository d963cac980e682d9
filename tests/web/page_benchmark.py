"""The web page against the native library, in headless Chromium; a
benchmark, run by hand, never by ctest.

  python3 tests/web/page_benchmark.py [--site DIR] [--runs N] [--switches N]

For each document (4096 x 4096 with 8 layers, 1024 x 1024 with 4; made once
by page_documents into build/web-bench/) and each run, in turn:

- native: GetPicture of the document's bytes (memory mode) and from its file,
  through build/native/liboxlun.so, and the peak memory of one GetPicture in a
  fresh process (VmHWM after less VmHWM before): from the file
  (picture_benchmark --measure-peak, which counts the mapped document), and of
  the bytes already read (the scratch buffer and the bitmap alone);
- the page, in a fresh Chromium, once it has composited its own small
  painting: the document chosen through the file input,
  the time from the input's change event to the first frame after the picture
  is drawn (the page's own performance marks), the renderer's peak memory over
  that open (its VmHWM, reset through /proc/PID/clear_refs once the page is
  loaded, less its resident size then), the page's own composite time, then
  the composite again after switching the top layer off and on N times, and
  the same file opened once more.

Each figure is given as its median with the lowest and highest run; ratios
are taken run by run against the native run beside it.
"""

import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DOCUMENTS = [(4096, 8), (1024, 4)]


def status(pid, field):
    """A field of /proc/PID/status in KiB, or None once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def renderers(driver):
    out = []
    for pid in descendants(driver.service.process.pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if b"--type=renderer" in f.read():
                    out.append(pid)
        except OSError:
            pass
    return out


def reset_peak(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


class NativeTimer:
    def __init__(self, library):
        self.lib = ctypes.CDLL(library)
        self.libc = ctypes.CDLL(None)
        self.libc.free.argtypes = [ctypes.c_void_p]
        self.lib.GetPicture.restype = ctypes.c_int32
        self.lib.GetPicture.argtypes = [ctypes.c_char_p, ctypes.c_ssize_t, ctypes.c_uint32,
                                        ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_void_p),
                                        ctypes.c_void_p, ctypes.c_ssize_t]

    def milliseconds(self, source, length, flag):
        info, bits = ctypes.c_void_p(), ctypes.c_void_p()
        start = time.perf_counter()
        code = self.lib.GetPicture(source, length, flag, ctypes.byref(info), ctypes.byref(bits), None, 0)
        elapsed = (time.perf_counter() - start) * 1000
        self.libc.free(bits.value)
        self.libc.free(info.value)
        if code != 0:
            sys.exit("GetPicture gave %d" % code)
        return elapsed


def native_peak_mib(harness, path):
    out = subprocess.run([harness, "--measure-peak", path], capture_output=True, text=True, check=True).stdout
    code, before, after = (int(x) for x in out.split())
    return (after - before) / 1024


# One GetPicture of a document already in memory, in a fresh process: the
# growth is the scratch buffer and the bitmap alone.
IN_MEMORY_PEAK = r"""
import ctypes, sys
def hwm():
    return int([l for l in open("/proc/self/status") if l.startswith("VmHWM:")][0].split()[1])
lib, libc = ctypes.CDLL(sys.argv[1]), ctypes.CDLL(None)
data = open(sys.argv[2], "rb").read()
info, bits = ctypes.c_void_p(), ctypes.c_void_p()
before = hwm()
code = lib.GetPicture(ctypes.c_char_p(data), ctypes.c_ssize_t(len(data)), ctypes.c_uint32(1),
                      ctypes.byref(info), ctypes.byref(bits), None, ctypes.c_ssize_t(0))
print(code, before, hwm())
"""


def native_peak_in_memory_mib(library, path):
    out = subprocess.run([sys.executable, "-c", IN_MEMORY_PEAK, library, path], capture_output=True,
                         text=True, check=True).stdout
    code, before, after = (int(x) for x in out.split())
    return (after - before) / 1024


def page_run(site_url, scratch, path, switches):
    driver = browser.start_chromium(os.path.join(scratch, "profile-%d" % time.monotonic_ns()))
    try:
        driver.get(site_url)
        WebDriverWait(driver, 60).until(lambda d: d.execute_script(
            "return document.body.dataset.state") == "idle")
        # The module is ready once it has been fetched and instantiated.
        WebDriverWait(driver, 60).until(lambda d: d.execute_script(
            "return performance.getEntriesByType('resource').some(e => e.name.endsWith('oxlun.wasm'))"))
        # As a person would, it chooses a file once the page has composited
        # its own small painting.
        WebDriverWait(driver, 30).until(lambda d: d.execute_script(
            "return performance.getEntriesByName('oxlun-warmed').length") == 1)
        time.sleep(0.5)
        pids = renderers(driver)
        before = {}
        for pid in pids:
            reset_peak(pid)
            before[pid] = status(pid, "VmRSS")

        def open_once():
            field = driver.find_element(By.ID, "file")
            driver.execute_script("arguments[0].value = ''", field)
            field.send_keys(path)
            WebDriverWait(driver, 300).until(lambda d: d.execute_script(
                "return performance.getEntriesByName('oxlun-shown').length") == 1)
            if driver.execute_script("return document.body.dataset.state") != "ready":
                sys.exit("the page did not open " + path)
            return driver.execute_script("""
                const at = (name) => performance.getEntriesByName(name)[0].startTime;
                const chosen = at('oxlun-chosen');
                return ['oxlun-read', 'oxlun-drawn', 'oxlun-shown'].map(n => at(n) - chosen);""")

        read, drawn, wall = open_once()
        growth = {pid: (status(pid, "VmHWM") or 0) - (before[pid] or 0) for pid in pids}
        renderer = max(growth, key=growth.get)
        first = float(driver.find_element(By.ID, "time").get_attribute("data-milliseconds"))
        again = []
        top = driver.find_element(By.CSS_SELECTOR, "#layers input[type=checkbox]")
        for _ in range(switches):
            for _ in range(2):
                top.click()
                if browser.wait_settled(driver, 300) != "ready":
                    sys.exit("a composite failed")
            again.append(float(driver.find_element(By.ID, "time").get_attribute("data-milliseconds")))
        reopen = open_once()[2]
        return {"wall": wall, "read": read, "drawn": drawn, "peak": growth[renderer] / 1024,
                "first": first, "again": statistics.median(again), "reopen": reopen}
    finally:
        driver.quit()


def spread(values, unit="", digits=1):
    f = "%%.%df%s" % (digits, unit)
    return "median " + f % statistics.median(values) + " (" + f % min(values) + " to " + f % max(values) + ")"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", default=os.path.join(ROOT, "build", "web"))
    parser.add_argument("--native", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--switches", type=int, default=5)
    args = parser.parse_args()
    library = os.path.join(args.native, "liboxlun.so")
    harness = os.path.join(args.native, "bench", "picture_benchmark")
    maker = os.path.join(args.native, "tests", "web", "page_documents")
    folder = os.path.join(ROOT, "build", "web-bench")
    os.makedirs(folder, exist_ok=True)
    native = NativeTimer(library)

    with browser.temporary_directory("oxlun-page-bench-") as scratch:
        site = browser.Site(args.site, scratch)
        try:
            for side, layers in DOCUMENTS:
                path = os.path.join(folder, "painting-%d-%dlayers.qln" % (side, layers))
                if not os.path.exists(path):
                    subprocess.run([maker, "--painting", str(side), str(layers), path + ".partial"], check=True)
                    os.rename(path + ".partial", path)
                data = open(path, "rb").read()
                native.milliseconds(data, len(data), 1)  # warm
                rows = []
                for _ in range(args.runs):
                    memory = statistics.median(native.milliseconds(data, len(data), 1) for _ in range(3))
                    from_file = statistics.median(
                        native.milliseconds(path.encode(), 0, 0) for _ in range(3))
                    peak = native_peak_mib(harness, path)
                    peak_in_memory = native_peak_in_memory_mib(library, path)
                    page = page_run(site.url, scratch, path, args.switches)
                    rows.append(dict(page, memory=memory, file=from_file, native_peak=peak,
                                     native_peak_in_memory=peak_in_memory))
                    print("  run: " + ", ".join("%s %.1f" % kv for kv in rows[-1].items()), flush=True)
                col = lambda key: [r[key] for r in rows]
                ratio = lambda a, b: [r[a] / r[b] for r in rows]
                print("%d x %d, %d layers, %.1f MiB, %d runs:" % (side, side, layers, len(data) / 2**20, len(rows)))
                print("  native GetPicture, memory mode: " + spread(col("memory"), " ms"))
                print("  native GetPicture, from the file: " + spread(col("file"), " ms"))
                print("  native peak memory growth (GetPicture from the file): " + spread(col("native_peak"), " MiB"))
                print("  native peak memory growth (GetPicture of the bytes in memory): "
                      + spread(col("native_peak_in_memory"), " MiB"))
                print("  page renderer peak memory growth, opening: " + spread(col("peak"), " MiB"))
                print("    against the native peak from the file: " + spread(ratio("peak", "native_peak"), "", 2))
                print("    against the native peak in memory: "
                      + spread(ratio("peak", "native_peak_in_memory"), "", 2))
                print("  page wall time, file chosen to picture shown: " + spread(col("wall"), " ms"))
                print("    against native GetPicture from the file: " + spread(ratio("wall", "file"), "", 2))
                print("    against native GetPicture in memory: " + spread(ratio("wall", "memory"), "", 2))
                print("    of which reading the file: " + spread(col("read"), " ms")
                      + "; until drawn: " + spread(col("drawn"), " ms"))
                print("  page wall time, the same file opened again: " + spread(col("reopen"), " ms"))
                print("    against native GetPicture from the file: " + spread(ratio("reopen", "file"), "", 2))
                print("  page composite, first in the page: " + spread(col("first"), " ms"))
                print("    against native GetPicture in memory: " + spread(ratio("first", "memory"), "", 2))
                print("  page composite, again after switching: " + spread(col("again"), " ms"))
                print("    against native GetPicture in memory: " + spread(ratio("again", "memory"), "", 2))
                sys.stdout.flush()
        finally:
            site.stop()


if __name__ == "__main__":
    main()
