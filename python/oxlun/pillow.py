"""The Pillow plugin: ``oxlun.register()`` teaches Pillow the QLN format.

    import oxlun
    from PIL import Image
    oxlun.register()
    with Image.open("painting.qln") as im:     # im.size from the header alone
        im.draft("RGB", (256, 256))            # the stored preview, if it is that large
        im.thumbnail((256, 256))
        im.save("thumbnail.png")

The image is the composite, RGB: every visible layer onto white, as the
plug-in gives it a viewer. ``draft`` asks for the stored preview when it is at
least the size asked for and the picture is larger, so a thumbnail costs a
copy of the preview rather than a composite. Pillow's ``Image.MAX_IMAGE_PIXELS``
check runs at ``Image.open`` as for every format; the limits given to
``register`` refuse a composite past them when it is loaded.
``ImageFile.LOAD_TRUNCATED_IMAGES`` keeps, of a damaged document, the picture
composited up to the damage.
"""

from __future__ import annotations

import math
from typing import Optional, Tuple

from PIL import Image, ImageFile

import oxlun
from oxlun import _oxlun

FORMAT = "QLN"
MIME = "image/x-quillborn-qln"
EXTENSIONS = [".qln"]

_limits = oxlun.DEFAULT_LIMITS


def _accept(prefix: bytes) -> bool:
    return _oxlun.is_document(bytes(prefix[:8]))


class QlnImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "Quillborn document"

    def _open(self) -> None:
        # Reads the header alone; the layers are read when the image is loaded.
        self._document = oxlun.open(self.fp, limits=_limits)
        self._size = self._document.size
        self.mode = "RGB"
        self._drafted = False
        self.tile = [("qln", (0, 0) + self.size, 0, (self._document, "composite"))]

    def draft(self, mode: Optional[str], size: Optional[Tuple[float, float]]):
        """The stored preview instead of the composite, when it is at least
        ``size`` and the picture is larger; the mode stays RGB. Returns
        (mode, box) when it changes the image, as Pillow's JPEG plugin does."""
        if self._drafted or not self.tile or size is None:
            return None
        wanted = [min(max(0, math.ceil(side)), 0xFFFFFFFF) for side in size]
        try:
            kind, width, height = self._document._core.choose(*wanted)
        except oxlun.Error:
            return None  # loading says why
        if kind != "preview":
            return None
        self._drafted = True
        self._size = (width, height)
        self.tile = [("qln", (0, 0, width, height), 0, (self._document, "preview"))]
        return self.mode, (0, 0, width, height)

    def load(self):
        # Pillow keeps an RGB pixel in four bytes: the composite is painted
        # in that layout and the image wraps it, so nothing is copied.
        if self.tile and self.tile[0][3][1] == "composite":
            document = self._document
            truncated = ImageFile.LOAD_TRUNCATED_IMAGES
            try:
                pixels = document._core.composite(document._switches((), ()), truncated, 4)
            except oxlun.Error as error:
                pixels = getattr(error, "partial", None)
                if not truncated or pixels is None:
                    raise
            self.im = Image.core.map_buffer(pixels, self.size, "raw", 0, ("RGB", 0, 1))
            self.readonly = 1  # written to, it is copied first
            self.tile = []
            self.load_end()
            if self._exclusive_fp and self._close_exclusive_fp_after_loading:
                self.fp.close()
            self.fp = None
        return super().load()

    def load_end(self) -> None:
        # Pillow closes the file it opened after loading; the document's own
        # mapping and descriptor go with it.
        self._close_document()

    def close(self) -> None:
        self._close_document()
        super().close()

    def __exit__(self, *args: object) -> None:
        self._close_document()
        super().__exit__(*args)

    def _close_document(self) -> None:
        document = getattr(self, "_document", None)
        if document is not None:
            document.close()


class _QlnDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer: bytes) -> Tuple[int, int]:
        # The preview, which is small; QlnImageFile.load maps the composite
        # instead, and comes here only for the preview.
        document, kind = self.args
        if kind == "preview":
            rgb = document.preview_array()
        else:
            truncated = ImageFile.LOAD_TRUNCATED_IMAGES
            try:
                rgb = document._core.composite(document._switches((), ()), truncated)
            except oxlun.Error as error:
                rgb = getattr(error, "partial", None)
                if not truncated or rgb is None:
                    raise
        self.set_as_raw(rgb, "RGB")
        return -1, 0


def register(*, limits: oxlun.Limits = oxlun.DEFAULT_LIMITS) -> None:
    """See ``oxlun.register``. Calling it again only changes the limits."""
    global _limits
    _limits = oxlun.Limits(*limits)
    if FORMAT not in Image.ID:
        Image.register_open(FORMAT, QlnImageFile, _accept)
    Image.register_extensions(FORMAT, EXTENSIONS)
    Image.register_mime(FORMAT, MIME)
    Image.register_decoder("qln", _QlnDecoder)
