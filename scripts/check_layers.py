#!/usr/bin/env python3
"""Checks every #include of the libraries against the rooms of docs/ARCHITECTURE.md.

The map holds a block fenced as ```rooms: one line per room,

    name: paths... | uses: names...

A path is a module (`core/git` stands for core/git.hpp, core/git.cpp and the folder core/git/) or
a folder (`facts/collectors/`, everything below it). A source file belongs to the room of its most
specific path. A room may include its own files and the rooms it uses, and what those use in
turn. A library's tests (`<lib>/tests/`) may include every room of their library and what those
use, and the test support of their library and of the libraries below. Fails, naming each fault, when a source file is on no room, an include goes where its room
may not go, or the rooms' uses form a cycle.

Usage: scripts/check_layers.py [ROOT]   (ROOT: the checkout, by default this script's parent)
"""

import os
import re
import sys

LIBRARIES = ["core", "facts", "view", "agent", "cli"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_rooms(map_path):
    text = open(map_path, encoding="utf-8").read()
    block = re.search(r"^```rooms\n(.*?)^```", text, re.M | re.S)
    if not block:
        sys.exit(f"{map_path}: no ```rooms block")
    rooms, order = {}, []
    for n, line in enumerate(block.group(1).splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        m = re.fullmatch(r"([\w/.-]+):\s*(.*?)\s*\|\s*uses:\s*(.*)", line)
        if not m:
            sys.exit(f"{map_path}: rooms line {n} is not `name: paths | uses: names`: {line}")
        name, paths, uses = m.group(1), m.group(2).split(), m.group(3).split()
        if name in rooms:
            sys.exit(f"{map_path}: room {name} is declared twice")
        rooms[name] = {"paths": paths, "uses": [u for u in uses if u != "-"]}
        order.append(name)
    for name, room in rooms.items():
        for u in room["uses"]:
            if u not in rooms:
                sys.exit(f"{map_path}: room {name} uses {u}, which is no room")
    return rooms


def owner_table(rooms):
    """(path, is_folder, room) sorted most specific first."""
    table = []
    for name, room in rooms.items():
        for p in room["paths"]:
            table.append((p.rstrip("/"), p.endswith("/"), name))
    table.sort(key=lambda e: -len(e[0]))
    return table


def room_of(table, rel):
    """The room of a source path (`core/git/detail.hpp`), or None."""
    stem = os.path.splitext(rel)[0]
    for path, folder, name in table:
        if folder:
            if rel.startswith(path + "/"):
                return name
        elif stem == path or rel.startswith(path + "/"):
            return name
    return None


def reach(rooms):
    """Each room's transitive uses; exits when they form a cycle."""
    done, out = set(), {}
    def visit(name, trail):
        if name in trail:
            cycle = trail[trail.index(name):] + [name]
            sys.exit("the map's rooms use one another in a cycle: " + " -> ".join(cycle))
        if name in done:
            return out[name]
        seen = set()
        for u in rooms[name]["uses"]:
            seen.add(u)
            seen |= visit(u, trail + [name])
        done.add(name)
        out[name] = seen
        return seen
    for name in rooms:
        visit(name, [])
    return out


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    map_path = os.path.join(root, "docs", "ARCHITECTURE.md")
    rooms = read_rooms(map_path)
    table = owner_table(rooms)
    allowed = reach(rooms)
    library_rooms = {lib: {n for n in rooms if any(p.startswith(lib + "/") or p == lib for p in rooms[n]["paths"])}
                     for lib in LIBRARIES}
    faults = []
    for lib in LIBRARIES:
        for folder, _, files in os.walk(os.path.join(root, lib)):
            rel_folder = os.path.relpath(folder, root)
            parts = rel_folder.split(os.sep)
            in_tests = "tests" in parts
            if in_tests and parts[1:2] != ["tests"]:
                continue
            for f in sorted(files):
                if not f.endswith((".hpp", ".cpp")):
                    continue
                rel = os.path.join(rel_folder, f).replace(os.sep, "/")
                if in_tests:
                    mine = set(library_rooms[lib])
                    may = set(mine)
                    for n in mine:
                        may |= allowed[n]
                    who = f"the tests of {lib}/"
                else:
                    mine = room_of(table, rel)
                    if mine is None:
                        faults.append(f"{rel}: on no room of the map (add it to a room of docs/ARCHITECTURE.md)")
                        continue
                    may = allowed[mine] | {mine}
                    who = f"room {mine}"
                for n, line in enumerate(open(os.path.join(root, rel), encoding="utf-8", errors="replace"), 1):
                    m = INCLUDE.match(line)
                    if not m or m.group(1).split("/")[0] not in LIBRARIES:
                        continue
                    target = m.group(1)
                    target_lib = target.split("/")[0]
                    if "/tests/" in target:
                        # Test support: a library's tests may use their own and those of the
                        # libraries below; nothing else may include a test file.
                        if in_tests and (target_lib == lib or library_rooms[target_lib] & may):
                            continue
                        faults.append(f"{rel}:{n}: includes {target}, test support, which {who} may not use")
                        continue
                    theirs = room_of(table, target)
                    if theirs is None:
                        faults.append(f"{rel}:{n}: includes {target}, which is on no room of the map")
                    elif theirs not in may:
                        faults.append(f"{rel}:{n}: includes {target} (room {theirs}), which {who} may not use")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) break the map of docs/ARCHITECTURE.md")
        return 1
    print("every include follows the map")
    return 0


if __name__ == "__main__":
    sys.exit(main())
