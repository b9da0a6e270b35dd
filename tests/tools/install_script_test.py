"""tools/install as a user runs it, with a stand-in for cmake on PATH that
records what it is asked and answers as a build would (a configure, a
build printing its progress lines, an install), so that the script itself
is checked in seconds: a relative prefix is taken against the folder the
user is in, the build says what it is doing while it runs, and the end
says where everything went.

Usage: install_script_test.py <source root>
"""
import os
import subprocess
import sys
import tempfile
import unittest

CMAKE_STANDIN = r"""#!/bin/sh
# Records each call, one line of arguments; a build prints progress lines
# as ninja does.
printf '%s\n' "$*" >>"$KA_TEST_CMAKE_LOG"
case "$1" in
--build)
    echo "[1/3] Building CXX object foundation/CMakeFiles/foundation.dir/kastring.cpp.o"
    echo "[2/3] Linking CXX shared library lib/VYspark28.so"
    echo "[3/3] Generating the message catalogue" ;;
--install) echo "-- Installing: $4/lib/VYspark28.so" ;;
esac
exit 0
"""


class InstallScript(unittest.TestCase):
    def run_install(self, *args):
        """tools/install run from a folder of the user's: (output, cmake calls)."""
        work = tempfile.TemporaryDirectory(prefix="install_script_test.")
        self.addCleanup(work.cleanup)
        bindir = os.path.join(work.name, "bin")
        os.mkdir(bindir)
        with open(os.path.join(bindir, "cmake"), "w") as f:
            f.write(CMAKE_STANDIN)
        os.chmod(os.path.join(bindir, "cmake"), 0o755)
        user = os.path.join(work.name, "home")
        os.mkdir(user)
        log = os.path.join(work.name, "cmake.log")
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"], KA_TEST_CMAKE_LOG=log,
                   KA_RELEASE_BUILD_DIR=os.path.join(work.name, "build"), KA_JOBS="2")
        p = subprocess.run([os.path.join(SOURCE, "tools", "install")] + list(args), cwd=user, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
        self.assertEqual(0, p.returncode, p.stdout)
        with open(log) as f:
            calls = f.read().splitlines()
        return user, p.stdout, calls

    def test_a_relative_prefix_is_taken_against_the_users_folder(self):
        for given in ("relprefix", "./relprefix", "sub/relprefix"):
            with self.subTest(given=given):
                user, out, calls = self.run_install(given)
                wanted = os.path.normpath(os.path.join(user, given))
                configure = [c for c in calls if c.startswith("-S")]
                install = [c for c in calls if c.startswith("--install")]
                self.assertEqual(1, len(configure), calls)
                prefix = configure[0].split("-DCMAKE_INSTALL_PREFIX=")[1].split(" ")[0]
                self.assertEqual(wanted, os.path.normpath(prefix), calls)
                self.assertEqual(1, len(install), calls)
                self.assertEqual(wanted, os.path.normpath(install[0].split("--prefix ")[1].split(" ")[0]), calls)
                self.assertNotIn(os.path.join(SOURCE, given), out)
                self.assertIn(os.path.join(prefix, "share/VYspark28/odbcinst.ini"), out)

    def test_the_build_shows_its_progress_and_the_end_says_where_everything_went(self):
        user, out, calls = self.run_install("opt")
        lines = out.splitlines()
        # A line per stage, the build's own progress lines in between.
        stages = ["Configuring the release tree", "Building the release driver", "[1/3] Building CXX object",
                  "[3/3] Generating", "Built the release driver", "Installing into " + user + "/opt",
                  "-- Installing: " + user + "/opt/lib/VYspark28.so", "Installed the driver in " + user + "/opt/lib"]
        at = [next((i for i, l in enumerate(lines) if s in l), -1) for s in stages]
        self.assertNotIn(-1, at, out)
        self.assertEqual(sorted(at), at, out)
        self.assertIn("with 2 jobs", out)


class DemoScript(unittest.TestCase):
    def test_the_demo_shows_the_release_builds_progress(self):
        # Most of a first run is the release build: the demo says so while
        # it runs. The stand-in builds no library, so the demo ends there.
        work = tempfile.TemporaryDirectory(prefix="install_script_test.")
        self.addCleanup(work.cleanup)
        bindir = os.path.join(work.name, "bin")
        os.mkdir(bindir)
        with open(os.path.join(bindir, "cmake"), "w") as f:
            f.write(CMAKE_STANDIN)
        os.chmod(os.path.join(bindir, "cmake"), 0o755)
        build = os.path.join(work.name, "build")
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"],
                   KA_TEST_CMAKE_LOG=os.path.join(work.name, "cmake.log"), KA_JOBS="2")
        p = subprocess.run([os.path.join(SOURCE, "tools", "demo"), "--no-packages", "--build-dir", build],
                           cwd=work.name, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=600)
        lines = p.stdout.splitlines()
        stages = ["Building the release driver", "[1/3] Building CXX object", "[3/3] Generating",
                  "Built the release driver", "demo: no driver library at " + build + "/lib/VYspark28.so"]
        at = [next((i for i, l in enumerate(lines) if s in l), -1) for s in stages]
        self.assertNotIn(-1, at, p.stdout)
        self.assertEqual(sorted(at), at, p.stdout)


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
