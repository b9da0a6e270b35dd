#!/usr/bin/python3
"""The layer check catches what it is there to catch: an include of a higher
folder, a call into a higher library that no include shows (a
declaration written by hand), and a call frame opened anywhere but at the
exports, a body defined above its class's folder. Runs tools/check-layers on
a small tree made here, with two static libraries built by g++ and ar."""
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tally import Tally  # noqa: E402

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check-layers")
ORDER = "low,odbc,high"

TALLY = Tally()
check = TALLY.check


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def build_libs(root, build):
    for folder in ("low", "high"):
        objs = []
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if name.endswith(".cpp"):
                obj = os.path.join(build, folder + "_" + name + ".o")
                subprocess.run(["g++", "-c", "-I", root, os.path.join(root, folder, name), "-o", obj], check=True)
                objs.append(obj)
        lib_dir = os.path.join(build, folder)
        os.makedirs(lib_dir, exist_ok=True)
        subprocess.run(["ar", "rcs", os.path.join(lib_dir, "lib%s.a" % folder)] + objs, check=True)


def run(root, build=None, extra=()):
    cmd = [sys.executable, TOOL, "--order", ORDER, "--root", root] + list(extra)
    if build:
        cmd += ["--build", build]
    return subprocess.run(cmd, capture_output=True, text=True)


BASE = {
    "low/low.h": "int lowValue();\n",
    "low/low.cpp": '#include "low/low.h"\nint lowValue() { return 1; }\n',
    "high/high.h": "int highValue();\n",
    "high/high.cpp": '#include "high/high.h"\n#include "low/low.h"\nint highValue() { return lowValue() + 1; }\n',
}

CASES = [
    # name, extra files, build libraries, expected exit, text expected in the output
    ("downward only", {}, True, 0, "layers hold"),
    ("upward include", {"low/up.cpp": '#include "high/high.h"\nint up() { return 0; }\n'}, False, 1,
     "upward include low -> high"),
    ("upward call without include", {"low/hidden.cpp": "int highValue();\nint hidden() { return highValue(); }\n"},
     True, 1, "upward call low -> high"),
    ("member without a frame",
     {"low/stmt.cpp": "struct S { int fetch(); };\nint S::fetch() { return 0; }\n"}, False, 0, "layers hold"),
    ("member opening its own frame",
     {"low/stmt.cpp": "struct S { int fetch(); int runFunction(int a); };\n"
                      "int S::fetch()\n{\n    return runFunction(1);\n}\n"}, False, 1,
     "low/stmt.cpp:4: runFunction opens a call frame"),
    ("member opening the frame template",
     {"low/stmt.cpp": "template <class H> int baseRunApi(H& h, int a);\nstruct S { int fetch(); };\n"
                      "int S::fetch()\n{\n    return baseRunApi(*this, 1);\n}\n"}, False, 1,
     "low/stmt.cpp:5: baseRunApi opens a call frame"),
    ("frame halves defined, the list's halves called",
     {"low/stmt.cpp": "struct L { int enterApi(int a); };\nstruct S { L diagnostics; int enterApi(int a); };\n"
                      "int S::enterApi(int a)\n{\n    return diagnostics.enterApi(a);\n}\n"}, False, 0,
     "layers hold"),
    ("frame entry declared as a status",
     {"low/stmt.cpp": "class KaStatus {};\nstruct S { KaStatus enterApi(int a); };\n"
                      "KaStatus S::enterApi(int a)\n{\n    return KaStatus();\n}\n"}, False, 0,
     "layers hold"),
    ("a call on another handle beyond those known",
     {"odbc/pool/basepool.cpp": "template <class H> int baseRunApi(H& h, int a);\nstruct S {};\nint f(S* s)\n{\n"
                           + "    baseRunApi(*s, 1);\n" * 4 + "    return 0;\n}\n"}, False, 1,
     "odbc/pool/basepool.cpp: 4 calls on another handle where 3 are known"),
    ("the exports open the frame",
     {"odbc/api/odbcapi.cpp": "template <class H> int baseRunApi(H& h, int a);\nstruct S {};\n"
                          "int exported(S* s)\n{\n    return baseRunApi(*s, 1);\n}\n"}, False, 0,
     "layers hold"),
]

for name, extra, with_libs, want_rc, want_text in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "src")
        build = os.path.join(tmp, "build")
        os.makedirs(build)
        make_tree(root, dict(BASE, **extra))
        if with_libs:
            build_libs(root, build)
        result = run(root, build if with_libs else None)
        check(name + ": exit", result.returncode == want_rc, "got %d: %s" % (result.returncode, result.stdout))
        check(name + ": says why", want_text in result.stdout, result.stdout)

# A folder split by concern: its sub-folders, bottom first.
SUBS = ["--subfolders", "odbc=core,api"]
SUB_BASE = {
    "odbc/core/err.h": "int errValue();\n",
    "odbc/api/api.cpp": '#include "odbc/core/err.h"\n#include "low/low.h"\nint api() { return errValue(); }\n',
}
# A class of the lowest sub-folder, and the bodies of two of its members.
PART = {"odbc/core/part.h": "class Part {\npublic:\n    int value();\n    struct Inner {\n        int go() const noexcept;\n    };\n};\n"}
PART_BODY = "\nint Part::value()\n{\n    return 1;\n}\n"
SUB_CASES = [
    # name, extra files, expected exit, text expected in the output
    ("sub-folders downward only", {}, 0, "sub-folders hold: odbc/ core < api"),
    ("sub-folder including one above it", {"odbc/core/up.cpp": '#include "odbc/api/api.h"\nint up() { return 0; }\n'}, 1,
     "upward include odbc/core -> odbc/api: odbc/core/up.cpp includes odbc/api/api.h"),
    ("file left beside the sub-folders", {"odbc/loose.cpp": "int loose() { return 0; }\n"}, 1,
     "odbc/loose.cpp stands in no sub-folder of odbc/ (core, api)"),
    ("file in a sub-folder not in the order", {"odbc/extra/x.cpp": "int x() { return 0; }\n"}, 1,
     "odbc/extra/x.cpp stands in no sub-folder of odbc/"),
    ("include by the folder's old flat path", {"odbc/api/old.cpp": '#include "odbc/err.h"\nint old() { return 0; }\n'}, 1,
     "odbc/api/old.cpp includes odbc/err.h, which stands in no sub-folder of odbc/"),
    ("body beside its class", dict(PART, **{"odbc/core/part.cpp": '#include "odbc/core/part.h"\n' + PART_BODY}), 0,
     "sub-folders hold"),
    ("body above its class", dict(PART, **{"odbc/api/parts.cpp": '#include "odbc/core/part.h"\n' + PART_BODY}), 1,
     "body above its class odbc/api -> odbc/core: odbc/api/parts.cpp:3 defines a member of Part (odbc/core/part.h)"),
    ("nested class's body above it, after a namespace",
     dict(PART, **{"odbc/api/inner.cpp": '#include "odbc/core/part.h"\nnamespace {\nint helper() { return 0; }\n}  // namespace\n'
                                         "int Part::Inner::go() const noexcept\n{\n    return helper();\n}\n"}), 1,
     "odbc/api/inner.cpp:5 defines a member of Inner"),
    ("call operator's body above its class",
     dict(PART, **{"odbc/api/op.cpp": '#include "odbc/core/part.h"\n'
                                      "void Part::Inner::operator()(int* p) const noexcept\n{\n    *p = 0;\n}\n"}), 1,
     "odbc/api/op.cpp:2 defines a member of Inner"),
    ("qualified names that define nothing",
     dict(PART, **{"odbc/api/calls.cpp": '#include "odbc/core/part.h"\n// int Part::value() { return 0; }\n'
                                         'const char* text = "int Part::value() {";\n'
                                         "int call(Part& p)\n{\n    return p.Part::value();\n}\n"}), 0,
     "sub-folders hold"),
    ("header and body apart", {"odbc/core/face.h": "int faceValue();\n",
                               "odbc/api/face.cpp": '#include "odbc/core/face.h"\nint faceValue() { return 0; }\n'}, 1,
     "header and body apart: odbc/api/face.cpp, odbc/core/face.h"),
]

for name, extra, want_rc, want_text in SUB_CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "src")
        make_tree(root, dict(BASE, **SUB_BASE, **extra))
        result = run(root, extra=SUBS)
        check(name + ": exit", result.returncode == want_rc, "got %d: %s" % (result.returncode, result.stdout))
        check(name + ": says why", want_text in result.stdout, result.stdout)

# A body named in the tool's table of bodies above their class: let pass
# while the file defines that many, refused once the count or the file
# changes, so the table stays true. The table is the tool's own, set here on
# the tool loaded as a module.
TOOL_MODULE = importlib.util.module_from_spec(
    importlib.util.spec_from_loader("check_layers", importlib.machinery.SourceFileLoader("check_layers", TOOL)))
TOOL_MODULE.__loader__.exec_module(TOOL_MODULE)
ABOVE = dict(PART, **{"odbc/api/parts.cpp": '#include "odbc/core/part.h"\n' + PART_BODY})
ABOVE_CASES = [
    # name, files beside SUB_BASE, the table's count for odbc/api/parts.cpp, text expected (None: nothing found)
    ("listed body above its class", ABOVE, 1, None),
    ("listed body counted wrong", ABOVE, 2, "odbc/api/parts.cpp: 1 bodies of Part above their class where BODIES_ABOVE names 2"),
    ("listed body moved home", dict(PART, **{"odbc/api/parts.cpp": '#include "odbc/core/part.h"\nint other() { return 0; }\n',
                                            "odbc/core/part.cpp": '#include "odbc/core/part.h"\n' + PART_BODY}), 1,
     "odbc/api/parts.cpp no longer defines members of Part above their class: drop it from BODIES_ABOVE"),
]
for name, extra, count, want_text in ABOVE_CASES:
    with tempfile.TemporaryDirectory() as tmp:
        make_tree(tmp, dict(BASE, **SUB_BASE, **extra))
        TOOL_MODULE.BODIES_ABOVE = {("odbc/api/parts.cpp", "Part"): (count, "a test's reason")}
        found = TOOL_MODULE.body_violations(tmp, ORDER.split(","), {"odbc": ("core", "api")})
        if want_text is None:
            check(name + ": passes", found == [], "\n".join(found))
        else:
            check(name + ": says why", want_text in found, "\n".join(found))

sys.exit(TALLY.finish())
