"""The set-up of tools/demo and tools/install as on a new machine.

A new machine has only the packages that shared/refs/fresh-machine-packages.txt
(beside the repository) lists. Each script runs here behind a PATH that holds
only the commands of those packages, with stand-ins for apt-get and
dpkg-query: dpkg-query answers as the new machine would, and apt-get records
what it is asked for and reveals the commands of those packages and of what
they depend on (all installed on this machine already, by the test command).
A script that reaches for a command of any other package fails here as it
would on the new machine.

The scripts run in a copy of the source tree as a clone has it (no npm
packages, no generated code), so that every step of their set-up runs:
the package step, tools/hs2server/setup and the release tree's configure
step (--setup-only; the compile is the build's, not the machine's). The
demo then runs once more on the build's driver, to the end, behind the
same PATH.

Usage: fresh_machine_test.py <source root> <driver library> [ASan runtime]
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile

LIST_NAME = "fresh-machine-packages.txt"
COMMAND_DIRS = ("/usr/bin", "/usr/sbin", "/bin", "/sbin", "/usr/local/bin")
REAL_DPKG_QUERY = "/usr/bin/dpkg-query"


def find_fresh_list(src):
    """The list in shared/refs beside the repository or above it."""
    if os.environ.get("KA_FRESH_MACHINE_PACKAGES"):
        return os.environ["KA_FRESH_MACHINE_PACKAGES"]
    d = os.path.dirname(os.path.abspath(src))
    while True:
        p = os.path.join(d, "shared", "refs", LIST_NAME)
        if os.path.isfile(p):
            return p
        if d == "/":
            return None
        d = os.path.dirname(d)


def bare(name):
    return name.split(":", 1)[0]


def read_fresh(path):
    pkgs = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) >= 2 and parts[0] == "apt":
                pkgs.add(bare(parts[1]))
    return pkgs


def merged(path):
    """The /usr path of a file (this machine merges /bin into /usr/bin)."""
    for top in ("/bin/", "/sbin/", "/lib/", "/lib64/"):
        if path.startswith(top):
            return "/usr" + path
    return path


class Machine:
    """What dpkg on this machine knows: each installed package's files,
    its dependencies, and the virtual packages it provides."""

    def __init__(self):
        self.files = {}
        self.owner = {}
        for lst in glob.glob("/var/lib/dpkg/info/*.list"):
            pkg = bare(os.path.basename(lst)[:-5])
            with open(lst, encoding="utf-8", errors="replace") as f:
                paths = [merged(p.rstrip("\n")) for p in f if p.strip()]
            self.files.setdefault(pkg, []).extend(paths)
            for p in paths:
                self.owner.setdefault(p, pkg)
        out = subprocess.run([REAL_DPKG_QUERY, "-W", "-f",
                              "${binary:Package}\t${db:Status-Abbrev}\t${Pre-Depends}, ${Depends}\t${Provides}\n"],
                             stdout=subprocess.PIPE, text=True, check=True).stdout
        self.installed = set()
        self.depends = {}
        self.providers = {}
        for line in out.splitlines():
            name, status, deps, provides = (line.split("\t") + ["", "", ""])[:4]
            name = bare(name)
            if not status.startswith("ii"):
                continue
            self.installed.add(name)
            self.depends[name] = [alt for alt in deps.split(",") if alt.strip()]
            for p in provides.split(","):
                p = bare(p.strip().split(" ")[0]) if p.strip() else ""
                if p:
                    self.providers.setdefault(p, set()).add(name)

    def satisfier(self, alternatives, present):
        """The package that satisfies one dependency ("a | b (>= 1)")."""
        names = [bare(a.strip().split(" ")[0]) for a in alternatives.split("|")]
        for n in names:
            if n in present:
                return None
        for n in names:
            if n in self.installed:
                return n
            for p in sorted(self.providers.get(n, ())):
                if p in present:
                    return None
        for n in names:
            for p in sorted(self.providers.get(n, ())):
                return p
        return None

    def closure(self, pkgs, present):
        """pkgs and what they need beyond the present packages."""
        pending = list(pkgs)
        added = set()
        while pending:
            p = pending.pop()
            if p in present or p in added:
                continue
            added.add(p)
            for alt in self.depends.get(p, ()):
                s = self.satisfier(alt, present | added)
                if s is not None:
                    pending.append(s)
        return added

    def commands(self, present):
        """Command name -> path, for the commands of the present packages.
        A command that no package lists (an alternative such as awk or c++)
        counts when the file it leads to belongs to a present package."""
        out = {}
        for pkg in present:
            for p in self.files.get(pkg, ()):
                if os.path.dirname(p) in COMMAND_DIRS and os.path.lexists(p) and not os.path.isdir(p):
                    out.setdefault(os.path.basename(p), p)
        for d in COMMAND_DIRS:
            try:
                names = os.listdir(d)
            except OSError:
                continue
            for n in names:
                p = os.path.join(d, n)
                if n in out or merged(p) in self.owner:
                    continue
                target = merged(os.path.realpath(p))
                if self.owner.get(target) in present:
                    out[n] = p
        return out


STANDIN = """#!/usr/bin/python3
import sys
sys.path.insert(0, %r)
import fresh_machine_test
sys.exit(fresh_machine_test.standin(%r, sys.argv[1:]))
"""


class FreshMachine:
    """A PATH of one new machine: its bin folder and its package state."""

    def __init__(self, machine, fresh, root):
        self.machine = machine
        self.root = root
        self.bin = os.path.join(root, "bin")
        os.makedirs(self.bin)
        self.state = os.path.join(root, "installed")
        self.asked = os.path.join(root, "apt-get.log")
        with open(self.state, "w") as f:
            f.write("\n".join(sorted(fresh)) + "\n")
        open(self.asked, "w").close()
        self.reveal()

    def present(self):
        with open(self.state) as f:
            return {line.strip() for line in f if line.strip()}

    def reveal(self):
        for n, p in self.machine.commands(self.present()).items():
            link = os.path.join(self.bin, n)
            if not os.path.lexists(link):
                os.symlink(p, link)
        here = os.path.dirname(os.path.abspath(__file__))
        names = ["apt-get", "dpkg-query"] + (["sudo"] if os.getuid() != 0 else [])
        for name in names:
            path = os.path.join(self.bin, name)
            if os.path.lexists(path):
                os.unlink(path)
            with open(path, "w") as f:
                f.write(STANDIN % (here, name))
            os.chmod(path, 0o755)

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
        env["PATH"] = self.bin
        env["KA_FRESH_STATE"] = self.root
        # npm takes the pinned packages from its cache when it has them.
        env["npm_config_prefer_offline"] = "true"
        env.update(extra or {})
        return env


def standin(name, args):
    """apt-get, dpkg-query (and sudo) of the new machine."""
    root = os.environ["KA_FRESH_STATE"]
    with open(os.path.join(root, "installed")) as f:
        present = {line.strip() for line in f if line.strip()}
    if name == "sudo":
        os.execvp(args[0], args)
    if name == "dpkg-query":
        pkgs = [a for a in args if not a.startswith("-")]
        if "-W" not in args or not pkgs:
            print("fresh machine: dpkg-query %s is not modelled" % " ".join(args), file=sys.stderr)
            return 2
        rc = 0
        for p in pkgs:
            if bare(p) in present:
                sys.stdout.write("install ok installed" if any(a.startswith("-f") for a in args) else p + "\n")
            else:
                print("dpkg-query: no packages found matching %s" % p, file=sys.stderr)
                rc = 1
        return rc
    # apt-get
    with open(os.path.join(root, "apt-get.log"), "a") as f:
        f.write(" ".join(args) + "\n")
    words = [a for a in args if not a.startswith("-")]
    if not words:
        return 0
    if words[0] == "update":
        return 0
    if words[0] != "install":
        print("fresh machine: apt-get %s is not modelled" % " ".join(args), file=sys.stderr)
        return 100
    machine = Machine()
    wanted = [bare(w) for w in words[1:]]
    lacking = [w for w in wanted if w not in machine.installed]
    if lacking:
        print("fresh machine: the test machine lacks %s, which the script asks for: install it "
              "(the test command installs every list of tools/packages)" % " ".join(lacking), file=sys.stderr)
        return 100
    present |= machine.closure(wanted, present)
    with open(os.path.join(root, "installed"), "w") as f:
        f.write("\n".join(sorted(present)) + "\n")
    fm = FreshMachine.__new__(FreshMachine)
    fm.machine, fm.root, fm.bin = machine, root, os.path.join(root, "bin")
    fm.state = os.path.join(root, "installed")
    fm.reveal()
    return 0


def copy_tree(src, dest):
    """The tree as a clone has it: the files git knows, none it ignores."""
    out = subprocess.run(["git", "-C", src, "ls-files", "-z", "-c", "-o", "--exclude-standard"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if out.returncode != 0:
        sys.exit("fresh machine: %s is not a git checkout, which this test copies as a clone has it:\n%s"
                 % (src, out.stderr.decode(errors="replace")))
    for rel in out.stdout.decode().split("\0"):
        if not rel:
            continue
        s = os.path.join(src, rel)
        if not os.path.lexists(s):
            continue  # deleted in the work tree
        d = os.path.join(dest, rel)
        os.makedirs(os.path.dirname(d), exist_ok=True)
        shutil.copy2(s, d, follow_symlinks=False)


failures = []


def run(what, fm, argv, cwd, extra_env=None, timeout=900):
    print("fresh machine: %s: %s" % (what, " ".join(argv)), flush=True)
    p = subprocess.run(argv, cwd=cwd, env=fm.env(extra_env), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL, text=True, errors="replace", timeout=timeout)
    print(p.stdout, flush=True)
    with open(fm.asked) as f:
        asked = f.read().strip()
    print("fresh machine: %s asked apt-get for: %s" % (what, asked.replace("\n", "; ") or "nothing"), flush=True)
    if p.returncode != 0:
        missing = sorted({line.split(":")[-2].strip() for line in p.stdout.splitlines()
                          if line.endswith("command not found")} |
                         {line.split("'")[1] for line in p.stdout.splitlines()
                          if "No such file or directory: '" in line})
        failures.append("%s failed (%d) on a new machine%s" % (
            what, p.returncode, ": it reached for " + ", ".join(missing) if missing else ""))
    return p


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    src, lib = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    asan = sys.argv[3] if len(sys.argv) > 3 else ""
    fresh_list = find_fresh_list(src)
    if fresh_list is None:
        sys.exit("fresh machine: no shared/refs/%s beside %s or above it (set KA_FRESH_MACHINE_PACKAGES to "
                 "its path): the test cannot tell what a new machine has" % (LIST_NAME, src))
    fresh = read_fresh(fresh_list)
    if not fresh:
        sys.exit("fresh machine: %s lists no Debian package" % fresh_list)
    machine = Machine()
    work = tempfile.mkdtemp(prefix="fresh_machine_test.")
    try:
        tree = os.path.join(work, "tree")
        copy_tree(src, tree)

        # The demo: its set-up, then the run itself on the build's driver.
        fm = FreshMachine(machine, fresh, os.path.join(work, "demo"))
        build = os.path.join(work, "build-demo")
        p = run("tools/demo --setup-only", fm, [os.path.join(tree, "tools/demo"), "--setup-only",
                                                 "--build-dir", build], tree)
        if p.returncode == 0:
            if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
                failures.append("tools/demo --setup-only did not configure the release tree")
            extra = {"LD_PRELOAD": asan, "ASAN_OPTIONS": "detect_leaks=0"} if asan else {}
            p = run("tools/demo on the build's driver", fm, [os.path.join(tree, "tools/demo"), "--no-packages",
                                                             "--driver", lib], tree, extra)
            if p.returncode == 0 and "demo: done" not in p.stdout:
                failures.append("the demo did not finish")

        # tools/install's set-up on a machine of its own.
        fm = FreshMachine(machine, fresh, os.path.join(work, "install"))
        build = os.path.join(work, "build-install")
        run("tools/install --setup-only", fm, [os.path.join(tree, "tools/install"), "--setup-only",
                                                os.path.join(work, "prefix")], tree,
            {"KA_RELEASE_BUILD_DIR": build})
        if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
            failures.append("tools/install --setup-only did not configure the release tree")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f, file=sys.stderr)
    if not failures:
        print("fresh machine: the demo and tools/install set up with what they install")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
