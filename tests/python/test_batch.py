"""Batch conversion on real Dask clusters on 127.0.0.1: the command line on a
local cluster and on a running scheduler, a run resumed, a worker killed in the
middle of writing; and the OpenRaster writer against the converter's archives."""

import io
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import zipfile
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import oxlun
from conftest import setting
from oxlun import batch
from oxlun.ora import write_ora

FAILING = {"damaged.qln": "corrupt data", "cut.qln": "corrupt data", "foreign.qln": "not a QLN document"}


@pytest.fixture(scope="module")
def cluster():
    from distributed import Client

    with batch.local_cluster(3) as cluster, Client(cluster) as client:
        yield cluster, client


def run_batch(*args):
    return subprocess.run([sys.executable, "-m", "oxlun.batch", *map(str, args)],
                          capture_output=True, text=True, timeout=240)


def leftovers(folder):
    return [p for p in Path(folder).rglob("*") if p.name.endswith(batch.PARTIAL)]


def check_summary(summary, jobs, exports, statuses=("converted",)):
    """Every document once, in order; each failing one with its error, each
    other one converted (or skipped) into a PNG of its picture."""
    assert [d["input"] for d in summary["documents"]] == [source for source, _ in jobs]
    for record, (source, output) in zip(summary["documents"], jobs):
        name = Path(source).name
        if name in FAILING:
            assert record["status"] == "failed" and record["error"] == FAILING[name], record
            assert not Path(output).exists()
            continue
        assert record["status"] in statuses and record["output"] == output, record
        _, expected = exports.picture(Path(source).read_bytes())
        with Image.open(output) as png:
            assert png.format == "PNG" and np.array_equal(np.asarray(png), expected), output


def test_the_command_line_converts_and_resumes(documents, exports, tmp_path):
    source, out = documents.path("batch"), tmp_path / "out"
    jobs = batch.plan([source], out, "png")
    assert len(jobs) == 15 and any("/more/" in output for _, output in jobs)

    first = run_batch(source, "-d", out, "--workers", 2)
    assert first.returncode == 1, first.stderr
    for name, error in FAILING.items():
        assert f"{source / name}: {error}" in first.stderr
    summary = json.loads((out / "summary.json").read_text())
    assert (summary["converted"], summary["skipped"], summary["failed"]) == (12, 0, 3)
    check_summary(summary, jobs, exports)
    assert not leftovers(out)

    # A second run skips what is done and touches none of it.
    stamps = {output: os.stat(output).st_mtime_ns for _, output in jobs if Path(output).exists()}
    os.utime(jobs[3][0])  # one document changed since
    second = run_batch(source, "-d", out, "--workers", 1)
    summary = json.loads((out / "summary.json").read_text())
    assert second.returncode == 1 and (summary["converted"], summary["skipped"]) == (1, 11)
    assert summary["documents"][3]["status"] == "converted"
    check_summary(summary, jobs, exports, ("converted", "skipped"))
    for output, stamp in stamps.items():
        assert (os.stat(output).st_mtime_ns == stamp) == (output != jobs[3][1]), output


def test_wrong_arguments_are_refused(tmp_path):
    for args in (["-d", tmp_path], ["x.qln"], ["x.qln", "-d", tmp_path, "--format", "jpg"],
                 ["x.qln", "-d", tmp_path, "--workers", "0"],
                 ["x.qln", "-d", tmp_path, "--workers", "2", "--scheduler", "tcp://127.0.0.1:1"]):
        assert run_batch(*args).returncode == 2, args


def test_a_running_scheduler_converts_openraster(cluster, documents, tmp_path):
    local, _ = cluster
    out = tmp_path / "ora"
    run = run_batch(documents.path("ora"), "-d", out, "--format", "ora", "--scheduler", local.scheduler_address)
    assert run.returncode == 0, run.stderr
    assert "layers.qln: Layer 3 (hidden) is left out: corrupt data" in run.stderr
    summary = json.loads((out / "summary.json").read_text())
    assert summary["converted"] == 3 and summary["format"] == "ora"
    for record in summary["documents"]:
        with zipfile.ZipFile(record["output"]) as archive:
            assert archive.namelist()[0] == "mimetype" and archive.testzip() is None


def test_a_worker_killed_while_writing(cluster, documents, exports, tmp_path):
    """One worker is killed while it writes: its document runs again elsewhere,
    every document ends converted once or reported, nothing partial is left."""
    local, client = cluster
    source, out = documents.path("batch"), tmp_path / "out"
    jobs = batch.plan([source], out, "png")
    workers = set(client.run(os.getpid).values())
    result, killed = {}, []

    def run():
        result["summary"] = batch.convert([source], out, client)

    runner = threading.Thread(target=run)
    runner.start()
    deadline = time.monotonic() + 60
    while runner.is_alive() and not killed and time.monotonic() < deadline:
        for partial in leftovers(out):
            pid = int(partial.name.rsplit(".", 2)[-2].split("-")[0])
            if pid in workers:
                os.kill(pid, signal.SIGKILL)
                killed.append((pid, partial))
                break
        time.sleep(0.002)
    runner.join(120)
    assert not runner.is_alive()
    assert killed, "no worker was caught writing"
    pid, partial = killed[0]
    check_summary(result["summary"], jobs, exports)
    assert not leftovers(out)
    assert sorted(p.name for p in out.rglob("*") if p.is_file()) == sorted(
        [".oxlun-batch.lock", "summary.json"] +
        [Path(output).name for s, output in jobs if Path(s).name not in FAILING])
    assert pid not in client.run(os.getpid).values()


def archive_contents(path):
    with zipfile.ZipFile(path) as archive:
        entries = [(i.filename, i.compress_type) for i in archive.infolist()]
        files = {name: archive.read(name) for name, _ in entries}
    return entries, files


@pytest.mark.parametrize("name", ["ora/layers.qln", "ora/large-preview.qln", "ora/no-preview.qln",
                                  "batch/painting-1.qln", "layers/streams that inflate short.qln"])
def test_openraster_archives_are_the_converters(documents, tmp_path, name):
    path = documents.path(name)
    tool = tmp_path / "tool.ora"
    converted = subprocess.run([setting("OXLUN_TEST_TOOL"), "render", str(path), "--ora", "-o", str(tool)],
                               capture_output=True, text=True)
    assert converted.returncode == 0, converted.stderr
    ours = io.BytesIO()
    with oxlun.open(path) as document:
        notes = write_ora(document, ours, mtime=os.stat(path).st_mtime)
    for note in notes:
        assert note in converted.stderr
    theirs_entries, theirs = archive_contents(tool)
    ours_entries, mine = archive_contents(ours)
    assert ours_entries == theirs_entries
    assert mine["mimetype"] == theirs["mimetype"] and mine["stack.xml"] == theirs["stack.xml"]
    for entry, _ in ours_entries:
        if entry.endswith(".png"):
            a, b = Image.open(io.BytesIO(mine[entry])), Image.open(io.BytesIO(theirs[entry]))
            assert (a.mode, a.size) == (b.mode, b.size), entry
            assert np.array_equal(np.asarray(a), np.asarray(b)), entry


def test_an_output_that_cannot_be_written_is_reported(documents, tmp_path):
    source = tmp_path / "in"
    shutil.copytree(documents.path("ora"), source)
    out = tmp_path / "out"
    out.mkdir()
    (out / "layers.png").mkdir()  # where an output should go
    record = batch.convert_one(str(source / "layers.qln"), str(out / "layers.png"))
    assert record["status"] == "failed" and record["error"].startswith(f"cannot write {out / 'layers.png'}")
    assert not leftovers(out)
