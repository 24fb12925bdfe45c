#!/usr/bin/env python3
"""The layering check on a copy of the tree: clean as it is, failing on an upward include,
following the package order written in CMakeLists.txt, and holding each program to its
INCLUDES file."""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
CHECK = SOURCE / "scripts" / "check-layering"


def packages(root):
    text = (root / "CMakeLists.txt").read_text()
    return re.search(r"set\(\s*QUELTA_PACKAGES\s+([^)]*)\)", text).group(1).split()


class LayeringCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        shutil.copy(SOURCE / "CMakeLists.txt", self.root)
        shutil.copytree(SOURCE / "src", self.root / "src")
        for top in ("apps", "tools"):
            shutil.copytree(SOURCE / top, self.root / top)
        self.order = [p for p in packages(self.root) if (self.root / "src" / p).is_dir()]

    def tearDown(self):
        self.tmp.cleanup()

    def check(self):
        return subprocess.run([sys.executable, str(CHECK), str(self.root)], capture_output=True, text=True)

    def add_include(self, pkg, used):
        path = self.root / "src" / pkg / "layering_probe.cpp"
        path.write_text(f'#include "{used}/anything.hpp"\n')
        return path

    def test_the_tree_as_it_is_passes(self):
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_an_upward_include_fails(self):
        low, high = self.order[0], self.order[-1]
        self.add_include(low, high)
        result = self.check()
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"src/{low}/layering_probe.cpp:1: {low} includes {high}, which comes after it", result.stdout)

    def test_a_downward_include_passes(self):
        self.add_include(self.order[-1], self.order[0])
        self.assertEqual(self.check().returncode, 0)

    def test_the_order_comes_from_cmakelists(self):
        # A package added at the end of the list may use everything before it, and nothing
        # before it may use it.
        cmake = self.root / "CMakeLists.txt"
        cmake.write_text(re.sub(r"(set\(\s*QUELTA_PACKAGES\s+[^)]*)\)", r"\1 zzprobe)", cmake.read_text(), count=1))
        (self.root / "src" / "zzprobe").mkdir()
        self.add_include("zzprobe", self.order[-1])
        self.assertEqual(self.check().returncode, 0)
        self.add_include(self.order[-1], "zzprobe")
        self.assertEqual(self.check().returncode, 1)

    def add_program_include(self, program, used):
        path = self.root / program / "layering_probe.cpp"
        path.write_text(f'#include "{used}/anything.hpp"\n')

    def test_a_program_including_what_its_rules_do_not_allow_fails(self):
        self.add_program_include("apps/lumo-cli", "news")
        result = self.check()
        self.assertEqual(result.returncode, 1)
        self.assertIn("apps/lumo-cli/layering_probe.cpp:1: lumo-cli includes news, which apps/lumo-cli/INCLUDES "
                      "does not allow", result.stdout)

    def test_a_program_including_what_its_rules_allow_passes(self):
        self.add_program_include("tools/lumo-devserver", "core")
        self.assertEqual(self.check().returncode, 0)

    def test_a_temporary_rule_nothing_uses_any_more_fails(self):
        rules = self.root / "tools" / "lumo-devserver" / "INCLUDES"
        rules.write_text(rules.read_text() + "~http   # gone\n")
        result = self.check()
        self.assertEqual(result.returncode, 1)
        self.assertIn("tools/lumo-devserver/INCLUDES: ~http is no longer included: remove the line", result.stdout)

    def test_a_program_without_rules_fails(self):
        (self.root / "tools" / "lumo-devserver" / "INCLUDES").unlink()
        result = self.check()
        self.assertEqual(result.returncode, 1)
        self.assertIn("tools/lumo-devserver: no INCLUDES file names what it may include", result.stdout)


if __name__ == "__main__":
    unittest.main()
