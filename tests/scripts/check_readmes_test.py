#!/usr/bin/env python3
"""Faults scripts/check-readmes must catch: a code file without its README
line, a folder without a README, a trip step whose function is not in its
file. Usage: check_readmes_test.py PATH_TO_CHECK_READMES"""
import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # loading the script must leave no cache in scripts/

SCRIPT = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "scripts", "check-readmes")
REPO = os.path.dirname(os.path.dirname(SCRIPT))


def load_script():
    loader = importlib.machinery.SourceFileLoader("check_readmes", SCRIPT)
    found = importlib.util.spec_from_loader("check_readmes", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def run(root, *args):
    p = subprocess.run([sys.executable, SCRIPT, "--root", root] + list(args),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


class ReadmeLines(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)

    def test_real_folder_passes_until_a_file_comes_without_its_line(self):
        shutil.copytree(os.path.join(REPO, "engine", "map", "cloud"),
                        os.path.join(self.root, "engine", "map", "cloud"))
        self.assertEqual(run(self.root, "--skip-trips"), (0, ""))
        write(self.root, "engine/map/cloud/CloudCache.cpp", "int x;\n")
        rc, out = run(self.root, "--skip-trips")
        self.assertEqual(rc, 1)
        self.assertIn("engine/map/cloud/README.md has no line for CloudCache.cpp", out)
        self.assertNotIn("CloudControl", out)

    def test_folder_with_code_needs_a_readme_and_one_without_needs_none(self):
        write(self.root, "tools/data/table.json", "{}\n")
        write(self.root, "platform/new/Thing.h", "#pragma once\n")
        rc, out = run(self.root, "--skip-trips")
        self.assertEqual(rc, 1)
        self.assertIn("platform/new/README.md is missing", out)
        self.assertNotIn("tools/data", out)

    def test_forms_of_naming_a_file(self):
        is_named = load_script().is_named
        cases = [
            # (README text, file, named)
            ("- `Foo.cpp`: x", "Foo.cpp", True),
            ("- `Foo.h/.cpp`: x", "Foo.cpp", True),
            ("- `Foo.h/.cpp`: x", "Foo.h", True),
            ("- `Foo.*`: x", "Foo.h", True),
            ("- `Foo.{h,cpp}`: x", "Foo.cpp", True),
            ("- `Foo.h`: x", "Foo.cpp", False),
            ("- `CloudSearcher.h/.cpp`: x", "Searcher.h", False),
            ("- `ZMKCloudSearchInfo.h`: x", "ZMKCloudSearch.h", False),
            ("- `Foo.cpp.in`: x", "Foo.cpp", False),
            ("- `make_zip_fixtures.py`: x", "make_zip_fixtures.py", True),
        ]
        for text, name, named in cases:
            with self.subTest(text=text, name=name):
                self.assertEqual(is_named(name, text), named)


class Trips(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        write(self.root, "README.md", "See docs/trips.md.\n")
        write(self.root, "engine/a/README.md", "- `A.h/.cpp`: a\n")
        write(self.root, "engine/a/A.h", "class CA {\n public:\n  int Inline() { return 1; }\n  int Run();\n};\n")
        write(self.root, "engine/a/A.cpp", "int CA::Run() { return Helper(); }\n")

    def test_steps(self):
        cases = [
            # (trip text, problem expected or None)
            ("1. `CA::Run()` runs (`engine/a/A.cpp`).\n", None),
            ("1. `CA::Inline()` is defined in its class (`engine/a/A.h`).\n", None),
            ("1. `Helper()` and `CA::Run()`\n   (`engine/a/A.h`, `engine/a/A.cpp`).\n", None),
            ("1. `CA::Gone()` (`engine/a/A.cpp`).\n", "CA::Gone() is not in engine/a/A.cpp"),
            ("1. `CB::Run()` (`engine/a/A.cpp`).\n", "CB::Run() is not in"),
            ("1. `CA::Run()` (`engine/a/Moved.cpp`).\n", "engine/a/Moved.cpp does not exist"),
            ("1. `CA::Run()` somewhere.\n", "a step names a function"),
            ("1. `CA::Run()` (`engine/a/A.cpp`).\n2. `CA::Stop()`\n   (`engine/a/A.cpp`).\n",
             "docs/trips.md:2: CA::Stop() is not in"),
            ("No steps at all.\n", "has no numbered steps"),
        ]
        for text, problem in cases:
            with self.subTest(text=text):
                write(self.root, "docs/trips.md", text)
                rc, out = run(self.root)
                if problem is None:
                    self.assertEqual((rc, out), (0, ""))
                else:
                    self.assertEqual(rc, 1)
                    self.assertIn(problem, out)

    def test_trips_must_exist_and_be_linked(self):
        rc, out = run(self.root)
        self.assertEqual(rc, 1)
        self.assertIn("docs/trips.md is missing", out)
        write(self.root, "docs/trips.md", "1. `CA::Run()` (`engine/a/A.cpp`).\n")
        write(self.root, "README.md", "No link.\n")
        rc, out = run(self.root)
        self.assertEqual(rc, 1)
        self.assertIn("README.md does not link docs/trips.md", out)


if __name__ == "__main__":
    unittest.main()
