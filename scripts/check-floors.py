#!/usr/bin/env python3
"""Checks the one-way floors of the source tree.

The library lives in src/<floor>/, floors ordered bottom to top:
    base -> crypto -> packet -> key -> keystore -> message -> ffi
A file may include headers of its own floor and of the floors below it, always written as
"floor/name.h". A header whose name ends in -private.h belongs to its floor alone. No two
modules (a header and the sources that implement it: name.h, name.cpp, name-part.cpp) may
include each other, directly or round a longer circle.
Programs over the library (tools/, examples/, fuzz/) include only the public header.

Usage: check-floors.py [--root DIR] [--quiet]
Exits 0 when the tree keeps every rule, 1 with one line per broken rule otherwise.
"""
import argparse
import os
import re
import sys

FLOORS = ["base", "crypto", "packet", "key", "keystore", "message", "ffi"]
PROGRAM_DIRS = ["tools", "examples", "fuzz"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(top):
    for dirpath, _, names in os.walk(top):
        for name in sorted(names):
            if name.endswith((".h", ".hpp", ".c", ".cc", ".cpp")):
                yield os.path.join(dirpath, name)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for lineno, line in enumerate(text.splitlines(), 1):
        m = INCLUDE.match(line)
        if m:
            yield lineno, m.group(1)


def module_of(rel, known):
    """The module a file belongs to: its header and the sources that implement it. 'x.cpp' and
    'x.h' are module 'x'; a source 'x-part.cpp' without a header of its own implements 'x.h'
    (the longest such prefix), as 'key/pgp-key-secret.cpp' does 'key/pgp-key.h'; 'x-private.h' holds
    the internals module 'x' shares between its sources."""
    stem = re.sub(r"\.(h|hpp|c|cc|cpp)$", "", rel)
    if rel.endswith("-private.h"):
        return stem[: -len("-private")]  # the module's own internals
    if rel.endswith(".h") or stem + ".h" in known:
        return stem
    parts = stem.split("-")
    for n in range(len(parts) - 1, 0, -1):
        prefix = "-".join(parts[:n])
        if prefix + ".h" in known:
            return prefix
    return stem


def strongly_connected(graph):
    """Tarjan's algorithm, iterative; yields the components with more than one member."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    comp.append(member)
                    if member == node:
                        break
                if len(comp) > 1:
                    out.append(sorted(comp))
    return out


def check(root):
    src = os.path.join(root, "src")
    problems = []
    known = {os.path.relpath(p, src) for p in sources(src)}
    graph = {}
    for path in sources(src):
        rel = os.path.relpath(path, src)
        floor = rel.split(os.sep)[0]
        if floor not in FLOORS or os.sep not in rel:
            problems.append("src/%s: not inside a floor folder (%s)" % (rel, ", ".join(FLOORS)))
            continue
        level = FLOORS.index(floor)
        mod = module_of(rel, known)
        graph.setdefault(mod, set())
        for lineno, inc in includes(path):
            here = os.path.normpath(os.path.join(os.path.dirname(rel), inc))
            if inc in known:
                target = inc
            elif here in known:
                problems.append("src/%s:%d: \"%s\" must be written as \"%s\"" % (rel, lineno, inc, here))
                target = here
            else:
                continue  # public, generated or system header
            tfloor = target.split(os.sep)[0]
            if FLOORS.index(tfloor) > level:
                problems.append("src/%s:%d: includes \"%s\" from the floor above (%s over %s)"
                                % (rel, lineno, inc, tfloor, floor))
            elif tfloor != floor and target.endswith("-private.h"):
                problems.append("src/%s:%d: includes \"%s\", private to the %s floor"
                                % (rel, lineno, inc, tfloor))
            tmod = module_of(target, known)
            if tmod != mod:
                graph[mod].add(tmod)
    for comp in strongly_connected(graph):
        problems.append("include cycle between modules: %s" % " <-> ".join(comp))
    for top in PROGRAM_DIRS:
        for path in sources(os.path.join(root, top)):
            for lineno, inc in includes(path):
                if inc in known or inc.split("/")[0] in FLOORS and inc.endswith(".h") and \
                        os.path.exists(os.path.join(src, inc)):
                    problems.append("%s:%d: a program over the library includes the internal \"%s\""
                                    % (os.path.relpath(path, root), lineno, inc))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()
    problems = check(os.path.abspath(args.root))
    for p in problems:
        print(p)
    if problems:
        print("floor check: %d problem(s)" % len(problems))
        return 1
    if not args.quiet:
        print("floor check: every include points down or within its floor, and no module cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
