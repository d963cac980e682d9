"""The page's own composite time in headless Chromium for the 4096 × 4096,
8-layer benchmark painting; a benchmark, run by hand, never by ctest.

  python3 tests/web/page_benchmark.py [SITE] [DOCUMENT] [RUNS]

SITE defaults to build/web, DOCUMENT to the one picture_benchmark keeps in
build/native/bench/documents/ (run it once to make it). The page opens the
document by ?src=, then switches its top layer off and on again RUNS times;
each composite of all eight layers counts, the first one included.
"""

import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
site = sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] else os.path.join(root, "build", "web")
document = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else os.path.join(
    root, "build", "native", "bench", "documents", "painting-4096-8layers-level6.qln")
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10


def milliseconds(driver):
    return float(driver.find_element(By.ID, "time").get_attribute("data-milliseconds"))


with browser.temporary_directory("oxlun-page-bench-") as scratch:
    os.symlink(document, os.path.join(scratch, os.path.basename(document)))
    site_server = browser.Site(site, scratch)
    driver = browser.start_chromium(os.path.join(scratch, "profile"))
    try:
        driver.get(site_server.url + "?src=docs/" + os.path.basename(document))
        if browser.wait_settled(driver, 120) != "ready":
            sys.exit("the page did not open the document")
        times = [milliseconds(driver)]
        top = driver.find_element(By.CSS_SELECTOR, "#layers input[type=checkbox]")
        for _ in range(runs):
            for _ in range(2):
                top.click()
                if browser.wait_settled(driver, 120) != "ready":
                    sys.exit("a composite failed")
            times.append(milliseconds(driver))
    finally:
        driver.quit()
        site_server.stop()

print("page composite of %s, %d runs: min %.1f ms, median %.1f ms, max %.1f ms; first %.1f ms"
      % (os.path.basename(document), len(times), min(times), statistics.median(times), max(times), times[0]))
