"""The extension oxlun._oxlun: the core (document/, platform/, hosts/ service),
compiled from the same sources as the native build's oxlun_core target and
with its flags, and the pybind11 module over it."""

import os
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

# oxlun_core in the top CMakeLists.txt: every document/ and hosts/ source and
# the POSIX platform layer (the fault seam is for the native tests only).
CORE_SOURCES = sorted(
    [*ROOT.glob("document/*.cpp"), *ROOT.glob("hosts/*.cpp"), ROOT / "platform/platform_posix.cpp"])

# As CMake builds the library: C++20, optimised, no exceptions, no RTTI.
CORE_FLAGS = ["-std=c++20", "-O3", "-fno-exceptions", "-fno-rtti", "-fvisibility=hidden",
              "-Wall", "-Wextra", "-Wconversion"]


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(oxlun VERSION ([0-9.]+)", text).group(1)


if __name__ == "__main__":
    from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
    from setuptools import setup

    if not (ROOT / "document/face.h").exists():
        sys.exit("oxlun builds from its source tree: python/ beside document/, hosts/ and platform/")

    class BuildCore(build_ext):
        """Compiles the core with its own flags and links its objects into the module."""

        def build_extension(self, ext):
            # The service is subclassed in code built with RTTI, so, as in
            # CMake, it is built with RTTI too.
            objects = []
            for sources, flags in (([p for p in CORE_SOURCES if p.parent.name != "hosts"], CORE_FLAGS),
                                   ([p for p in CORE_SOURCES if p.parent.name == "hosts"],
                                    CORE_FLAGS + ["-frtti"])):
                objects += self.compiler.compile(
                    [str(p) for p in sources], output_dir=os.path.join(self.build_temp, "core"),
                    include_dirs=[str(ROOT)], extra_postargs=flags, debug=self.debug)
            ext.extra_objects = objects
            # The module is out of date whenever any of the core is.
            ext.depends = [str(p) for folder in ("document", "hosts", "platform")
                           for p in (ROOT / folder).iterdir()]
            super().build_extension(ext)

    # At most six compilers at once (OXLUN_BUILD_JOBS chooses another number).
    ParallelCompile("OXLUN_BUILD_JOBS", default=0, max=6).install()
    setup(
        version=version(),
        cmdclass={"build_ext": BuildCore},
        ext_modules=[Pybind11Extension(
            "oxlun._oxlun",
            ["src/oxlun_module.cpp"],
            include_dirs=[str(ROOT)],
            libraries=["deflate"],
            cxx_std=20,
        )],
    )
