#!/usr/bin/env python3
"""The engine's folders and the one order they stand in.

Each folder of engine/ may include its own files and the files of the
folders below it, never one above it, and never a sibling on its own level.
An include going up is also the only way a cycle between folders can arise,
so this one rule keeps the folders free of cycles too. Every include of an
engine file is written from engine/ ("ntfs/BootSector.h"). The system files
of the platform layer (platform/posix, platform/win32) are included by
nobody outside their own folder: the rest of the engine knows the platform
through its concern headers only.

A new folder goes into ORDER at the level it belongs to, and
engine/README.md says the same in words.

Run: engine_folders.py ENGINE_DIR. Exits 1 naming every include that breaks
the order.
"""
import os
import re
import sys

# From the ground up; folders on one line are siblings. A folder inside a
# listed one (carve/formats) belongs to it unless it is listed itself.
ORDER = [
    ["core"],
    ["ntfs", "carve"],
    ["platform"],
    ["platform/posix", "platform/win32"],
    ["source"],
    ["mft"],
    ["drive"],
    ["deep"],
    ["recovery"],
]
# Folders that only their own files may include.
SEALED = {"platform/posix", "platform/win32"}
SOURCE_SUFFIXES = (".h", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def level_of(order):
    levels = {}
    for level, folders in enumerate(order):
        for folder in folders:
            levels[folder] = level
    return levels


def engine_files(engine):
    for directory, _, names in os.walk(engine):
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(directory, name), engine).replace(os.sep, "/")


def home_of(folder, levels):
    """The listed folder that `folder` belongs to, or None."""
    while folder and folder not in levels:
        folder = os.path.dirname(folder)
    return folder if folder in levels else None


def check(engine, order=ORDER, sealed=SEALED):
    levels = level_of(order)
    files = sorted(engine_files(engine))
    by_name = {}
    for path in files:
        by_name.setdefault(os.path.basename(path), []).append(path)
    faults = []
    for path in files:
        folder = home_of(os.path.dirname(path), levels)
        if folder is None:
            faults.append(f"{path}: its folder '{os.path.dirname(path) or '.'}' has no place in the order")
            continue
        with open(os.path.join(engine, path), encoding="utf-8") as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            if not os.path.isfile(os.path.join(engine, target)):
                if os.path.basename(target) in by_name:
                    faults.append(f"{path}: includes \"{target}\", not written from engine/ "
                                  f"(it is {' or '.join(by_name[os.path.basename(target)])})")
                continue  # a library's header
            into = home_of(os.path.dirname(target), levels)
            if into == folder:
                continue
            if into is None:
                faults.append(f"{path}: includes {target}, whose folder has no place in the order")
            elif into in sealed:
                faults.append(f"{path}: includes {target}, which only its own folder may include")
            elif levels[into] > levels[folder]:
                faults.append(f"{path}: includes {target}, which stands above it ({into} over {folder})")
            elif levels[into] == levels[folder]:
                faults.append(f"{path}: includes {target}, a sibling on its own level ({into} beside {folder})")
    return files, faults


def self_test():
    """The check itself, on a small tree holding one fault of each kind."""
    import tempfile
    tree = {
        "core/Log.h": "",
        "ntfs/Runs.h": '#include "core/Log.h"\n#include <vector>\n',
        "mft/Walk.h": '#include "drive/Drive.h"\n',                     # up
        "platform/posix/Device.cpp": '#include "platform/win32/Io.h"\n',  # sealed
        "platform/win32/Io.h": "",
        "source/Table.h": '#include "carve/Scan.h"\n',                  # sibling
        "carve/Scan.h": '#include "carve/formats/Jpeg.h"\n',           # one folder
        "carve/formats/Jpeg.h": '#include "carve/Scan.h"\n',
        "source/Open.cpp": '#include "platform/posix/Device.cpp"\n',     # sealed
        "drive/Drive.h": '#include "Runs.h"\n',                         # not from engine/
        "spare/Lost.h": "",                                              # no place
    }
    with tempfile.TemporaryDirectory() as engine:
        for path, text in tree.items():
            os.makedirs(os.path.join(engine, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(engine, path), "w", encoding="utf-8") as f:
                f.write(text)
        order = [["core"], ["ntfs"], ["platform"], ["platform/posix", "platform/win32"], ["source", "carve"],
                 ["mft"], ["drive"]]
        _, faults = check(engine, order)
    expected = ["mft/Walk.h: includes drive/Drive.h, which stands above",
                "platform/posix/Device.cpp: includes platform/win32/Io.h, which only its own folder",
                "source/Table.h: includes carve/Scan.h, a sibling",
                "source/Open.cpp: includes platform/posix/Device.cpp, which only its own folder",
                "drive/Drive.h: includes \"Runs.h\", not written from engine/",
                "spare/Lost.h: its folder 'spare' has no place"]
    missed = [e for e in expected if not any(f.startswith(e) for f in faults)]
    if missed or len(faults) != len(expected):
        print("the check itself is broken: it found", faults, "and missed", missed)
        return False
    return True


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    if not self_test():
        return 1
    files, faults = check(sys.argv[1])
    if not files:
        print(f"no engine files under {sys.argv[1]}", file=sys.stderr)
        return 1
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} includes break the engine's order")
        return 1
    print(f"{len(files)} engine files: every include goes down the order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
