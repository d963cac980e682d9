"""Quillborn ``.qln`` documents: the picture, the stored preview and every
layer's own pixels as numpy arrays, through the OXLUN core.

    import oxlun
    with oxlun.open("painting.qln") as doc:
        print(doc.size, [layer.name for layer in doc.layers])
        doc.composite(hidden=[3]).save("without-layer-3.png")
        rgba = doc.layers[0].pixels()      # (height, width, 4) uint8

``oxlun.register()`` teaches Pillow the format; ``python3 -m oxlun.batch``
converts folders of documents on a Dask cluster.
"""

from __future__ import annotations

import io
import os
import stat
from typing import TYPE_CHECKING, BinaryIO, Iterable, NamedTuple, Optional, Tuple, Union

from oxlun import _oxlun
from oxlun._errors import (CorruptDataError, DocumentTooLargeError, Error, FileReadError,
                           InvalidArgumentError, NotQlnError, OutOfMemoryError,
                           PictureTooLargeError)

if TYPE_CHECKING:
    import numpy
    from PIL import Image

__all__ = [
    "open", "register", "Document", "Layer", "Limits", "DEFAULT_LIMITS", "Error", "NotQlnError",
    "CorruptDataError", "OutOfMemoryError", "FileReadError", "PictureTooLargeError",
    "DocumentTooLargeError", "InvalidArgumentError",
]


class Limits(NamedTuple):
    """What a document may claim before it is refused, checked before anything
    is allocated: ``max_pixels`` of a picture or a layer (width × height), and
    ``max_document_bytes`` read. ``None`` sets no limit."""

    max_pixels: Optional[int] = _oxlun.DEFAULT_MAX_PIXELS
    max_document_bytes: Optional[int] = _oxlun.DEFAULT_MAX_DOCUMENT_BYTES


#: The limits every way into the library keeps: 178 million pixels, 4 GiB.
DEFAULT_LIMITS = Limits()

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]


def open(source: Source, *, limits: Limits = DEFAULT_LIMITS) -> Document:  # noqa: A001
    """Opens a document and reads its header; nothing more is read until asked for.

    ``source`` is a path (``str`` or ``os.PathLike``, mapped rather than read),
    the document's bytes (``bytes`` or anything with the buffer protocol, held
    without a copy), or a binary file object, read from its position (a
    regular file at its start is mapped instead). Raises ``NotQlnError`` for
    another format, ``CorruptDataError`` for a header cut short,
    ``FileReadError`` for a file that can't be read.
    """
    limits = Limits(*limits)
    args = (limits.max_pixels, limits.max_document_bytes)
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if "\0" in os.fsdecode(path):
            raise ValueError("a path holds no NUL character")
        try:
            core = _oxlun.Document.from_path(os.fsencode(path), *args)
        except FileReadError as error:
            error.path = path  # not filename, which would change its text
            raise
    elif isinstance(source, io.TextIOBase):
        raise TypeError("open() needs a binary file object, not a text one")
    elif hasattr(source, "read"):
        descriptor = _mappable_descriptor(source)
        if descriptor is not None:
            core = _oxlun.Document.from_descriptor(descriptor, *args)
        else:
            core = _oxlun.Document.from_stream(source, *args)
    else:
        try:
            memoryview(source).release()
        except TypeError:
            raise TypeError("open() takes a path, bytes, a buffer or a binary file object, "
                            f"not {type(source).__name__}") from None
        core = _oxlun.Document.from_buffer(source, *args)
    document = Document(core, limits)
    return document


def register(*, limits: Limits = DEFAULT_LIMITS) -> None:
    """Teaches Pillow the format ("QUILDOC" at the start, ``.qln``): after it,
    ``Image.open`` gives the composite, and ``draft`` the stored preview.
    Pictures past ``limits`` are refused when loaded; Pillow's own
    ``Image.MAX_IMAGE_PIXELS`` check applies first, at ``Image.open``."""
    from oxlun import pillow

    pillow.register(limits=limits)


def _mappable_descriptor(stream: BinaryIO) -> Optional[int]:
    """A copy of the stream's descriptor when it is a regular file read from
    its start, which the core maps; else None, and the stream is read."""
    try:
        descriptor = stream.fileno()
        if stream.tell() != 0 or not stat.S_ISREG(os.fstat(descriptor).st_mode):
            return None
        return os.dup(descriptor)
    except (AttributeError, OSError, ValueError):
        return None


def _image(pixels: numpy.ndarray, mode: str) -> Image.Image:
    from PIL import Image

    height, width = pixels.shape[:2]
    if width == 0 or height == 0:  # which fromarray can't make
        return Image.new(mode, (width, height))
    return Image.fromarray(pixels, mode)


class Layer:
    """One layer of a document, as the document stores it."""

    __slots__ = ("_document", "index", "name", "visible", "opacity", "compressed_size")

    def __init__(self, document: Document, index: int, opacity: int, visible: bool,
                 compressed_size: int) -> None:
        self._document = document
        #: 1 for the lowest layer.
        self.index = index
        #: "Layer N", as the OpenRaster export names it.
        self.name = f"Layer {index}"
        #: Whether the document composites it.
        self.visible = visible
        #: Its weight in 128ths of full weight, as stored (0 to 255; above 128 is possible).
        self.opacity = opacity
        #: The bytes of its compressed pixels in the document.
        self.compressed_size = compressed_size

    @property
    def opacity_fraction(self) -> float:
        """The opacity as a fraction of full weight (above 1.0 is possible)."""
        return self.opacity / 128

    def pixels(self, *, fold_opacity: bool = False) -> numpy.ndarray:
        """The layer's pixels: a ``uint8`` array of shape (height, width, 4),
        RGBA, top row first, alpha straight (never premultiplied) and as stored.
        With ``fold_opacity`` alpha is weighed by the opacity as the composite
        weighs it, min(alpha × opacity / 128, 255). Pixels the layer's stream
        doesn't supply are transparent. Raises ``CorruptDataError`` for a
        damaged stream. The GIL is released while the layer is inflated."""
        return self._document._core.layer_pixels(self.index - 1, fold_opacity)

    def to_pil(self, *, fold_opacity: bool = False) -> Image.Image:
        """The layer's pixels as a PIL RGBA image."""
        return _image(self.pixels(fold_opacity=fold_opacity), "RGBA")

    def __repr__(self) -> str:
        shown = "visible" if self.visible else "hidden"
        return f"<oxlun.Layer {self.index} {shown}, opacity {self.opacity}/128>"


class Document:
    """An open document: read only as far as each answer needs, and safe to
    use from several threads. Use ``oxlun.open`` to make one; ``close`` (or
    ``with``) gives back its memory, mapping and descriptor at once."""

    def __init__(self, core: _oxlun.Document, limits: Limits) -> None:
        self._core = core
        self._layers: Optional[Tuple[Layer, ...]] = None
        #: The limits it was opened with.
        self.limits = limits
        self.width, self.height, self.layer_count = core.header()

    @property
    def size(self) -> Tuple[int, int]:
        """(width, height) of the picture, in pixels."""
        return self.width, self.height

    @property
    def layers(self) -> Tuple[Layer, ...]:
        """The layers, lowest first. Reads the whole document; raises
        ``CorruptDataError`` when the layer table is cut short."""
        if self._layers is None:
            self._layers = tuple(Layer(self, *row) for row in self._core.layers())
        return self._layers

    @property
    def preview_size(self) -> Optional[Tuple[int, int]]:
        """(width, height) of the stored preview, or None when none is stored."""
        return self._core.preview_size()

    def preview_array(self) -> Optional[numpy.ndarray]:
        """The stored preview as a (height, width, 3) RGB ``uint8`` array, or None."""
        return self._core.preview()

    def preview(self) -> Optional[Image.Image]:
        """The stored preview as a PIL RGB image, or None when none is stored."""
        rgb = self._core.preview()
        return None if rgb is None else _image(rgb, "RGB")

    def composite_array(self, hidden: Iterable[int] = (), shown: Iterable[int] = ()) -> numpy.ndarray:
        """The picture as a (height, width, 3) RGB ``uint8`` array: every
        visible layer blended, lowest first, onto white, with the layers
        numbered in ``hidden`` left out and those in ``shown`` taken in. The
        document's bytes are not touched. The GIL is released meanwhile.

        A damaged layer raises ``CorruptDataError``; its ``partial`` attribute
        holds the picture composited up to that layer."""
        return self._core.composite(self._switches(hidden, shown))

    def composite(self, hidden: Iterable[int] = (), shown: Iterable[int] = ()) -> Image.Image:
        """The picture as a PIL RGB image (see ``composite_array``): what the
        plug-in gives a viewer for the document with those layers switched."""
        return _image(self.composite_array(hidden, shown), "RGB")

    @property
    def bytes_read(self) -> int:
        """Bytes of the source read so far (a mapped file counts what was read
        before it was mapped)."""
        return self._core.bytes_read()

    @property
    def closed(self) -> bool:
        return self._core.closed

    def close(self) -> None:
        self._core.close()

    def __enter__(self) -> Document:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<oxlun.Document {self.width}x{self.height}, {self.layer_count} layers>"

    def _switches(self, hidden: Iterable[int], shown: Iterable[int]) -> bytes:
        switches = bytearray(self.layer_count)
        for value, numbers in ((2, hidden), (1, shown)):
            for number in numbers:
                if isinstance(number, bool) or not isinstance(number, int):
                    raise TypeError(f"layers are numbered by int, not {type(number).__name__}")
                if not 1 <= number <= self.layer_count:
                    raise IndexError(f"no layer {number}: the document has {self.layer_count}")
                if switches[number - 1] not in (0, value):
                    raise ValueError(f"layer {number} is both hidden and shown")
                switches[number - 1] = value
        return bytes(switches)
