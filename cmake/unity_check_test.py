#!/usr/bin/env python3
"""Cases of cmake/unity_check.py: batches of small sources, and what it must say of them."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unity_check.py")

A = """#include <string>
namespace vd {
namespace {
int scale(long v) { return static_cast<int>(v * 2); }
constexpr int kLimit = 4;
struct ScaleRow { int count = 0; };
}  // namespace
int a_public(long v) { return scale(v) + kLimit; }
}  // namespace vd
"""

# (name, sources after A in the batch, what the errors must name; none: it passes)
CASES = [
    ("an overload of a file-local function", {
        "b.cpp": "namespace vd {\nnamespace {\nint scale(double v) { return int(v); }\n}\nint b() { return scale(1); }\n}\n",
    }, ["b.cpp:3: error: function 'scale' overloads the one at", "a.cpp:4"]),
    ("a public function of the name of another file's file-local one", {
        "b.cpp": "namespace vd {\nint scale(int v) { return v; }\n}\n",
    }, ["b.cpp:2: error: function 'scale' overloads"]),
    ("a file-local constant of another file used undeclared", {
        "b.cpp": "namespace vd {\nint b() {\n  return kLimit;\n}\n}\n",
    }, ["b.cpp:3: error: 'kLimit' is file-local in", "a.cpp:5"]),
    ("a file-local type of another file used undeclared, from a nested namespace", {
        "b.cpp": "namespace vd::net {\nint b() { ScaleRow r; return r.count; }\n}\n",
    }, ["b.cpp:2: error: 'ScaleRow' is file-local in"]),
    ("the same names declared again as locals, parameters, bindings and members", {
        "b.cpp": """namespace vd {
namespace {
struct Pair { int first, second; };
Pair pair() { return {1, 2}; }
struct Holder { int kLimit = 1; };
}  // namespace
int b(int ScaleRow) {
  int kLimit = 3;
  auto [scale, y] = pair();
  std::set<int> kept, other;
  return kLimit + scale + y + ScaleRow + Holder{}.kLimit;
}
}  // namespace vd
""",
    }, []),
    ("a function of the same name in another namespace", {
        "b.cpp": "namespace other {\nnamespace {\nint scale(double v) { return int(v); }\n}\n}\n",
    }, []),
    ("names of another namespace's file-local code are not found there", {
        "b.cpp": "namespace other {\nint b() { return kLimit; }\n}\n",
    }, []),
    ("names in comments, strings and preprocessor lines", {
        "b.cpp": "// scale(kLimit)\n#define TWICE(x) scale(x)\nnamespace vd {\nconst char* b() { return \"kLimit scale(1)\"; }\n"
                 "const char* c() { return R\"x(ScaleRow kLimit)x\"; }\n}\n",
    }, []),
    ("a member function of the same name", {
        "b.cpp": "namespace vd {\nstruct Box { int scale(int v) const { return v; } };\n}\n",
    }, []),
]


def run(sources):
    with tempfile.TemporaryDirectory() as d:
        os.mkdir(os.path.join(d, "unity"))
        for name, text in sources.items():
            with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                f.write(text)
        batch = os.path.join(d, "unity", "t_1.cpp")
        with open(batch, "w", encoding="utf-8") as f:
            f.write("".join(f'#include "../{name}"\n' for name in sources))
        stamp = os.path.join(d, "t_1.checked")
        done = subprocess.run([sys.executable, CHECK, stamp, batch], capture_output=True, text=True,
                              env={**os.environ, "VD_UNITY_CHECK_ROOT": d})
        return done.returncode, done.stderr, os.path.exists(stamp)


class UnityCheck(unittest.TestCase):
    def test_cases(self):
        for name, later, expected in CASES:
            with self.subTest(name):
                rc, err, stamped = run({"a.cpp": A, **later})
                if expected:
                    self.assertEqual(rc, 1, err)
                    self.assertFalse(stamped)
                    for text in expected:
                        self.assertIn(text, err)
                else:
                    self.assertEqual((rc, err), (0, ""))
                    self.assertTrue(stamped)

    def test_order_in_the_batch(self):
        # A source sees only the names of the sources before it.
        rc, err, _ = run({"b.cpp": "namespace vd {\nint b() { return kLimit; }\n}\n", "a.cpp": A})
        self.assertEqual((rc, err), (0, ""))


if __name__ == "__main__":
    unittest.main()
