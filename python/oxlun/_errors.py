"""The library's result codes as exceptions, each with the library's own text.

Every one is an ``OSError``, as Pillow's own decoding errors are, so code that
already catches ``OSError`` around ``Image.open`` catches these too.
"""

from __future__ import annotations

from oxlun._oxlun import result_text


class Error(OSError):
    """A document that can't be read; ``code`` is the library's result code."""

    code: int = -1  # none of the library's
    text: str = result_text(-1)

    def __init_subclass__(cls, **kwargs: object) -> None:
        super().__init_subclass__(**kwargs)
        cls.text = result_text(cls.code)

    def __init__(self, message: str | None = None) -> None:
        super().__init__(message if message is not None else self.text)


class NotQlnError(Error):
    code = 2


class CorruptDataError(Error):
    code = 3


class OutOfMemoryError(Error, MemoryError):
    code = 4


class FileReadError(Error):
    code = 6


class PictureTooLargeError(Error):
    """More pixels than the limit; raise it with ``Limits(max_pixels=...)``."""

    code = 8


class DocumentTooLargeError(Error):
    """More bytes than the limit; raise it with ``Limits(max_document_bytes=...)``."""

    code = 9


class InvalidArgumentError(Error, ValueError):
    code = 10


BY_CODE = {cls.code: cls for cls in (NotQlnError, CorruptDataError, OutOfMemoryError, FileReadError,
                                     PictureTooLargeError, DocumentTooLargeError,
                                     InvalidArgumentError)}


for _cls in (Error, *BY_CODE.values()):
    _cls.__module__ = "oxlun"


def error_for(code: int) -> type[Error]:
    return BY_CODE.get(code, Error)
