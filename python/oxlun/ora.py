"""OpenRaster archives of documents, laid out as the ``oxlun`` converter lays
them out, for painting programs that keep layers (Krita, MyPaint, GIMP).

The archive holds, in this order: ``mimetype`` (stored, first), ``stack.xml``,
each layer as ``data/layerN.png`` (topmost first, "Layer N" with N counted from
1 for the lowest, its own pixels, opacity and visibility), a white
``data/background.png`` below them for the white the picture is composited
onto, ``mergedimage.png`` (the composite) and ``Thumbnails/thumbnail.png``
(the stored preview when it fits 256 × 256, else the composite scaled down).
A layer above full weight, which OpenRaster can't say, has its opacity folded
into its alpha. A hidden layer whose pixels are damaged is left out, with a
note; a damaged visible layer fails the document.
"""

from __future__ import annotations

import io
import time
import zipfile
from typing import BinaryIO, List, Optional, Tuple

import numpy as np
from PIL import Image

import oxlun

MIME_TYPE = b"image/openraster"
THUMBNAIL_MAX = 256


def write_ora(document: oxlun.Document, out: BinaryIO, *, mtime: Optional[float] = None) -> List[str]:
    """Writes the archive of ``document`` to ``out``; returns the notes on
    layers left out. Raises ``oxlun.Error`` when the document can't be
    written whole; what was written to ``out`` is then to be discarded.
    ``mtime`` (seconds since the epoch, local time in the archive) dates every
    entry, so that one document always gives the same archive."""
    composite = document.composite_array()
    notes: List[str] = []
    stack: List[Tuple[oxlun.Layer, bytes]] = []
    for layer in document.layers:
        try:
            pixels = layer.pixels(fold_opacity=layer.opacity > 128)
        except oxlun.CorruptDataError as error:
            if layer.visible:
                raise
            notes.append(f"{layer.name} (hidden) is left out: {error}")
            continue
        stack.append((layer, _png(pixels, "RGBA")))

    width, height = document.size
    entries = [(f"data/layer{layer.index}.png", png) for layer, png in reversed(stack)]
    white = np.full((height, width, 3), 255, np.uint8)
    entries.append(("data/background.png", _png(white, "RGB")))
    entries.append(("mergedimage.png", _png(composite, "RGB")))
    entries.append(("Thumbnails/thumbnail.png", _png(_thumbnail(document, composite), "RGB")))

    stamp = _zip_time(time.time() if mtime is None else mtime)
    with zipfile.ZipFile(out, "w") as archive:
        _add(archive, "mimetype", MIME_TYPE, zipfile.ZIP_STORED, stamp)
        _add(archive, "stack.xml", _stack_xml(width, height, [layer for layer, _ in stack]).encode(),
             zipfile.ZIP_DEFLATED, stamp)
        for name, png in entries:  # PNG is deflated already
            _add(archive, name, png, zipfile.ZIP_STORED, stamp)
    return notes


def opacity_text(opacity: int) -> str:
    """Opacity in 128ths as a fraction with three decimals, at most 1."""
    thousandths = (min(128, opacity) * 1000 + 64) // 128
    return f"{thousandths // 1000}.{thousandths % 1000:03d}"


def _stack_xml(width: int, height: int, layers: List[oxlun.Layer]) -> str:
    def entry(name: str, source: str, opacity: str, visible: bool) -> str:
        shown = "visible" if visible else "hidden"
        return (f'    <layer name="{name}" src="{source}" x="0" y="0" opacity="{opacity}" '
                f'visibility="{shown}"/>\n')

    xml = f'<?xml version="1.0" encoding="UTF-8"?>\n<image version="0.0.5" w="{width}" h="{height}">\n  <stack>\n'
    for layer in reversed(layers):  # topmost first
        xml += entry(layer.name, f"data/layer{layer.index}.png", opacity_text(layer.opacity), layer.visible)
    xml += entry("Background", "data/background.png", "1.000", True)
    return xml + "  </stack>\n</image>\n"


def _thumbnail(document: oxlun.Document, composite: np.ndarray) -> np.ndarray:
    size = document.preview_size
    if size is not None and 1 <= size[0] <= THUMBNAIL_MAX and 1 <= size[1] <= THUMBNAIL_MAX:
        try:
            preview = document.preview_array()
        except oxlun.Error:
            preview = None  # a damaged preview: the composite stands in
        if preview is not None:
            return preview
    height, width = composite.shape[:2]
    if width <= THUMBNAIL_MAX and height <= THUMBNAIL_MAX:
        return composite
    return scale_down(composite)


def scale_down(rgb: np.ndarray) -> np.ndarray:
    """The picture scaled to fit THUMBNAIL_MAX square, each pixel the rounded
    average of the source pixels its box covers; the boxes are counted from
    the bottom row up, as the converter counts them over the exports' bitmap."""
    return _scale_rows_up(rgb[::-1])[::-1]


def _scale_rows_up(rgb: np.ndarray) -> np.ndarray:
    height, width = rgb.shape[:2]
    longest = max(width, height)
    if width >= height:
        out_w, out_h = THUMBNAIL_MAX, max(1, (height * THUMBNAIL_MAX + longest // 2) // longest)
    else:
        out_w, out_h = max(1, (width * THUMBNAIL_MAX + longest // 2) // longest), THUMBNAIL_MAX
    # Box t covers source rows [t·h/H, (t+1)·h/H), and the same for columns.
    rows = np.arange(out_h + 1, dtype=np.int64) * height // out_h
    columns = np.arange(out_w + 1, dtype=np.int64) * width // out_w
    sums = np.add.reduceat(rgb.astype(np.uint64), rows[:-1], axis=0)
    sums = np.add.reduceat(sums, columns[:-1], axis=1)
    counts = (np.diff(rows)[:, None] * np.diff(columns)[None, :]).astype(np.uint64)[..., None]
    return ((sums + counts // 2) // counts).astype(np.uint8)


def _png(pixels: np.ndarray, mode: str) -> bytes:
    buffer = io.BytesIO()
    Image.fromarray(pixels, mode).save(buffer, "PNG")
    return buffer.getvalue()


def _zip_time(seconds: float) -> Tuple[int, int, int, int, int, int]:
    stamp = time.localtime(seconds)[:6]
    return max(stamp, (1980, 1, 1, 0, 0, 0))  # the earliest a zip can say


def _add(archive: zipfile.ZipFile, name: str, data: bytes, method: int, stamp) -> None:
    info = zipfile.ZipInfo(name, date_time=stamp)
    info.compress_type = method
    info.external_attr = 0o100666 << 16  # a regular file, as the converter marks it
    archive.writestr(info, data)
