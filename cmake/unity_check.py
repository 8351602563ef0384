#!/usr/bin/env python3
"""Fails when the sources of one unity batch meet through their file-local names.

A batch (cmake/Unity.cmake) is one translation unit that includes several
sources, so a name one source keeps to itself (in an anonymous namespace,
`static`, or a namespace-scope constant) is visible to every source after it
in the batch. The compiler reports a name defined twice; what it cannot see is:

  overload  two sources of the batch declare a function of the same name in the
            same namespace and one of them is file-local: a call in either file
            may pick the other file's function, and a batch boundary that moves
            changes which one;
  borrowed  a source uses a file-local name of an earlier source of its batch
            and declares no such name itself: it compiles only because of the
            batch (alone, or in another batch, it fails or finds another name).

Usage: unity_check.py STAMP BATCH.cpp...  Reads each batch's #include lines,
scans the sources it names (comments, strings and preprocessor lines left out)
and writes STAMP when no batch has a clash; otherwise prints each clash as
"file:line: error: ..." and exits 1. Names a project header also spells are
not taken as borrowed: a member or a declared function of that name is found
there, not in the other source.
"""
import bisect
import os
import re
import sys

KEYWORDS = set("""
alignas alignof and asm auto bool break case catch char char8_t char16_t char32_t class co_await co_return
co_yield concept const consteval constexpr constinit const_cast continue decltype default delete do double
dynamic_cast else enum explicit export extern false float for friend goto if inline int long mutable namespace
new noexcept not nullptr operator or private protected public register reinterpret_cast requires return short
signed sizeof static static_assert static_cast struct switch template this thread_local throw true try typedef
typeid typename union unsigned using virtual void volatile wchar_t while final override
""".split())

TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|&&|\d[\w.']*|\S")


# Comments, raw strings, strings, character literals and preprocessor lines (with their continuations).
LEXEMES = re.compile(r"""//[^\n]*|/\*.*?\*/|(?<![\w])(?:u8|u|U|L)?R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|"""
                     r"""(?<![\w'])'(?:\\.|[^'\\\n])*'|^[ \t]*#(?:\\\n|[^\n])*""", re.S | re.M)


def strip(text):
    """The text with comments, string and character literals and preprocessor
    lines blanked (newlines kept, so line numbers stay)."""
    def blank(m):
        s = m.group(0)
        return ('""' if s[0] in "\"'uULR" else " ") + "\n" * s.count("\n")
    return LEXEMES.sub(blank, text)


def tokens(text):
    """(token, line) pairs."""
    starts = [m.start() for m in re.finditer("\n", text)]
    return [(m.group(0), bisect.bisect_right(starts, m.start()) + 1) for m in TOKEN.finditer(text)]


def is_name(t):
    return t[0].isalpha() or t[0] == "_"


class Source:
    """What one source declares and uses: its file-local names, its functions
    at namespace scope, the names it declares anywhere, the names it uses."""

    def __init__(self, path):
        self.path = path
        with open(path, encoding="utf-8", errors="replace") as f:
            toks = tokens(strip(f.read()))
        self.local = {}      # (namespace, name) -> line: file-local names
        self.functions = {}  # (namespace, name) -> (line, file-local?)
        self.declared = set()
        self.uses = []       # (name, namespace, line)
        self._scan(toks)

    def _scan(self, toks):
        stack = []  # one entry per open brace: a namespace path (list) or None for any other block
        stmt = []   # tokens of the statement at namespace scope so far
        anon_depth = 0
        prev = ""
        pending_ns = None
        i = 0
        at_ns, ns = True, ""

        def where():
            return (all(s is not None for s in stack),
                    "::".join(p for s in stack if s is not None for p in s if p))
        while i < len(toks):
            t, line = toks[i]
            if t == "namespace" and (i == 0 or toks[i - 1][0] != "using"):
                j = i + 1
                parts = []
                while j < len(toks) and (toks[j][0] == "::" or toks[j][0] == "inline" or
                                         is_name(toks[j][0])):
                    if toks[j][0] not in ("::", "inline"):
                        parts.append(toks[j][0])
                    j += 1
                if j < len(toks) and toks[j][0] == "{":
                    pending_ns = parts if parts else [""]
                    i = j
                    continue
            if t == "{":
                if pending_ns is not None:
                    stack.append(pending_ns)
                    if pending_ns == [""]:
                        anon_depth += 1
                    pending_ns = None
                    stmt = []
                elif at_ns and stmt and stmt[0][0] == "extern" and len(stmt) <= 2:
                    stack.append([])  # extern "C" { ... }
                    stmt = []
                else:
                    if at_ns:
                        self._declaration(stmt, ns, anon_depth > 0, body=True)
                        stmt = []
                    stack.append(None)
                at_ns, ns = where()
            elif t == "}":
                if stack:
                    top = stack.pop()
                    if top == [""]:
                        anon_depth -= 1
                    at_ns, ns = where()
                    if top is None and at_ns:
                        stmt = []
            elif t == ";":
                if at_ns:
                    self._declaration(stmt, ns, anon_depth > 0, body=False)
                    stmt = []
            else:
                if at_ns:
                    stmt.append((t, line))
                if is_name(t) and t not in KEYWORDS:
                    if prev in (".", "->", "::", "~"):
                        pass
                    elif prev and (is_name(prev) and prev not in KEYWORDS - {
                            "auto", "int", "bool", "char", "double", "float", "long", "short", "unsigned",
                            "signed", "void", "const", "constexpr", "struct", "class", "enum", "union",
                            "typename", "using", "namespace", "static", "inline", "volatile", "mutable",
                            "thread_local", "constinit", "consteval", "wchar_t", "char8_t", "char16_t",
                            "char32_t", "explicit", "virtual", "friend", "extern", "register"} or
                            prev in (">", "*", "&", "&&")) and not (prev in ("*", "&", "&&") and
                                                               toks[i - 2][0] in ("(", ",", "=", "return")):
                        # A declarator: `Type name`, `auto& name`, `struct name`, `using name`.
                        self.declared.add(t)
                    elif prev in ("[", ",") and self._in_binding(toks, i):
                        self.declared.add(t)
                    elif prev == "," and i + 1 < len(toks) and toks[i + 1][0] in (";", "=", "{"):
                        # The next declarator of one declaration: `std::set<int> kept, running;`
                        self.declared.add(t)
                    else:
                        self.uses.append((t, ns, line))
            prev = t
            i += 1

    @staticmethod
    def _in_binding(toks, i):
        # `auto [a, b] = ...` / `auto& [a, b]`: walk back to the `[` and look before it.
        j = i - 1
        while j >= 0 and toks[j][0] != "[":
            if toks[j][0] not in (",",) and not is_name(toks[j][0]):
                return False
            j -= 1
        return j > 0 and toks[j - 1][0] in ("auto", "&", "&&")

    def _declaration(self, stmt, ns, in_anon, body):
        toks = [t for t, _ in stmt]
        if not toks:
            return
        # Leading template header(s) and attributes.
        k = 0
        while k < len(toks):
            if toks[k] == "template" and k + 1 < len(toks) and toks[k + 1] == "<":
                depth, k = 0, k + 1
                while k < len(toks):
                    depth += toks[k] == "<"
                    depth -= toks[k] == ">"
                    k += 1
                    if depth == 0:
                        break
            elif toks[k] == "[" and k + 1 < len(toks) and toks[k + 1] == "[":
                while k < len(toks) and not (toks[k] == "]" and k > 0 and toks[k - 1] == "]"):
                    k += 1
                k += 1
            else:
                break
        toks, lines = toks[k:], [ln for _, ln in stmt[k:]]
        if not toks or toks[0] in ("using", "typedef", "static_assert", "friend", "extern") and \
                not (toks[0] == "using" and len(toks) > 2 and toks[2] == "="):
            if toks and toks[0] == "using" and len(toks) > 1 and toks[1] != "namespace":
                self.declared.add(toks[-1])
            return
        static = "static" in toks[:3]
        const = any(t in ("const", "constexpr") for t in toks[:3])
        if toks[0] == "using":  # using Name = ...;
            self._add(ns, toks[1], lines[1], in_anon, kind="alias")
            return
        if toks[0] in ("struct", "class", "enum", "union"):
            j = 1
            while j < len(toks) and toks[j] in ("class", "struct", "final") or \
                    (j < len(toks) and toks[j] == "[" ):
                j += 1
            if j < len(toks) and is_name(toks[j]) and (j + 1 == len(toks) or toks[j + 1] != "::"):
                if body or len(toks) == j + 1:
                    self._add(ns, toks[j], lines[j], in_anon, kind="type")
            return
        if toks[0] == "namespace":  # namespace alias
            if len(toks) > 2 and toks[2] == "=":
                self._add(ns, toks[1], lines[1], in_anon, kind="alias")
            return
        # A function: the identifier before the first `(` at depth 0, unqualified, with no `=` before it.
        depth = 0
        for j, t in enumerate(toks):
            if t == "<":
                depth += 1
            elif t == ">" and depth:
                depth -= 1
            elif t == "=" and depth == 0:
                # A variable: the identifier before the `=`.
                name_at = j - 1
                while name_at > 0 and toks[name_at] in ("]",) or (name_at > 0 and toks[name_at - 1] == "["):
                    name_at -= 1
                if name_at >= 0 and is_name(toks[name_at]) and \
                        (name_at == 0 or toks[name_at - 1] != "::"):
                    self._add(ns, toks[name_at], lines[name_at], in_anon or static or const, kind="variable")
                return
            elif t == "(" and depth == 0:
                if j == 0 or not is_name(toks[j - 1]) or toks[j - 1] in KEYWORDS:
                    return
                if j >= 2 and toks[j - 2] in ("::", "operator", "~"):
                    return
                name = toks[j - 1]
                if name.isupper() or j == 1:  # a macro: TEST(...), INSTANTIATE_...(...)
                    return
                self._add(ns, name, lines[j - 1], in_anon or static, kind="function")
                return
        # A variable without initializer, or with a brace initializer.
        for j in range(len(toks) - 1, -1, -1):
            if is_name(toks[j]) and toks[j] not in KEYWORDS:
                if j > 0 and toks[j - 1] != "::":
                    self._add(ns, toks[j], lines[j], in_anon or static or const, kind="variable")
                return

    def _add(self, ns, name, line, file_local, kind):
        if name in KEYWORDS:
            return
        self.declared.add(name)
        if kind == "function":
            old = self.functions.get((ns, name))
            self.functions[(ns, name)] = (line, file_local or (old and old[1]))
        if file_local:
            self.local.setdefault((ns, name), line)


def visible(from_ns, use_ns):
    """Whether a name declared in namespace from_ns is found by unqualified lookup in use_ns."""
    return from_ns == "" or use_ns == from_ns or use_ns.startswith(from_ns + "::")


class HeaderNames:
    """The words of the project's headers, read the first time one is asked for."""

    def __init__(self, root):
        self.root = root
        self.names = None

    def __contains__(self, name):
        if self.names is None:
            self.names = set()
            for top in ("libs", "app"):
                for d, _, files in os.walk(os.path.join(self.root, top)):
                    for f in files:
                        if f.endswith((".hpp", ".h")):
                            with open(os.path.join(d, f), encoding="utf-8", errors="replace") as h:
                                self.names.update(re.findall(r"[A-Za-z_]\w*", h.read()))
        return name in self.names


def check_batch(batch, sources, in_headers):
    problems = []
    names = [os.path.normpath(os.path.join(os.path.dirname(batch), inc)) for inc in
             re.findall(r'^#include "([^"]+)"', open(batch, encoding="utf-8").read(), re.M)]
    scanned = []
    for path in names:
        if path not in sources:
            sources[path] = Source(path)
        scanned.append(sources[path])
    for a_index, a in enumerate(scanned):
        for (ns, name), (line, a_local) in a.functions.items():
            for b in scanned[a_index + 1:]:
                other = b.functions.get((ns, name))
                if other and (a_local or other[1]):
                    problems.append(f"{b.path}:{other[0]}: error: function '{name}' overloads the one at "
                                    f"{a.path}:{line} in their unity batch {os.path.basename(batch)} "
                                    f"(one of them is file-local): rename one")
        later_names = {}
        for (ns, name), line in a.local.items():
            later_names.setdefault(name, []).append((ns, line))
        for b in scanned[a_index + 1:]:
            seen = set()
            for name, use_ns, line in b.uses:
                if name in seen or name not in later_names or name in b.declared:
                    continue
                if not any(visible(ns, use_ns) for ns, _ in later_names[name]) or name in in_headers:
                    continue
                for ns, a_line in later_names[name]:
                    if visible(ns, use_ns):
                        seen.add(name)
                        problems.append(f"{b.path}:{line}: error: '{name}' is file-local in {a.path}:{a_line}, "
                                        f"which comes before it in the unity batch {os.path.basename(batch)}; "
                                        f"this file does not declare it: declare it here or share it in a header")
                        break
    return problems


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    stamp, batches = argv[1], argv[2:]
    # The project's folders; its own test points this at its fixture.
    root = os.environ.get("VD_UNITY_CHECK_ROOT") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    in_headers = HeaderNames(root)
    sources = {}
    problems = []
    for batch in batches:
        problems += check_batch(batch, sources, in_headers)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    # Written once: a later check that passes leaves it as it is, so the batch
    # is not compiled again for it.
    if not os.path.exists(stamp):
        with open(stamp, "w", encoding="utf-8") as f:
            f.write("")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
