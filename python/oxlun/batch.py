"""Converts documents to PNG or OpenRaster on a Dask cluster:

    python3 -m oxlun.batch SRC... -d OUT [--format png|ora] [--scheduler ADDRESS] [--workers N]

SRC is a document or a folder (its ``.qln`` documents, in its subfolders too,
mirrored under OUT). Without ``--scheduler`` a local cluster of N worker
processes (one per core by default) runs on 127.0.0.1; with it, the cluster
at ADDRESS, whose workers must see SRC and OUT at the same paths and have
``oxlun`` installed.

Each output is written under a temporary name beside it and renamed once
complete, so it is there whole or not at all. A document that fails is
reported and the others go on; ``OUT/summary.json`` lists every input with its
output or its error. An output newer than its document is skipped, so a run
that was cut short resumes where it stopped. The exit status is 0 when
nothing failed, 1 when a document failed, 2 for wrong arguments.

The same work from Python, in a Dask client of your own:

    from distributed import Client
    from oxlun.batch import convert
    summary = convert(["paintings/"], "out", Client("tcp://scheduler:8786"), format="ora")
"""

from __future__ import annotations

import argparse
import contextlib
import fcntl
import json
import os
import secrets
import sys
from pathlib import Path
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional, Tuple, Union

import oxlun

FORMATS = ("png", "ora")
SUMMARY = "summary.json"
PARTIAL = ".oxlun-partial"  # the suffix of an output still being written
LOCK = ".oxlun-batch.lock"

PathLike = Union[str, "os.PathLike[str]"]


def plan(sources: Iterable[PathLike], out_dir: PathLike, format: str = "png") -> List[Tuple[str, str]]:
    """(input, output) for each document: a folder gives its ``.qln`` files,
    sorted, under OUT as they lie under it; a file gives OUT/NAME.FORMAT."""
    if format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    out = Path(out_dir)
    jobs = []
    for source in sources:
        source = Path(source)
        if source.is_dir():
            found = sorted(p for p in source.rglob("*") if p.suffix.lower() == ".qln" and p.is_file())
            jobs += [(str(p), str((out / p.relative_to(source)).with_suffix("." + format))) for p in found]
        else:
            jobs.append((str(source), str(out / (source.stem + "." + format))))
    return jobs


def convert_one(source: str, output: str, format: str = "png",
                limits: oxlun.Limits = oxlun.DEFAULT_LIMITS) -> Dict[str, Any]:
    """Converts one document; never raises for the document's sake. The
    temporary file is made first, so that it exists for as long as the work
    does, and is named after the process that writes it."""
    record: Dict[str, Any] = {"input": source}
    target = Path(output)
    temporary = target.with_name(f".{target.name}.{os.getpid()}-{secrets.token_hex(4)}{PARTIAL}")
    try:
        target.parent.mkdir(parents=True, exist_ok=True)
        with open(temporary, "xb") as out:
            with oxlun.open(source, limits=limits) as document:
                if format == "png":
                    document.composite().save(out, "PNG")
                else:
                    from oxlun.ora import write_ora

                    notes = write_ora(document, out, mtime=os.stat(source).st_mtime)
                    if notes:
                        record["notes"] = notes
        os.replace(temporary, target)
        record.update(output=output, status="converted")
    except oxlun.Error as error:
        record.update(status="failed", error=str(error))
    except OSError as error:  # the output can't be written
        record.update(status="failed", error=f"cannot write {output}: {error.strerror or error}")
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)
    return record


def up_to_date(source: str, output: str) -> bool:
    """An output exists only whole; it is done if it is no older than its document."""
    try:
        return os.stat(output).st_mtime_ns >= os.stat(source).st_mtime_ns
    except OSError:
        return False


def convert(sources: Iterable[PathLike], out_dir: PathLike, client: Any, *, format: str = "png",
            limits: oxlun.Limits = oxlun.DEFAULT_LIMITS,
            report: Optional[Callable[[Dict[str, Any]], None]] = None) -> Dict[str, Any]:
    """Converts every document of ``sources`` into ``out_dir`` on ``client``'s
    cluster, one task a document, and writes ``out_dir/summary.json``; returns
    the summary. ``report`` is called with each document's record as it ends."""
    from distributed import as_completed

    jobs = plan(sources, out_dir, format)
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    with _locked(out):
        _remove_partials(out, jobs)
        records: Dict[int, Dict[str, Any]] = {}
        pending = {}
        claimed: Dict[str, str] = {}
        for i, (source, output) in enumerate(jobs):
            key = os.path.abspath(output)
            if key in claimed:
                records[i] = {"input": source, "status": "failed",
                              "error": f"{output} is also the output of {claimed[key]}"}
            elif up_to_date(source, output):
                records[i] = {"input": source, "output": output, "status": "skipped"}
            else:
                pending[i] = (source, output)
            claimed.setdefault(key, source)
        for i in records:
            if report:
                report(records[i])

        # Random keys: a second convert() in the same session must run again.
        futures = {client.submit(convert_one, source, output, format, limits, pure=False): i
                   for i, (source, output) in pending.items()}
        for future in as_completed(futures):
            i = futures[future]
            try:
                record = future.result()
            except Exception as error:  # the cluster gave up on it (a worker died each time it ran)
                record = {"input": jobs[i][0], "status": "failed", "error": f"{type(error).__name__}: {error}"}
            records[i] = record
            if report:
                report(record)
        # A worker killed while writing leaves its temporary file behind.
        _remove_partials(out, jobs)

        documents = [records[i] for i in range(len(jobs))]
        summary = {"format": format, "documents": documents}
        for status in ("converted", "skipped", "failed"):
            summary[status] = sum(1 for d in documents if d["status"] == status)
        temporary = out / f".{SUMMARY}.{os.getpid()}{PARTIAL}"
        temporary.write_text(json.dumps(summary, indent=2, ensure_ascii=False) + "\n")
        os.replace(temporary, out / SUMMARY)
    return summary


@contextlib.contextmanager
def _locked(out: Path) -> Iterator[None]:
    """One run at a time in a folder, since each clears what the others write."""
    with open(out / LOCK, "a") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise RuntimeError(f"another run is converting into {out}") from None
        yield


def _remove_partials(out: Path, jobs: List[Tuple[str, str]]) -> None:
    for folder in {out, *(Path(output).parent for _, output in jobs)}:
        with contextlib.suppress(FileNotFoundError, NotADirectoryError):
            for entry in os.scandir(folder):
                if entry.name.startswith(".") and entry.name.endswith(PARTIAL):
                    with contextlib.suppress(FileNotFoundError):
                        os.unlink(entry.path)


def local_cluster(workers: int):
    """A cluster of ``workers`` single-threaded processes on 127.0.0.1."""
    import logging

    from distributed import LocalCluster

    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                        dashboard_address=None, silence_logs=logging.ERROR)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m oxlun.batch",
        description="Convert QLN documents to PNG or OpenRaster on a Dask cluster.")
    parser.add_argument("sources", nargs="+", metavar="SRC", help="a document, or a folder of them")
    parser.add_argument("-d", dest="out", required=True, metavar="OUT", help="the folder to write into")
    parser.add_argument("--format", choices=FORMATS, default="png")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler, e.g. tcp://host:8786")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--max-pixels", type=int, default=oxlun.DEFAULT_LIMITS.max_pixels, metavar="N",
                        help="refuse pictures of more pixels (default %(default)s)")
    args = parser.parse_args(argv)
    if args.scheduler and args.workers is not None:
        parser.error("--workers is for the local cluster, not with --scheduler")
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be at least 1")

    from distributed import Client

    def report(record: Dict[str, Any]) -> None:
        if record["status"] == "failed":
            print(f"{record['input']}: {record['error']}", file=sys.stderr)
        for note in record.get("notes", ()):
            print(f"{record['input']}: {note}", file=sys.stderr)

    limits = oxlun.Limits(max_pixels=args.max_pixels)
    with contextlib.ExitStack() as stack:
        if args.scheduler:
            try:
                client = stack.enter_context(Client(args.scheduler, timeout="20s"))
            except (OSError, TimeoutError) as error:
                print(f"oxlun.batch: cannot reach the scheduler at {args.scheduler}: {error}", file=sys.stderr)
                return 1
        else:
            cluster = stack.enter_context(local_cluster(args.workers or os.cpu_count() or 1))
            client = stack.enter_context(Client(cluster))
        try:
            summary = convert(args.sources, args.out, client, format=args.format, limits=limits,
                              report=report)
        except RuntimeError as error:
            print(f"oxlun.batch: {error}", file=sys.stderr)
            return 1
    print(f"{summary['converted']} converted, {summary['skipped']} skipped, {summary['failed']} failed; "
          f"see {os.path.join(args.out, SUMMARY)}", file=sys.stderr)
    return 1 if summary["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
