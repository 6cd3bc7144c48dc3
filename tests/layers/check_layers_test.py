#!/usr/bin/env python3
"""The layer check names every include against the order, and passes a tree that keeps it."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "tools", "layers", "check_layers.py")
FIXTURE = os.path.join(HERE, "..", "fixtures", "layers")


def run(src, order, *outside):
    done = subprocess.run([sys.executable, CHECK, src, order, *outside], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


class CheckLayers(unittest.TestCase):
    def test_names_each_include_against_the_order(self):
        order = os.path.join(FIXTURE, "layers.txt")
        code, lines = run(os.path.join(FIXTURE, "src"), order)
        self.assertEqual(code, 1)
        self.assertEqual(lines[:3], [
            'bottom/b.hpp:2: bottom may not include "top/t.hpp" (top stands above it)',
            'side/s.hpp:2: side may not include "middle/m.hpp" (middle stands beside it)',
            f"stray/x.cpp: folder stray is missing from {order}",
        ])

    def test_passes_a_tree_that_keeps_the_order(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            shutil.copytree(os.path.join(FIXTURE, "src"), src)
            # Without the three faults the same tree is in order: downward includes, system
            # headers and files that are not part of the tree pass.
            os.remove(os.path.join(src, "bottom", "b.hpp"))
            os.remove(os.path.join(src, "side", "s.hpp"))
            shutil.rmtree(os.path.join(src, "stray"))
            open(os.path.join(src, "bottom", "b.hpp"), "w").write("#pragma once\n#include <string>\n")
            code, lines = run(src, os.path.join(FIXTURE, "layers.txt"))
            self.assertEqual((code, lines), (0, ["every include follows the order"]))

    def test_a_folder_on_two_floors_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            order = os.path.join(tmp, "order.txt")
            open(order, "w").write("top\nbottom top\n")
            done = subprocess.run([sys.executable, CHECK, os.path.join(FIXTURE, "src"), order],
                                  capture_output=True, text=True)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("top stands on two floors", done.stderr)

    def test_a_forward_declaration_names_its_folder_as_an_include_does(self):
        order = os.path.join(FIXTURE, "layers.txt")
        above = "(top stands above it)"
        cases = [
            # (folder, source, the fault or None)
            ("bottom", "namespace zv::top {\nclass T;\n}\n", f'bottom/f.hpp:2: bottom may not declare "top::T" {above}'),
            ("middle", "namespace zv {\nnamespace side {\nstruct S;\n}\n}\n",
             'middle/f.hpp:3: middle may not declare "side::S" (side stands beside it)'),
            ("bottom", "namespace zv::top::inner {\nenum class E : int;\n}\n",
             f'bottom/f.hpp:2: bottom may not declare "top::inner::E" {above}'),
            ("bottom", "namespace zv::top {\ntemplate <typename T> class Box;\n}\n",
             f'bottom/f.hpp:2: bottom may not declare "top::Box" {above}'),
            ("top", "namespace zv::bottom {\nclass B;\n}\n", None),
            ("bottom", "namespace zv::bottom::detail {\nstruct D;\n}\n", None),
            ("bottom", "namespace SQLite {\nclass Database;\n}\n", None),
            ("bottom", "namespace zv::top { class T { struct Impl; }; }\n", None),
            ("bottom", "// namespace zv::top { class T; }\nconst char* s = \"namespace zv::top { class T; }\";\n", None),
            ("bottom", "namespace zv {\nnamespace t = zv::top;\nclass B;\n}\n", None),
        ]
        for folder, source, fault in cases:
            with self.subTest(source=source), tempfile.TemporaryDirectory() as tmp:
                os.makedirs(os.path.join(tmp, folder))
                with open(os.path.join(tmp, folder, "f.hpp"), "w") as f:
                    f.write(source)
                code, lines = run(tmp, order)
                if fault is None:
                    self.assertEqual((code, lines), (0, ["every include follows the order"]))
                else:
                    self.assertEqual((code, lines[0]), (1, fault))

    def test_a_directory_beside_the_tree_is_one_folder_on_its_floor(self):
        # A service beside src/ with its own subfolder, including its own headers by bare name.
        cases = [
            # (order, what the service's file includes, the faults)
            ("top\nsvc\nmiddle side\nbottom\n", '"own.hpp"\n#include "middle/m.hpp"', []),
            ("top\nsvc\nmiddle side\nbottom\n", '"top/t.hpp"',
             ['svc/parts/p.cpp:1: svc may not include "top/t.hpp" (top stands above it)']),
            ("top svc\nmiddle side\nbottom\n", '"own.hpp"', []),
            # The tree may not reach up into the service either.
            ("svc\ntop\nmiddle side\nbottom\n", '"own.hpp"', []),
            ("top\nmiddle side\nbottom\n", '"own.hpp"', ["svc/own.hpp: folder svc is missing from {order}"]),
        ]
        for floors, included, faults in cases:
            with self.subTest(floors=floors, included=included), tempfile.TemporaryDirectory() as tmp:
                src = os.path.join(tmp, "src")
                shutil.copytree(os.path.join(FIXTURE, "src"), src)
                for fixed in ("bottom/b.hpp", "side/s.hpp"):
                    open(os.path.join(src, fixed), "w").write("#pragma once\n")
                shutil.rmtree(os.path.join(src, "stray"))
                svc = os.path.join(tmp, "svc")
                os.makedirs(os.path.join(svc, "parts"))
                open(os.path.join(svc, "own.hpp"), "w").write("#pragma once\n")
                open(os.path.join(svc, "parts", "p.cpp"), "w").write(f"#include {included}\n")
                order = os.path.join(tmp, "order.txt")
                open(order, "w").write(floors)
                code, lines = run(src, order, svc)
                want = [f.format(order=order) for f in faults]
                self.assertEqual(lines[:len(want)], want)
                self.assertEqual(code, 1 if faults else 0)

        with tempfile.TemporaryDirectory() as tmp:
            # A file of the tree that includes the service's header by its bare name.
            src = os.path.join(tmp, "src")
            os.makedirs(os.path.join(src, "top"))
            open(os.path.join(src, "top", "t.cpp"), "w").write('#include "own.hpp"\n')
            svc = os.path.join(tmp, "svc")
            os.makedirs(svc)
            open(os.path.join(svc, "own.hpp"), "w").write("#pragma once\n")
            order = os.path.join(tmp, "order.txt")
            open(order, "w").write("svc\ntop\n")
            self.assertEqual(run(src, order, svc),
                             (1, ['top/t.cpp:1: top may not include "own.hpp" (svc stands above it)',
                                  f"1 include(s) or declaration(s) against the order in {order}"]))


if __name__ == "__main__":
    unittest.main()
