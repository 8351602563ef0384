#!/usr/bin/env python3
"""The include graph of app/src, libs and bench at module level.

A module is a folder with its own CMakeLists.txt and sources under app/src (app/src/project/wave_settings is one of its own,
app/src/local_data only groups six), a library under libs/, or bench/. The script reads every C++ file's includes, resolves them the way the build does, and
prints:
  - module cycles (strongly connected groups of modules), product code and tests counted apart;
  - folder cycles: the same over the folders under app/src, a folder's modules counted as one (a module held in
    the folder of one it sits below must not close a circle that no module edge shows);
  - includes of another module that the including module's CMake targets do not link (directly, or not at all);
  - relative includes ("../") that leave the including module, reach into a library's src/ from outside it or
    into another folder's tests (helpers two folders' tests share sit in the module's tests/ folder), and include
    folders a target takes from another module;
  - another module's test files included without a fixture library of that module (an interface target whose
    include folder holds them, or that the including tests link).
Run from the top of the tree: python3 scripts/include_graph.py [--edges]. The exit status is 1 when any of the
lists is not empty.
"""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
SRC_EXT = (".cpp", ".hpp", ".h", ".cc", ".inc", ".ipp")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def rel(p):
    return os.path.relpath(p, ROOT)


def module_dirs():
    dirs = []
    for base in ("app/src",):
        for dirpath, _, files in os.walk(os.path.join(ROOT, base)):
            # A folder that only groups modules (app/src/local_data) holds no sources of its own.
            if "CMakeLists.txt" in files and "/tests" not in dirpath and re.search(
                    r"\b(vd_app_module|add_library|vd_add_test)\s*\(",
                    open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8").read()):
                dirs.append(rel(dirpath))
    for name in sorted(os.listdir(os.path.join(ROOT, "libs"))):
        if os.path.isdir(os.path.join(ROOT, "libs", name)):
            dirs.append("libs/" + name)
    dirs.append("bench")
    # The deepest folder wins, so app/src/project/wave_settings is not part of app/src/project.
    return sorted(dirs, key=lambda d: -len(d))


MODULES = module_dirs()


def module_of(path):
    r = rel(path) if os.path.isabs(path) else path
    for m in MODULES:
        if r == m or r.startswith(m + "/"):
            return m
    if r.startswith("app/src/"):
        return "app/src"  # main.cpp
    return None


def folder_of(mod):
    """The folder right under app/src that holds the module (app/src/local_data for app/src/local_data/catalog)."""
    parts = mod.split("/")
    return "/".join(parts[:3]) if mod.startswith("app/src/") else mod


def folder_graph(graph):
    out = defaultdict(set)
    for m, tos in graph.items():
        for to in tos:
            if folder_of(to) != folder_of(m):
                out[folder_of(m)].add(folder_of(to))
    return out


def test_owner(path, mod):
    """The module whose CMakeLists builds the tests in mod's tests/ folder: mod itself, or the module around it when
    mod declares no test of its own (app/src/project builds app/src/project/wave_settings/tests)."""
    if mod is None or not os.path.isfile(os.path.join(ROOT, mod, "CMakeLists.txt")):
        return mod
    if "vd_add_test" in open(os.path.join(ROOT, mod, "CMakeLists.txt"), encoding="utf-8").read():
        return mod
    parent = module_of(os.path.dirname(mod) + "/x")
    return parent or mod


def is_test_file(path):
    r = rel(path)
    return "/tests/" in r or r.startswith("bench/")


# ---- CMake: targets, their folder, their links and extra include folders ----
CALL_RE = re.compile(r"\b(vd_app_module|vd_add_test|vd_add_bench|add_library|add_executable|target_link_libraries|"
                     r"target_include_directories)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)", re.S)


def cmake_targets():
    targets = {}  # name -> dict(module, test, links:set, incdirs:list)
    for dirpath, _, files in os.walk(ROOT):
        if "/build" in dirpath or "node_modules" in dirpath or "/.git" in dirpath or "/frontend" in dirpath:
            continue
        cmake_files = [f for f in files if f == "CMakeLists.txt" or (rel(dirpath) == "bench" and f.endswith(".cmake"))]
        if not cmake_files:
            continue
        mod = module_of(os.path.join(dirpath, "x"))
        if rel(dirpath) == "app":
            mod = "app/src"  # the executable (app/src/main.cpp) is declared in app/CMakeLists.txt
        if mod is None:
            continue
        text = "\n".join(open(os.path.join(dirpath, f), encoding="utf-8").read() for f in sorted(cmake_files))
        text = re.sub(r"#[^\n]*", "", text)
        # Plain variables (set and list(APPEND)) that name targets, expanded where they are used.
        variables = defaultdict(list)
        for name, values in re.findall(r"\bset\(\s*(\w+)\s+([^()]*)\)", text):
            variables[name] = values.split()
        for name, values in re.findall(r"\blist\(\s*APPEND\s+(\w+)\s+([^()]*)\)", text):
            variables[name] += values.split()
        for _ in range(3):
            text = re.sub(r"\$\{(\w+)\}", lambda m: " ".join(variables[m.group(1)]) if m.group(1) in variables
                          else m.group(0), text)
        for kind, body in CALL_RE.findall(text):
            words = body.split()
            if not words:
                continue
            name = words[0]
            if kind in ("vd_app_module", "vd_add_test", "vd_add_bench", "add_library", "add_executable"):
                t = targets.setdefault(name, {"module": mod, "test": False, "links": set(), "incdirs": []})
                t["module"] = mod
                t["test"] = kind in ("vd_add_test", "vd_add_bench") or "EXCLUDE_FROM_ALL" in words and "test" in name
                t["interface"] = kind == "add_library" and "INTERFACE" in words
                if kind == "add_executable" and "harness" not in name and mod != "app/src":
                    t["test"] = True
                if "LIBS" in words:
                    i = words.index("LIBS") + 1
                    while i < len(words) and not re.fullmatch(r"[A-Z_]+", words[i]):
                        t["links"].add(words[i])
                        i += 1
            elif kind == "target_link_libraries":
                t = targets.setdefault(name, {"module": mod, "test": False, "links": set(), "incdirs": []})
                t["links"].update(w for w in words[1:] if not re.fullmatch(r"[A-Z_]+", w))
            elif kind == "target_include_directories":
                t = targets.setdefault(name, {"module": mod, "test": False, "links": set(), "incdirs": []})
                for w in words[1:]:
                    if re.fullmatch(r"[A-Z_]+", w):
                        continue
                    w = w.strip('"').replace("${PROJECT_SOURCE_DIR}", ROOT).replace(
                        "${CMAKE_CURRENT_SOURCE_DIR}", dirpath)
                    if not os.path.isabs(w):
                        w = os.path.join(dirpath, w)
                    t["incdirs"].append(os.path.normpath(w))
    return targets


TARGETS = cmake_targets()


def module_links(mod, tests):
    """Modules that mod's targets link: (direct, transitive)."""
    direct = set()
    if mod == "app/src":
        # The executable links every module library (vd_app_module lists them in a global property).
        direct.update(n for n, t in TARGETS.items() if n.startswith("vd_app_") and not t["test"])
    for t in TARGETS.values():
        if t["module"] == mod and (tests or not t["test"]):
            direct.update(l for l in t["links"] if l in TARGETS)
    seen, todo = set(), list(direct)
    while todo:
        l = todo.pop()
        if l in seen:
            continue
        seen.add(l)
        todo.extend(x for x in TARGETS[l]["links"] if x in TARGETS)
    return {TARGETS[l]["module"] for l in direct}, {TARGETS[l]["module"] for l in seen}


def include_roots():
    roots = [os.path.join(ROOT, "app/src")]
    for name in sorted(os.listdir(os.path.join(ROOT, "libs"))):
        roots.append(os.path.join(ROOT, "libs", name, "include"))
    extra = []
    for t in TARGETS.values():
        extra.extend(t["incdirs"])
    return roots, sorted(set(extra))


ROOTS, EXTRA_ROOTS = include_roots()


def via_fixture_target(path, mod):
    """Whether the file is reached through a fixture library of its own module: an interface target whose include
    folder holds it, or one that mod's test targets link."""
    owner = module_of(path)
    for t in TARGETS.values():
        for d in t["incdirs"]:
            if path.startswith(d + "/") and module_of(d) == owner:
                return True
    for t in TARGETS.values():
        if t["module"] != mod:
            continue
        for l in t["links"]:
            f = TARGETS.get(l)
            if f and f.get("interface") and f["module"] == owner:
                return True
    return False


def resolve(src, inc):
    here = os.path.dirname(src)
    cand = os.path.normpath(os.path.join(here, inc))
    if os.path.isfile(cand):
        return cand, inc.startswith("..")
    for r in ROOTS + EXTRA_ROOTS:
        cand = os.path.normpath(os.path.join(r, inc))
        if os.path.isfile(cand):
            return cand, False
    return None, False


def source_files():
    for base in ("app/src", "libs", "bench"):
        for dirpath, _, files in os.walk(os.path.join(ROOT, base)):
            for f in files:
                if f.endswith(SRC_EXT):
                    yield os.path.join(dirpath, f)


def sccs(graph):
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def main():
    show_edges = "--edges" in sys.argv
    edges = {False: defaultdict(lambda: defaultdict(list)), True: defaultdict(lambda: defaultdict(list))}
    relative = []
    fixtures = []  # another module's test files included without a fixture library
    for f in source_files():
        mod = module_of(f)
        test = is_test_file(f)
        if test:
            mod = test_owner(f, mod)
        text = open(f, encoding="utf-8", errors="replace").read()
        for inc in INCLUDE_RE.findall(text):
            path, dotted = resolve(f, inc)
            if path is None:
                continue
            to = module_of(path)
            if to is None or to == mod:
                continue
            edges[test][mod][to].append((rel(f), inc))
            if dotted:
                relative.append((rel(f), inc))
            elif "/tests/" in rel(path) and not via_fixture_target(path, mod):
                fixtures.append((rel(f), inc))
        for inc in INCLUDE_RE.findall(text):
            path, dotted = resolve(f, inc)
            # A library's src/ is its private side: a file outside it reaching in by a relative path.
            if path and dotted and module_of(path) == mod and "/src/" in rel(path) and "/src/" not in rel(f):
                relative.append((rel(f), inc))
            # Another folder's tests: one that is not the including file's own folder or one around it.
            elif path and dotted and "/tests/" in rel(path):
                tests_dir = rel(path)[:rel(path).rindex("/tests/") + len("/tests")]
                here = rel(os.path.dirname(f))
                if here != tests_dir and not here.startswith(tests_dir + "/"):
                    relative.append((rel(f), inc))
    for name, t in sorted(TARGETS.items()):
        for d in t["incdirs"]:
            to = module_of(d)
            if to and to != t["module"]:
                relative.append((f"{name} (include folder)", rel(d)))

    product = {m: set(v) for m, v in edges[False].items()}
    everything = defaultdict(set)
    for test in (False, True):
        for m, v in edges[test].items():
            everything[m].update(v)

    undeclared, indirect = [], []
    for test in (False, True):
        for m, tos in sorted(edges[test].items()):
            direct, trans = module_links(m, test)
            for to, sites in sorted(tos.items()):
                if to == "bench" or m == "bench":
                    continue  # benchmarks link what they time; bench/ is one folder of many programs
                if to not in trans:
                    undeclared.append((m, to, test, sites))
                elif to not in direct:
                    indirect.append((m, to, test, sites))

    cyc_p = sccs(product)
    cyc_a = sccs(everything)
    folders_p = sccs(folder_graph(product))
    folders_a = sccs(folder_graph(everything))
    n_edges = sum(len(v) for v in product.values())
    print(f"modules: {len(MODULES)}; product module edges: {n_edges}")
    print(f"module cycles, product code: {len(cyc_p)}")
    for c in cyc_p:
        print(f"  {len(c)} modules: {' '.join(c)}")
    print(f"module cycles, with tests: {len(cyc_a)}")
    for c in cyc_a:
        print(f"  {len(c)} modules: {' '.join(c)}")
    for label, found, graph in (("product code", folders_p, product), ("with tests", folders_a, everything)):
        print(f"folder cycles, {label}: {len(found)}")
        for c in found:
            print(f"  {len(c)} folders: {' '.join(c)}")
            # The module edges between the cycle's folders, so that the one to cut shows.
            for m in sorted(graph):
                for to in sorted(graph[m]):
                    if folder_of(m) != folder_of(to) and folder_of(m) in c and folder_of(to) in c:
                        print(f"    {m} -> {to}")
    print(f"includes of a module not linked at all: {len(undeclared)} module pairs")
    for m, to, test, sites in undeclared:
        print(f"  {m} -> {to}{' (tests)' if test else ''}: {sites[0][0]} includes {sites[0][1]}"
              + (f" (+{len(sites) - 1})" if len(sites) > 1 else ""))
    print(f"includes of a module linked only through another: {len(indirect)} module pairs")
    for m, to, test, sites in indirect:
        print(f"  {m} -> {to}{' (tests)' if test else ''}: {sites[0][0]} includes {sites[0][1]}"
              + (f" (+{len(sites) - 1})" if len(sites) > 1 else ""))
    print(f"relative includes into another tree or another folder's tests: {len(relative)}")
    for f, inc in relative:
        print(f"  {f}: {inc}")
    print(f"another module's test fixtures included without a fixture library: {len(fixtures)}")
    for f, inc in fixtures:
        print(f"  {f}: {inc}")
    if show_edges:
        print("product edges:")
        for m in sorted(product):
            for to in sorted(product[m]):
                print(f"  {m} -> {to} ({len(edges[False][m][to])})")
    return 1 if (cyc_p or cyc_a or folders_p or folders_a or undeclared or indirect or relative or fixtures) else 0


if __name__ == "__main__":
    sys.exit(main())
