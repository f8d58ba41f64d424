#!/usr/bin/env python3
"""Refuses includes and library links that go up the layers of src/.

Layers, one way: core <- tables <- setup <- the process libraries (meteo, surface, soil,
overland, routing and any further folder of src/). A file may include headers of its own
folder and of lower layers only; a process library never includes or links another one.
The application files (src/core/main.cpp, src/core/modapuzr*, src/core/modulewiring*) may
include everything, and no other file includes them. Tests follow the layer of their folder (tests/core like
src/core ...); tests/e2e, tests/app and the benchmarks may include everything.

Usage: check-layers.py [source root]   (exit status 1 when a wrong include or link is found)
"""
import fnmatch
import pathlib
import re
import sys

RANKS = {"core": 0, "tables": 1, "setup": 2}
PROCESS_RANK = 3
APP_FILES = ["src/core/main.cpp", "src/core/modapuzr*", "src/core/modulewiring*"]
APP_HEADERS = ["core/modapuzr*", "core/modulewiring*", "core/main*"]
OPEN_TEST_FOLDERS = {"e2e", "app"}
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SUBSYSTEM = re.compile(r"korvo_subsystem\s*\(\s*korvo_(\w+)([^)]*)\)", re.S)


def rank(folder):
    return RANKS.get(folder, PROCESS_RANK)


def may_use(own, other):
    """Whether folder own may include or link folder other."""
    if own == other:
        return True
    return rank(other) < rank(own)


def is_app_file(rel):
    return any(fnmatch.fnmatch(rel, pattern) for pattern in APP_FILES)


def source_files(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)


def check_includes(root, layer_folders, errors):
    for top in ("src", "tests"):
        base = root / top
        if not base.is_dir():
            continue
        for path in source_files(base):
            rel = path.relative_to(root).as_posix()
            parts = path.relative_to(base).parts
            if len(parts) < 2:
                continue
            own = parts[0]
            if top == "src" and is_app_file(rel):
                continue
            open_file = top == "tests" and own in OPEN_TEST_FOLDERS
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                name = match.group(1)
                folder = name.split("/", 1)[0] if "/" in name else None
                if folder is None:
                    continue
                if top == "src" and any(fnmatch.fnmatch(name, p) for p in APP_HEADERS):
                    errors.append(f'{rel}:{number}: includes "{name}", a header of the '
                                  "application, which no library includes")
                    continue
                if open_file:
                    continue
                if folder == "support":
                    if top == "src":
                        errors.append(f'{rel}:{number}: includes "{name}", a test helper')
                    continue
                if folder not in layer_folders:
                    continue
                if own == "support":
                    if folder != "core":
                        errors.append(f'{rel}:{number}: includes "{name}"; the shared test '
                                      "helpers see core only")
                    continue
                if not may_use(own, folder):
                    errors.append(f'{rel}:{number}: includes "{name}": {folder} is not '
                                  f"below {own} in the layers")


def check_links(root, layer_folders, errors):
    for folder in sorted(layer_folders):
        cmake = root / "src" / folder / "CMakeLists.txt"
        if not cmake.is_file():
            continue
        for match in SUBSYSTEM.finditer(cmake.read_text()):
            if match.group(1) != folder:
                continue
            for dependency in re.findall(r"\bkorvo_(\w+)", match.group(2)):
                if dependency in layer_folders and not may_use(folder, dependency):
                    rel = cmake.relative_to(root).as_posix()
                    errors.append(f"{rel}: korvo_{folder} links korvo_{dependency}: "
                                  f"{dependency} is not below {folder} in the layers")


def main(argv):
    root = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).parent.parent)
    root = root.resolve()
    src = root / "src"
    if not src.is_dir():
        print(f"check-layers: no src folder in {root}", file=sys.stderr)
        return 2
    layer_folders = {p.name for p in src.iterdir() if p.is_dir()}
    errors = []
    check_includes(root, layer_folders, errors)
    check_links(root, layer_folders, errors)
    for error in errors:
        print(error)
    if errors:
        print(f"check-layers: {len(errors)} include(s) or link(s) against the layers",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
