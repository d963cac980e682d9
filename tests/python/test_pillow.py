"""The Pillow plugin through Pillow's own Image.open: registration, the
composite against GetPicture, the size before anything is composited, draft
and the stored preview, Pillow's decompression-bomb check, truncated images,
and the descriptors it leaves."""

import io
import os
import subprocess
import sys
import warnings

import numpy as np
import pytest
from PIL import Image, ImageFile

import oxlun


@pytest.fixture(autouse=True)
def registered():
    oxlun.register()
    limit, truncated = Image.MAX_IMAGE_PIXELS, ImageFile.LOAD_TRUNCATED_IMAGES
    yield
    Image.MAX_IMAGE_PIXELS, ImageFile.LOAD_TRUNCATED_IMAGES = limit, truncated
    oxlun.register()


def test_importing_registers_nothing(documents):
    program = ("import oxlun, sys\nfrom PIL import Image, UnidentifiedImageError\n"
               "try:\n    Image.open(sys.argv[1])\nexcept UnidentifiedImageError:\n    sys.exit(3)\n")
    run = subprocess.run([sys.executable, "-c", program, str(documents.path("pillow/square.qln"))])
    assert run.returncode == 3


def test_the_format_is_known_by_its_magic_and_extension():
    assert Image.registered_extensions()[".qln"] == "QLN"
    assert Image.MIME["QLN"] == "image/x-quillborn-qln"
    oxlun.register()
    assert Image.ID.count("QLN") == 1


def test_image_open_gives_the_composite(documents, exports):
    path = documents.path("switched/painting.qln")
    data = path.read_bytes()
    _, expected = exports.picture(data)
    for source in (str(path), path, io.BytesIO(data), open(path, "rb")):
        with Image.open(source) as im:
            assert (im.format, im.mode, im.size) == ("QLN", "RGB", (160, 120))
            assert np.array_equal(np.asarray(im), expected)
    with Image.open(path, formats=["QLN"]) as im:
        assert im.tobytes() == expected.tobytes()


def test_a_loaded_composite_is_an_ordinary_image(documents, exports):
    # The composite is wrapped rather than copied: writing to it, converting
    # and saving must behave as for any RGB image, and leave another load alone.
    path = documents.path("switched/painting.qln")
    _, expected = exports.picture(path.read_bytes())
    with Image.open(path) as im, Image.open(path) as other:
        im.load()
        im.paste((1, 2, 3), (0, 0, 10, 10))
        im.putpixel((20, 20), (4, 5, 6))
        assert im.getpixel((5, 5)) == (1, 2, 3) and im.getpixel((20, 20)) == (4, 5, 6)
        assert np.array_equal(np.asarray(other), expected)
        rgba = im.convert("RGBA")
        assert rgba.getpixel((30, 30)) == tuple(expected[30, 30]) + (255,)
        saved = io.BytesIO()
        im.save(saved, "PNG")
        with Image.open(io.BytesIO(saved.getvalue())) as back:
            assert back.tobytes() == im.tobytes()


def test_the_size_is_known_before_anything_is_read(documents):
    data = documents.bytes("pillow/damaged.qln")
    stream = Counting(data)
    im = Image.open(stream)
    assert im.size == (120, 80) and stream.most < 64
    with pytest.raises(oxlun.CorruptDataError, match="^corrupt data$"):
        im.load()


class Counting(io.BytesIO):
    """Remembers the furthest byte read."""

    most = 0

    def read(self, n=-1):
        chunk = super().read(n)
        self.most = max(self.most, self.tell())
        return chunk

    def readinto(self, buffer):
        n = super().readinto(buffer)
        self.most = max(self.most, self.tell())
        return n


@pytest.mark.parametrize("name, wanted, answer", [
    ("pillow/square.qln", (64, 64), "preview"),
    ("pillow/square.qln", (10, 64), "preview"),
    ("pillow/square.qln", (65, 64), "composite"),
    ("pillow/square.qln", (300, 300), "composite"),
    ("pillow/square.qln", (600, 600), "composite"),
    ("pillow/noisy-preview.qln", (16, 10), "preview"),
    ("pillow/noisy-preview.qln", (32.0, 19.5), "preview"),
    ("pillow/noisy-preview.qln", (33, 20), "composite"),
    ("pillow/noisy-preview.qln", (97, 20), "composite"),
    ("pillow/no-preview.qln", (16, 10), "composite"),
])
def test_draft_gives_the_stored_preview_when_it_is_large_enough(documents, exports, name, wanted, answer):
    data = documents.bytes(name)
    _, composite = exports.picture(data)
    _, preview = exports.preview(data)
    with Image.open(documents.path(name)) as im:
        size = im.size
        drafted = im.draft("RGB", wanted)
        if answer == "preview":
            assert drafted == ("RGB", (0, 0, preview.shape[1], preview.shape[0]))
            assert im.size == (preview.shape[1], preview.shape[0])
            assert np.array_equal(np.asarray(im), preview)
        else:
            assert drafted is None and im.size == size
            assert np.array_equal(np.asarray(im), composite)


def test_a_thumbnail_after_draft_is_made_from_the_preview(documents, exports):
    data = documents.bytes("pillow/square.qln")
    _, preview = exports.preview(data)
    with Image.open(io.BytesIO(data)) as im:
        assert im.draft("RGB", (48, 48)) is not None
        assert im.draft("RGB", (200, 200)) is None  # once drafted, it stays so
        im.thumbnail((48, 48))
        assert im.size == (48, 48)
        expected = Image.fromarray(preview).resize((48, 48), Image.Resampling.BICUBIC, reducing_gap=2.0)
        assert im.tobytes() == expected.tobytes()


def test_pillows_decompression_bomb_check_applies(documents):
    path = documents.path("pillow/square.qln")
    Image.MAX_IMAGE_PIXELS = 300 * 300 - 1
    with pytest.warns(Image.DecompressionBombWarning):
        Image.open(path).close()
    Image.MAX_IMAGE_PIXELS = 300 * 300 // 2 - 1
    with pytest.raises(Image.DecompressionBombError):
        Image.open(path)
    Image.MAX_IMAGE_PIXELS = 300 * 300
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        Image.open(path).load()


def test_a_huge_claim_is_refused_before_anything_is_allocated(documents):
    path = documents.path("pillow/huge.qln")
    with pytest.raises(Image.DecompressionBombError):
        Image.open(path)
    Image.MAX_IMAGE_PIXELS = None
    with Image.open(path) as im:
        with pytest.raises(oxlun.PictureTooLargeError):
            im.load()
    oxlun.register(limits=oxlun.Limits(max_pixels=None))
    with Image.open(path) as im:
        with pytest.raises(oxlun.OutOfMemoryError):
            im.load()


def test_a_small_limit_refuses_the_composite_but_not_the_preview(documents):
    oxlun.register(limits=oxlun.Limits(max_pixels=1000))
    path = documents.path("pillow/square.qln")
    with Image.open(path) as im:
        with pytest.raises(oxlun.PictureTooLargeError):
            im.load()
    with Image.open(path) as im:
        im.draft("RGB", (64, 64))
        im.load()
        assert im.size == (64, 64)


def test_truncated_images_keep_what_could_be_composited(documents, exports):
    data = documents.bytes("pillow/damaged.qln")
    code, partial = exports.picture(data)
    assert code == 3 and partial is not None
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    with Image.open(io.BytesIO(data)) as im:
        im.load()
        assert np.array_equal(np.asarray(im), partial)


def test_bad_files_give_clear_errors(documents):
    cut = documents.bytes("switched/painting.qln")[:14]
    with pytest.raises(oxlun.CorruptDataError):
        Image.open(io.BytesIO(cut))
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(documents.path("batch/foreign.qln"))
    with pytest.raises(OSError, match="corrupt data"):
        Image.open(documents.path("batch/cut.qln")).load()


def test_no_descriptor_is_left_open(documents):
    path = documents.path("pillow/square.qln")
    before = len(os.listdir("/proc/self/fd"))
    im = Image.open(path)
    im.load()
    assert len(os.listdir("/proc/self/fd")) == before
    with Image.open(path):
        pass
    with Image.open(path) as im:
        im.draft("RGB", (32, 32))
        im.load()
    assert len(os.listdir("/proc/self/fd")) == before
    im.save(io.BytesIO(), "PNG")
