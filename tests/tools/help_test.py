"""Every script of tools/ answers --help with its usage and an unknown
option with its usage and status 2, and in neither case does anything
else: run from an empty folder with an empty home, each leaves both empty
and adds nothing to the source tree (tools/install --help once installed
the driver into a folder named ./--help). Each script is found by walking
tools/, so a new one is checked without being listed here.

Usage: help_test.py <source root>
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

# Folders of tools/ that hold other people's code or generated code.
NOT_OURS = {"node_modules", "gen", "__pycache__", "grammar"}


def scripts(root):
    found = []
    for folder, dirs, files in os.walk(os.path.join(root, "tools")):
        dirs[:] = [d for d in dirs if d not in NOT_OURS]
        for name in files:
            path = os.path.join(folder, name)
            if not os.access(path, os.X_OK):
                continue
            with open(path, "rb") as f:
                if f.read(2) == b"#!":
                    found.append(path)
    return sorted(found)


def untracked(root):
    out = subprocess.run(["git", "-C", root, "status", "--porcelain", "--untracked-files=all"],
                         capture_output=True, text=True, timeout=120)
    return set(out.stdout.splitlines()) if out.returncode == 0 else None


class HelpAndUnknownOptions(unittest.TestCase):
    def test_each_script_says_its_usage_and_does_nothing_else(self):
        found = scripts(ROOT)
        self.assertIn(os.path.join(ROOT, "tools", "install"), found)
        before = untracked(ROOT)
        cases = (("--help", 0, "stdout"), ("-h", 0, "stdout"), ("--no-such-option", 2, "stderr"))
        for script in found:
            name = os.path.relpath(script, ROOT)
            for argument, status, stream in cases:
                with self.subTest(script=name, argument=argument), \
                        tempfile.TemporaryDirectory(prefix="help_test.") as work:
                    cwd = os.path.join(work, "cwd")
                    home = os.path.join(work, "home")
                    os.mkdir(cwd)
                    os.mkdir(home)
                    env = dict(os.environ, HOME=home)
                    out = subprocess.run([script, argument], cwd=cwd, env=env, capture_output=True,
                                         text=True, timeout=120, stdin=subprocess.DEVNULL)
                    said = out.stdout if stream == "stdout" else out.stderr
                    self.assertEqual(out.returncode, status, out.stdout + out.stderr)
                    # The usage names the script.
                    self.assertIn(os.path.basename(script), said)
                    self.assertGreater(len(said.splitlines()), 1, said)
                    self.assertEqual(os.listdir(cwd), [], "created in the folder it ran in")
                    self.assertEqual(os.listdir(home), [], "created in the home folder")
        if before is not None:
            self.assertEqual(untracked(ROOT) - before, set(), "created in the source tree")

    def test_an_option_that_takes_a_value_given_none_says_so(self):
        # Options a shell script's usage shows with a value ("[--driver
        # LIB]"), given last and without one: the script says which option
        # wants a value, with its usage and status 2, not the shell's
        # "unbound variable".
        checked = 0
        for script in scripts(ROOT):
            name = os.path.relpath(script, ROOT)
            # Shell scripts: argparse says this for the Python ones.
            with open(script, encoding="utf-8", errors="replace") as f:
                if not f.readline().rstrip().endswith("sh"):
                    continue
            usage = subprocess.run([script, "--help"], capture_output=True, text=True, timeout=120,
                                   stdin=subprocess.DEVNULL).stdout
            for option in sorted(set(re.findall(r"\[(--[a-z-]+) [A-Z]+\]", usage))):
                for argv in ([option], [option, ""]):
                    with self.subTest(script=name, argv=argv), \
                            tempfile.TemporaryDirectory(prefix="help_test.") as work:
                        out = subprocess.run([script] + argv, cwd=work, env=dict(os.environ, HOME=work),
                                             capture_output=True, text=True, timeout=120,
                                             stdin=subprocess.DEVNULL)
                        self.assertEqual(2, out.returncode, out.stdout + out.stderr)
                        self.assertNotIn("unbound variable", out.stderr)
                        self.assertIn(option + " needs", out.stderr)
                        self.assertIn(os.path.basename(script), out.stderr)
                        self.assertEqual(os.listdir(work), [], "created in the folder it ran in")
                        checked += 1
        # tools/demo's --build-dir and --driver at least.
        self.assertGreaterEqual(checked, 4)


if __name__ == "__main__":
    ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
