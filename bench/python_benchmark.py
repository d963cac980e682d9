"""The Python package's figures, each against a reference in the same process:

- Image.open(...).load() of a 4096² 8-layer painting, against the core's own
  composite of the same document (the module's composite_array, which is the
  face's Composite into a numpy array, and liboxlun.so's GetPicture from the
  file, through ctypes);
- Image.open + draft("RGB", (256, 256)) + thumbnail((256, 256)) + load of the
  same painting, whose 256 × 256 preview answers;
- oxlun.batch.convert over 64 paintings (1024 × 768, 8 layers) to PNG on a
  local cluster of 1, 2 and 4 worker processes, cluster start-up left out.

Run it with the venv the native build installs the package into:

    build/native/tests/python/venv/bin/python bench/python_benchmark.py [--build build/native]

The documents are made once with the converter's make-sample and kept in
BUILD/bench/python-documents/.
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image

import oxlun
from oxlun import batch


def documents(build):
    folder = build / "bench/python-documents"
    folder.mkdir(parents=True, exist_ok=True)
    tool = build / "tools/oxlun"
    large = folder / "4096.qln"
    if not large.exists():
        subprocess.run([tool, "make-sample", large, "--size", "4096x4096", "--layers", "8"], check=True)
    paintings = folder / "paintings"
    if not paintings.exists():
        paintings.mkdir()
        one = folder / "1024x768.qln"
        subprocess.run([tool, "make-sample", one, "--size", "1024x768", "--layers", "8"], check=True)
        for i in range(64):
            shutil.copyfile(one, paintings / f"painting-{i + 1:02}.qln")
    return large, paintings


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def get_picture(library):
    lib = ctypes.CDLL(str(library))
    libc = ctypes.CDLL(None)
    libc.free.argtypes = [ctypes.c_void_p]
    lib.GetPicture.restype = ctypes.c_int32
    lib.GetPicture.argtypes = [ctypes.c_char_p, ctypes.c_ssize_t, ctypes.c_uint32,
                               ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_void_p),
                               ctypes.c_void_p, ctypes.c_ssize_t]

    def run(path):
        info, bits = ctypes.c_void_p(), ctypes.c_void_p()
        code = lib.GetPicture(os.fsencode(path), 0, 0, ctypes.byref(info), ctypes.byref(bits), None, 0)
        libc.free(info.value)
        libc.free(bits.value)
        assert code == 0, code

    return run


def pillow_against_core(large, library, rounds):
    oxlun.register()
    native = get_picture(library)

    def pillow():
        with Image.open(large) as im:
            im.load()

    def core():
        with oxlun.open(large) as doc:
            doc.composite_array()

    times = {"Image.open().load()": [], "composite_array()": [], "GetPicture": []}
    for _ in range(rounds):  # in turn, so that the machine's load falls on all alike
        times["Image.open().load()"].append(timed(pillow))
        times["composite_array()"].append(timed(core))
        times["GetPicture"].append(timed(lambda: native(large)))
    return times


def thumbnails(large, rounds):
    def thumbnail():
        with Image.open(large) as im:
            im.draft("RGB", (256, 256))
            im.thumbnail((256, 256))
            im.load()
            assert im.size == (256, 256)

    thumbnail()
    return [timed(thumbnail) for _ in range(rounds)]


def batch_throughput(paintings, worker_counts):
    from distributed import Client

    results = {}
    for workers in worker_counts:
        with batch.local_cluster(workers) as cluster, Client(cluster) as client, \
                tempfile.TemporaryDirectory() as scratch:
            # Every worker imports the package before the clock starts.
            client.run(lambda: __import__("oxlun.batch"))
            start = time.perf_counter()
            summary = batch.convert([paintings], Path(scratch) / "out", client)
            took = time.perf_counter() - start
            assert summary["converted"] == 64, summary
            results[workers] = took
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, default=Path(__file__).resolve().parent.parent / "build/native")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--parts", nargs="+", choices=["pillow", "thumbnail", "batch"],
                        default=["pillow", "thumbnail", "batch"])
    args = parser.parse_args()
    large, paintings = documents(args.build)
    print(f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")

    if "pillow" in args.parts:
        pillow_figures(large, args)
    if "thumbnail" in args.parts:
        thumbs = thumbnails(large, max(20, args.rounds))
        print(f"draft + thumbnail((256, 256)) of 4096²: best {min(thumbs) * 1000:.2f} ms, "
              f"median {statistics.median(thumbs) * 1000:.2f} ms")
    if "batch" in args.parts:
        results = batch_throughput(paintings, args.workers)
        first = args.workers[0]
        for workers, took in results.items():
            print(f"batch, {workers} worker(s): 64 paintings in {took:.2f} s, {64 / took:.1f} a second, "
                  f"{results[first] / took:.2f}x {first} worker(s)")


def pillow_figures(large, args):
    times = pillow_against_core(large, args.build / "liboxlun.so", args.rounds)
    best = {name: min(t) for name, t in times.items()}
    for name, t in times.items():
        print(f"{name:22} best {best[name] * 1000:7.0f} ms  median {statistics.median(t) * 1000:7.0f} ms")
    for reference in ("composite_array()", "GetPicture"):
        print(f"Image.open().load() / {reference}: {best['Image.open().load()'] / best[reference]:.3f} (best), "
              f"{statistics.median(times['Image.open().load()']) / statistics.median(times[reference]):.3f} (median)")


if __name__ == "__main__":
    sys.exit(main())
