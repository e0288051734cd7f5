#!/usr/bin/env python3
"""Writes a source tree for the parse and graph benchmarks: files of the six extensions spread
over folders, about 20 declarations each with imports and heritage, plus a few large files of
30,000 top-level statements. Deterministic for given arguments.

usage: code_corpus.py OUT [--files N] [--folders F] [--big B] [--pystdlib]
"""

import argparse
import pathlib
import random
import shutil
import sysconfig

EXTS = ["rs", "ts", "tsx", "js", "jsx", "py"]


def rust(i, n):
    out = ["use std::collections::HashMap;", f"use crate::m{i % 7}::Thing;", ""]
    for d in range(n):
        k = d % 4
        if k == 0:
            out.append(f"pub struct S{d} {{ a: i32, b: String }}")
            out.append(f"impl S{d} {{\n    pub fn new(a: i32) -> Self {{ S{d} {{ a, b: String::new() }} }}\n"
                       f"    fn get(&self) -> i32 {{ if self.a > 0 {{ self.a }} else {{ -self.a }} }}\n}}")
        elif k == 1:
            out.append(f"pub trait T{d} {{ fn run(&self) -> u8; }}")
            out.append(f"impl T{d} for S{d - 1} {{ fn run(&self) -> u8 {{ match self.a {{ 0 => 1, _ => 2 }} }} }}")
        elif k == 2:
            out.append(f"pub enum E{d} {{ A, B(u32), C {{ x: f64 }} }}")
        else:
            out.append(f"pub fn f{d}(x: &[u32], y: u32) -> u32 {{\n    let mut s = 0;\n"
                       f"    for v in x {{ if *v > y && s < 100 {{ s += v; }} }}\n    s\n}}")
    return "\n".join(out) + "\n"


def script(i, n, typed):
    t = (lambda s: s) if typed else (lambda s: "")
    out = [f'import {{ helper{i % 5} }} from "./lib/helper{i % 5}";', 'import fs from "fs";', ""]
    for d in range(n):
        k = d % 4
        if k == 0:
            out.append(f"export class C{d} extends Base{d % 3}" + (f" implements I{d}, J{d}" if typed else "") + " {\n"
                       f"  constructor(a{t(': number')}) {{ super(); this.a = a; }}\n"
                       f"  run(x{t(': number')}){t(': number')} {{ return x > 0 && this.a ? x : -x; }}\n}}")
        elif k == 1:
            out.append(f"export function f{d}(a{t(': string')}, b{t(': number')}) {{\n"
                       f"  for (let i = 0; i < b; i++) {{ if (a.length > i || b === 3) {{ a += i; }} }}\n  return a;\n}}")
        elif k == 2:
            out.append(f"const h{d} = (e{t(': Event')}) => {{ console.log(e); return {d}; }};")
        else:
            out.append(f"interface I{d} {{ x: number; y: string }}" if typed else f"let v{d} = [{d}, {d + 1}, {d + 2}];")
    return "\n".join(out) + "\n"


def python(i, n):
    out = ["import os, sys", f"from .pkg{i % 4} import thing", ""]
    for d in range(n):
        if d % 3 == 0:
            out.append(f"class K{d}(Base):\n    def m(self, a, b=1):\n        if a and b:\n            return a\n"
                       f"        return b\n\n    @property\n    def p(self):\n        return {d}\n")
        elif d % 3 == 1:
            out.append(f"def f{d}(x, *args, **kw):\n    for a in args:\n        if a > x:\n            x = a\n    return x\n")
        else:
            out.append(f"@decorator\ndef g{d}(y):\n    return [v * 2 for v in range(y) if v % 2]\n")
    return "\n".join(out) + "\n"


def source(ext, i, n):
    if ext == "rs":
        return rust(i, n)
    if ext == "py":
        return python(i, n)
    return script(i, n, typed=ext in ("ts", "tsx"))


def big(ext, statements):
    if ext == "rs":
        return "".join(f"fn f{i}() {{}}\n" for i in range(statements))
    if ext == "py":
        return "".join(f"x{i} = {i}\n" for i in range(statements))
    return "".join(f"let x{i} = {i};\n" for i in range(statements))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--folders", type=int, default=100)
    ap.add_argument("--big", type=int, default=6)
    ap.add_argument("--pystdlib", action="store_true", help="copy the Python standard library in as real code")
    args = ap.parse_args()
    out = pathlib.Path(args.out)
    rnd = random.Random(7)
    for i in range(args.files):
        ext = EXTS[i % len(EXTS)]
        folder = out / f"pkg{i % args.folders:03d}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"file{i:05d}.{ext}").write_text(source(ext, i, 16 + rnd.randrange(9)))
    for b in range(args.big):
        ext = EXTS[b % len(EXTS)]
        # Kept under the scan's 512,000-byte window.
        text = big(ext, 30000)
        while len(text.encode()) > 512000:
            text = text[: text.rfind("\n", 0, len(text) - 1) + 1]
        (out / "big").mkdir(parents=True, exist_ok=True)
        (out / "big" / f"big{b}.{ext}").write_text(text)
    if args.pystdlib:
        lib = pathlib.Path(sysconfig.get_paths()["stdlib"])
        shutil.copytree(lib, out / "pystdlib", ignore=shutil.ignore_patterns("site-packages", "dist-packages",
                                                                              "__pycache__", "test", "tests"),
                        symlinks=True, dirs_exist_ok=True)


if __name__ == "__main__":
    main()
