#!/usr/bin/env python3
"""Every include points down: a folder includes only itself and the folders below it, and inside a folder a
wing includes only itself and the wings listed before it in the folder's kestrane_library(... WINGS ...), or
added before it with add_subdirectory when each wing is a library of its own.
The top of a folder may use all of its wings; no wing may use the top. Prints each include that points up."""
import pathlib
import re
import sys

FOLDERS = ["core", "platform", "devices", "printing", "server", "shell"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def wings_of(folder: pathlib.Path):
    text = (folder / "CMakeLists.txt").read_text()
    # A folder whose wings are libraries of their own adds them in order, lowest first.
    subfolders = [name for name in re.findall(r"^add_subdirectory\((\w+)\)", text, re.M) if (folder / name).is_dir()]
    if subfolders:
        return subfolders
    match = re.search(r"kestrane_library\(\s*\S+([^)]*)\)", text)
    if not match:
        return []
    words = match.group(1).split()
    if "WINGS" not in words:
        return []
    wings = []
    for word in words[words.index("WINGS") + 1:]:
        if word.isupper():
            break
        wings.append(word)
    return wings


def place(path: str, wings):
    """(folder rank, wing rank or None for the top) of a path like printing/queries/X.h."""
    parts = path.split("/")
    if parts[0] not in FOLDERS:
        return None
    folder = FOLDERS.index(parts[0])
    if len(parts) > 2 and parts[1] in wings[parts[0]]:
        return folder, wings[parts[0]].index(parts[1])
    return folder, None


def main(top: pathlib.Path) -> int:
    wings = {name: wings_of(top / name) for name in FOLDERS}
    faults = []
    for name in FOLDERS:
        for source in sorted((top / name).rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            relative = source.relative_to(top).as_posix()
            here = place(relative, wings)
            for included in INCLUDE.findall(source.read_text(errors="replace")):
                there = place(included, wings)
                if there is None or here is None:
                    continue
                if there[0] > here[0]:
                    faults.append(f"{relative}: {included} is in a folder above")
                elif there[0] == here[0] and here[1] is not None:
                    if there[1] is None:
                        faults.append(f"{relative}: {included} is the top of its own folder")
                    elif there[1] > here[1]:
                        faults.append(f"{relative}: {included} is in a later wing")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} includes point up")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")))
