"""The module against the shipped library: composites, previews and cuts of
the shared tables' documents against GetPicture and GetPreview; every layer's
pixels against the description the document was built from; switched layers
against documents built with them switched; every kind of source; limits;
threads; and that failures leave nothing behind."""

import gc
import importlib.util
import io
import mmap
import os
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import oxlun
from conftest import setting, stored_to_rgba


def failures_of(cases, check):
    """Runs `check` on every case and fails once, naming each case that failed."""
    failed = []
    for case in cases:
        try:
            check(case)
        except AssertionError as error:
            failed.append(f"{case.get('name', case)}: {error}")
    assert not failed, "\n".join(failed)


def sources(data, path):
    """The same document as each kind of source open() takes."""
    yield "bytes", data
    yield "bytearray", bytearray(data)
    yield "memoryview", memoryview(data)
    yield "path", str(path)
    yield "PathLike", Path(path)
    yield "stream", io.BytesIO(data)


def test_composites_are_the_exports_pictures(documents, exports):
    def check(case):
        data = documents.bytes(case["file"])
        code, native = exports.picture(data)
        for kind, source in sources(data, documents.path(case["file"])):
            what = f"from {kind}"
            if data[:4] != b"QUIL":
                with pytest.raises(oxlun.NotQlnError):
                    oxlun.open(source)
                continue
            try:
                doc = oxlun.open(source)
                picture = doc.composite_array()
            except oxlun.PictureTooLargeError:
                # A claim of 65535 x 65535 pixels, past the default limit.
                assert code == 4, what
                with pytest.raises(oxlun.OutOfMemoryError, match="^out of memory$"):
                    oxlun.open(source if kind != "stream" else io.BytesIO(data),
                               limits=oxlun.Limits(None, None)).composite_array()
                continue
            except oxlun.CorruptDataError as error:
                assert code == 3, f"{what}: corrupt data where GetPicture gives {code}"
                partial = getattr(error, "partial", None)
                if native is not None:
                    assert partial is not None and np.array_equal(partial, native), \
                        f"{what}: the picture up to the damage differs"
                continue
            assert code == 0, f"{what}: a picture where GetPicture gives {code}"
            assert doc.size == (case["width"], case["height"]), what
            assert picture.dtype == np.uint8 and picture.shape == native.shape, what
            assert np.array_equal(picture, native), f"{what}: the composite differs"
            assert doc.composite().tobytes() == native.tobytes(), f"{what}: the PIL image differs"

    failures_of(documents.manifest["pictures"], check)


def test_previews_are_the_exports_previews(documents, exports):
    def check(case):
        data = documents.bytes(case["file"])
        code, native = exports.preview(data)
        if data[:4] != b"QUIL":
            with pytest.raises(oxlun.NotQlnError):
                oxlun.open(data)
            return
        doc = oxlun.open(data)
        if code == 2:
            assert doc.preview_size is None and doc.preview() is None and doc.preview_array() is None
        elif code == 3:
            with pytest.raises(oxlun.CorruptDataError):
                doc.preview_array()
        else:
            assert code == 0
            assert doc.preview_size == (case["width"], case["height"])
            preview = doc.preview_array()
            assert preview.shape == (case["height"], case["width"], 3)
            assert np.array_equal(preview, native)
            if case["width"] and case["height"]:
                image = doc.preview()
                assert image.mode == "RGB" and image.tobytes() == native.tobytes()

    failures_of(documents.manifest["previews"], check)


def test_a_document_cut_at_every_length(documents, exports):
    sweep = documents.manifest["cut"]
    whole = documents.bytes(sweep["file"])
    full_preview = oxlun.open(whole).preview_array()
    for size, expected in enumerate(sweep["sizes"]):
        data = whole[:size]
        what = f"cut to {size} bytes"
        info = expected["info"]
        if info == 0 and size < 18:
            info = 3  # the header holds the layer count too
        if info != 0:
            with pytest.raises(oxlun.NotQlnError if info == 2 else oxlun.CorruptDataError):
                oxlun.open(data)
            continue
        doc = oxlun.open(data)
        if expected["preview"] == 0:
            assert np.array_equal(doc.preview_array(), full_preview), what
        else:
            with pytest.raises(oxlun.CorruptDataError):
                doc.preview_array()
        code, native = exports.picture(data)
        assert code == expected["picture"], what
        if code == 0:
            assert np.array_equal(doc.composite_array(), native), what
            assert len(doc.layers) == 4, what
        else:
            with pytest.raises(oxlun.CorruptDataError) as raised:
                doc.composite_array()
            if expected["kept"] is not None:
                assert np.array_equal(raised.value.partial, native), what
            with pytest.raises(oxlun.CorruptDataError):
                doc.layers


def test_layers_are_as_stored(documents):
    def check(case):
        width, height = case["width"], case["height"]
        doc = oxlun.open(documents.path(case["file"]))
        assert len(doc.layers) == len(case["layers"]) == doc.layer_count
        for number, (layer, spec) in enumerate(zip(doc.layers, case["layers"]), 1):
            what = f"layer {number}"
            assert (layer.index, layer.name) == (number, f"Layer {number}"), what
            assert layer.visible == bool(spec["flags"] & 1), what
            assert layer.opacity == spec["opacity"], what
            assert layer.opacity_fraction == spec["opacity"] / 128, what
            if spec.get("damaged"):
                with pytest.raises(oxlun.CorruptDataError):
                    layer.pixels()
                continue
            expected = stored_to_rgba(documents.bytes(spec["pixels"]), width, height)
            pixels = layer.pixels()
            assert pixels.dtype == np.uint8 and pixels.shape == (height, width, 4), what
            assert np.array_equal(pixels, expected), f"{what}: the pixels differ from the stored ones"
            folded = expected.copy()
            folded[..., 3] = np.minimum(expected[..., 3].astype(int) * layer.opacity // 128, 255)
            assert np.array_equal(layer.pixels(fold_opacity=True), folded), f"{what}: opacity folded"
            image = layer.to_pil()
            assert image.mode == "RGBA" and image.tobytes() == expected.tobytes(), what

    failures_of(documents.manifest["layered"], check)


def test_switched_layers_are_the_documents_built_so(documents, exports):
    def check(case):
        data = bytearray(documents.bytes(case["file"]))
        before = bytes(data)
        doc = oxlun.open(data)
        picture = doc.composite_array(hidden=case["hidden"], shown=case["shown"])
        code, expected = exports.picture(documents.bytes(case["expected"]))
        assert code == 0 and np.array_equal(picture, expected)
        assert bytes(data) == before, "the document's bytes changed"
        code, stored = exports.picture(before)
        assert np.array_equal(doc.composite_array(), stored), "switches stayed on"

    failures_of(documents.manifest["switched"], check)


def test_switches_that_name_no_layer_are_refused(documents):
    doc = oxlun.open(documents.path("switched/painting.qln"))
    for hidden, shown, error in [([0], [], IndexError), ([9], [], IndexError), ([], [-1], IndexError),
                                 ([2], [2], ValueError), ([True], [], TypeError), (["1"], [], TypeError)]:
        with pytest.raises(error):
            doc.composite_array(hidden=hidden, shown=shown)
    assert doc.composite_array(hidden=[2, 2]).shape == (120, 160, 3)


class ReadOnly:
    """A stream with read() alone: no readinto, no seek."""

    def __init__(self, data):
        self.stream = io.BytesIO(data)
        self.read_bytes = 0

    def read(self, n=-1):
        chunk = self.stream.read(n)
        self.read_bytes += len(chunk)
        return chunk


class Failing(io.RawIOBase):
    def __init__(self, data, after):
        self.data, self.after, self.at = data, after, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        if self.at >= self.after:
            raise ConnectionResetError("the peer went away")
        n = min(len(buffer), self.after - self.at)
        buffer[:n] = self.data[self.at:self.at + n]
        self.at += n
        return n


def test_every_kind_of_source(documents, exports, tmp_path):
    path = documents.path("pillow/square.qln")
    data = path.read_bytes()
    _, expected = exports.picture(data)
    kinds = list(sources(data, path))
    kinds.append(("mmap", mmap.mmap(-1, len(data))))
    kinds[-1][1][:] = data
    kinds.append(("numpy", np.frombuffer(data, np.uint8)))
    kinds.append(("read() only", ReadOnly(data)))
    with open(path, "rb") as mapped, open(path, "rb") as moved:
        kinds.append(("open file", mapped))
        moved.seek(5)
        kinds.append(("a file that is not at its start", io.BytesIO(b"12345" + data)))
        for kind, source in kinds:
            if kind == "a file that is not at its start":
                source.seek(5)
            doc = oxlun.open(source)
            assert np.array_equal(doc.composite_array(), expected), kind
        assert mapped.tell() == 0, "a mapped file's position moved"

    # A stream that its owner moves meanwhile is read where the document goes on.
    stream = io.BytesIO(data)
    doc = oxlun.open(stream)
    stream.seek(0, io.SEEK_END)
    assert np.array_equal(doc.composite_array(), expected)

    with pytest.raises(TypeError):
        oxlun.open(12)
    with open(path, "r", encoding="latin-1") as text, pytest.raises(TypeError):
        oxlun.open(text)
    with pytest.raises(oxlun.FileReadError, match="^cannot read file$") as raised:
        oxlun.open(tmp_path / "missing.qln")
    assert raised.value.path == str(tmp_path / "missing.qln")
    with pytest.raises(oxlun.FileReadError):
        oxlun.open(tmp_path)

    # A stream that fails: the library's "cannot read file", caused by the stream's own error.
    doc = oxlun.open(Failing(data, 2000))
    with pytest.raises(oxlun.FileReadError) as raised:
        doc.composite_array()
    assert isinstance(raised.value.__cause__, ConnectionResetError)


def test_a_document_is_read_only_as_far_as_asked(documents):
    data = documents.bytes("pillow/square.qln")
    stream = ReadOnly(data)
    doc = oxlun.open(stream)
    assert doc.size == (300, 300) and stream.read_bytes < 64
    assert doc.preview_size == (64, 64)
    assert stream.read_bytes <= 64 * 64 * 4 + 64
    doc.composite_array()
    assert stream.read_bytes == len(data)
    assert oxlun.open(documents.path("pillow/square.qln")).bytes_read < 64


def test_limits_are_the_libraries_and_can_be_moved(documents):
    assert oxlun.DEFAULT_LIMITS == (178_000_000, 1 << 32)
    huge = documents.bytes("pillow/huge.qln")
    doc = oxlun.open(huge)
    assert doc.size == (65535, 65535)
    for call in (doc.composite_array, lambda: doc.layers[0].pixels()):
        with pytest.raises(oxlun.PictureTooLargeError, match="^picture larger than the limit$"):
            call()
    # Raised: refused by what the layer buffer would need, still before allocating.
    raised = oxlun.open(huge, limits=oxlun.Limits(max_pixels=None))
    with pytest.raises(oxlun.OutOfMemoryError):
        raised.composite_array()

    square = documents.path("pillow/square.qln")
    lowered = oxlun.open(square, limits=oxlun.Limits(max_pixels=300 * 300 - 1))
    assert lowered.preview_size == (64, 64) and lowered.preview_array() is not None
    with pytest.raises(oxlun.PictureTooLargeError):
        lowered.composite_array()
    assert oxlun.open(square, limits=oxlun.Limits(max_pixels=300 * 300)).composite_array().shape == (300, 300, 3)
    # A file's length is known at once; a stream's only once it is read that far.
    few = oxlun.Limits(max_document_bytes=1000)
    with pytest.raises(oxlun.DocumentTooLargeError, match="^document larger than the limit$"):
        oxlun.open(square, limits=few)
    small = oxlun.open(ReadOnly(square.read_bytes()), limits=few)
    assert small.size == (300, 300)
    with pytest.raises(oxlun.DocumentTooLargeError):
        small.layers


def test_errors_carry_the_librarys_texts():
    texts = {oxlun.NotQlnError: "not a QLN document", oxlun.CorruptDataError: "corrupt data",
             oxlun.OutOfMemoryError: "out of memory", oxlun.FileReadError: "cannot read file"}
    for cls, text in texts.items():
        assert cls.text == text and str(cls()) == text
        assert issubclass(cls, oxlun.Error) and issubclass(cls, OSError)
    assert issubclass(oxlun.OutOfMemoryError, MemoryError)
    with pytest.raises(oxlun.NotQlnError, match="^not a QLN document$"):
        oxlun.open(b"\x89PNG\r\n\x1a\n" + bytes(100))


def test_the_gil_is_released_while_compositing(documents):
    doc = oxlun.open(documents.path("threads/large.qln"))
    doc.layers  # read the whole document first
    timing = {}

    def composite():
        start = time.perf_counter()
        doc.composite_array()
        doc.layers[0].pixels()
        timing["took"] = time.perf_counter() - start

    worker = threading.Thread(target=composite)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.perf_counter())
    worker.join()
    gaps = np.diff(ticks)
    assert timing["took"] > 0.02, "too fast to tell"
    assert gaps.max() < timing["took"] / 2, f"Python waited {gaps.max():.3f} s of {timing['took']:.3f} s"


def test_threads_open_and_composite_at_once(documents, exports):
    names = ["pillow/square.qln", "switched/painting.qln", "threads/large.qln", "pillow/noisy-preview.qln"]
    expected = {name: exports.picture(documents.bytes(name))[1] for name in names}
    shared = oxlun.open(documents.path("threads/large.qln"))
    failures = []

    def work(n):
        try:
            for round in range(3):
                name = names[(n + round) % len(names)]
                source = documents.path(name) if n % 2 else documents.bytes(name)
                if not np.array_equal(oxlun.open(source).composite_array(), expected[name]):
                    failures.append(f"thread {n}: {name}")
                if not np.array_equal(shared.composite_array(), expected["threads/large.qln"]):
                    failures.append(f"thread {n}: the shared document")
        except Exception as error:  # noqa: BLE001
            failures.append(f"thread {n}: {error!r}")

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_failures_leave_nothing_behind(documents):
    good = documents.path("pillow/square.qln")
    bad = [documents.bytes(c["file"]) for c in documents.manifest["pictures"]]
    cut = documents.bytes("batch/cut.qln")

    def round():
        for data in bad + [cut]:
            for source in (data, io.BytesIO(data)):
                try:
                    oxlun.open(source).composite_array()
                except oxlun.Error:
                    pass
        with oxlun.open(good) as doc:
            doc.composite_array()
            doc.layers[1].pixels()
        oxlun.open(good).preview()  # closed when collected

    round()
    gc.collect()
    descriptors, rss = open_descriptors(), rss_bytes()
    for _ in range(30):
        round()
    gc.collect()
    assert open_descriptors() == descriptors
    assert rss_bytes() - rss < 16 << 20, "memory grows with every round"


def test_a_closed_document_refuses_to_work(documents):
    descriptors = open_descriptors()
    with open(documents.path("pillow/square.qln"), "rb") as f:
        doc = oxlun.open(f)
        doc.layers
    doc.close()
    doc.close()
    assert doc.closed and open_descriptors() == descriptors
    with pytest.raises(ValueError):
        doc.composite_array()


def test_the_core_is_built_from_oxlun_cores_sources():
    root = Path(__file__).resolve().parents[2]
    spec = importlib.util.spec_from_file_location("oxlun_setup", root / "python/setup.py")
    setup = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(setup)
    built = sorted(str(p.relative_to(root)) for p in setup.CORE_SOURCES)
    listed = Path(setting("OXLUN_TEST_CORE_SOURCES")).read_text().split()
    assert built == sorted(listed)


def test_type_hints_ship_with_the_module():
    package = Path(oxlun.__file__).parent
    assert (package / "py.typed").exists()
    stub = (package / "_oxlun.pyi").read_text()
    for name in [n for n in dir(oxlun._oxlun.Document) if not n.startswith("_")]:
        assert f"def {name}(" in stub, f"{name} has no type hints"
