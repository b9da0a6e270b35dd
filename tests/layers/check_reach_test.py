#!/usr/bin/python3
"""The reach check catches what it is there to catch: a source the link
leaves out that the document does not list, and a listed source that the
link takes after all. Runs tools/check-reach on a small tree made here: two
static libraries built by g++ and ar and a shared library linked from them
by a link.txt as CMake's Makefile generators write it."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tally import Tally  # noqa: E402

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check-reach")

TALLY = Tally()
check = TALLY.check


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


SOURCES = {
    "low/used.cpp": "int lowUsed() { return 1; }\n",
    "low/spare.cpp": "int lowSpare() { return 2; }\n",
    "high/entry.cpp": "int lowUsed();\nint entry() { return lowUsed(); }\n",
    "high/idle.cpp": "int idle() { return 3; }\n",
}


def make_tree(root, build):
    for path, text in SOURCES.items():
        write(os.path.join(root, path), text)
    for folder in ("low", "high"):
        objs = []
        for name in sorted(os.listdir(os.path.join(root, folder))):
            obj = os.path.join(build, folder, name + ".o")
            os.makedirs(os.path.dirname(obj), exist_ok=True)
            subprocess.run(["g++", "-fPIC", "-c", os.path.join(root, folder, name), "-o", obj], check=True)
            objs.append(obj)
        subprocess.run(["ar", "rcs", os.path.join(build, folder, "lib%s.a" % folder)] + objs, check=True)
    # The driver: high's library whole (as the framework's is), low's as
    # needed; the command runs in the target's directory.
    write(os.path.join(build, "driver", "CMakeFiles", "drv.dir", "link.txt"),
          "g++ -shared -o ../lib/drv.so -Wl,--whole-archive ../high/libhigh.a -Wl,--no-whole-archive "
          "../low/liblow.a\n")
    os.makedirs(os.path.join(build, "lib"), exist_ok=True)


def run(root, build, listed):
    doc = os.path.join(root, "docs", "architecture.md")
    bullets = "".join("- %s: why it is kept.\n" % p for p in listed)
    write(doc, "# Doc\n\n### Left out by the linker\n\nIntro.\n\n%s\n## Next\n\n- low/used.cpp: not this list.\n" %
          bullets)
    return subprocess.run([sys.executable, TOOL, "--root", root, "--build", build, "--target", "drv"],
                          capture_output=True, text=True)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "src")
        build = os.path.join(tmp, "build")
        make_tree(root, build)

        out = run(root, build, ["low/spare.cpp"])
        check("the list that matches the link passes", out.returncode == 0, out.stdout + out.stderr)

        out = run(root, build, [])
        check("an empty list is refused", out.returncode != 0, out.stdout + out.stderr)

        out = run(root, build, ["high/entry.cpp"])
        check("a left-out source not listed fails", out.returncode == 1, out.stdout + out.stderr)
        check("it is named", "not listed: low/spare.cpp" in out.stdout, out.stdout)
        check("a linked source listed is named", "listed but linked: high/entry.cpp" in out.stdout, out.stdout)

        # A source taken whole with its library is linked, whatever calls it.
        out = run(root, build, ["low/spare.cpp", "high/idle.cpp"])
        check("a member of a whole library is linked", "listed but linked: high/idle.cpp" in out.stdout,
              out.stdout)

        # The check links again: the build tree's own library is untouched.
        check("the tree's library is not written", not os.path.exists(os.path.join(build, "lib", "drv.so")))

    return TALLY.finish()


if __name__ == "__main__":
    sys.exit(main())
