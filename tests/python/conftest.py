"""What the Python package's tests share: the documents the helper program
writes with its manifest, and the shipped library's exports, through ctypes,
as the pictures to hold the package to.

The ctest entries set OXLUN_TEST_LIBRARY (liboxlun.so), OXLUN_TEST_DOCUMENTS
(the python_documents program), OXLUN_TEST_TOOL (the converter) and
OXLUN_TEST_CORE_SOURCES (a file listing oxlun_core's sources).
"""

import ctypes
import json
import os
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

MEMORY = 1


def setting(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run the tests through ctest")
    return value


class Exports:
    """liboxlun.so's picture exports in memory mode, their bitmaps turned
    upright into (height, width, 3) RGB arrays."""

    def __init__(self, library):
        self.lib = ctypes.CDLL(library)
        self.libc = ctypes.CDLL(None)
        self.libc.free.argtypes = [ctypes.c_void_p]
        for name in ("GetPicture", "GetPreview"):
            f = getattr(self.lib, name)
            f.restype = ctypes.c_int32
            f.argtypes = [ctypes.c_char_p, ctypes.c_ssize_t, ctypes.c_uint32,
                          ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_void_p),
                          ctypes.c_void_p, ctypes.c_ssize_t]

    def _call(self, export, data):
        info, bits = ctypes.c_void_p(), ctypes.c_void_p()
        code = getattr(self.lib, export)(data, len(data), MEMORY, ctypes.byref(info), ctypes.byref(bits), None, 0)
        rgb = None
        try:
            if info.value and bits.value:
                width, height = struct.unpack("<ii", ctypes.string_at(info.value + 4, 8))
                stride = (width * 3 + 3) // 4 * 4
                rows = np.frombuffer(ctypes.string_at(bits.value, stride * height), np.uint8)
                rgb = rows.reshape(height, stride)[::-1, :width * 3].reshape(height, width, 3)[..., ::-1].copy()
        finally:
            self.libc.free(info.value)
            self.libc.free(bits.value)
        return code, rgb

    def picture(self, data):
        """GetPicture's code and its picture (also the partial one of a failure), or None."""
        return self._call("GetPicture", data)

    def preview(self, data):
        return self._call("GetPreview", data)


@pytest.fixture(scope="session")
def exports():
    return Exports(setting("OXLUN_TEST_LIBRARY"))


@pytest.fixture(scope="session")
def documents(tmp_path_factory):
    """The folder the helper wrote, with `manifest` read from it."""
    folder = tmp_path_factory.mktemp("documents")
    subprocess.run([setting("OXLUN_TEST_DOCUMENTS"), str(folder)], check=True)
    return Documents(folder)


class Documents:
    def __init__(self, folder):
        self.folder = Path(folder)
        self.manifest = json.loads((self.folder / "manifest.json").read_text())

    def path(self, name):
        return self.folder / name

    def bytes(self, name):
        return (self.folder / name).read_bytes()


def stored_to_rgba(bgra, width, height):
    """A layer's pixels as the document stores them (BGRA, the first stored
    row the bottom one) as top-down RGBA."""
    pixels = np.frombuffer(bgra, np.uint8).reshape(height, width, 4)[::-1]
    return pixels[..., [2, 1, 0, 3]].copy()
