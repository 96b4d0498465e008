#!/usr/bin/env python3
"""Fails when a file includes a header of a subsystem its library does not depend on.

Each Source/<sub>/CMakeLists.txt names its direct dependencies (lyx_subsystem(<sub> DEPS ...)).
Code in Source/<sub>/ and tests/<sub>/ may include headers of <sub> and of everything it depends
on, directly or not; tools/ and bench/ whatever the subsystem they link reaches. A cycle between
subsystems fails as well.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
source = root / "Source"
subsystems = sorted(p.name for p in source.iterdir() if (p / "CMakeLists.txt").exists())

direct = {}
for sub in subsystems:
    text = (source / sub / "CMakeLists.txt").read_text()
    m = re.search(r"lyx_subsystem\(\s*" + sub + r"\b([^)]*)\)", text)
    deps = []
    if m:
        d = re.search(r"\bDEPS\b(.*?)(\bPACKAGES\b|\bEXCLUDE\b|$)", m.group(1), re.S)
        if d:
            deps = d.group(1).split()
    direct[sub] = deps

problems = []


def closure(sub, seen=()):
    if sub in seen:
        problems.append("dependency cycle: " + " -> ".join(seen + (sub,)))
        return set()
    out = {sub}
    for dep in direct.get(sub, []):
        if dep not in direct:
            problems.append(f"Source/{sub}/CMakeLists.txt names an unknown subsystem {dep}")
            continue
        out |= closure(dep, seen + (sub,))
    return out


allowed = {sub: closure(sub) for sub in subsystems}
include = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)


def check(folder, may):
    for path in sorted(folder.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for m in include.finditer(path.read_text(errors="replace")):
            target = m.group(1)
            if target in subsystems and target not in may:
                rel = path.relative_to(root)
                problems.append(f"{rel}: includes {target}/, which its library does not depend on")


for sub in subsystems:
    check(source / sub, allowed[sub])
    tests = root / "tests" / sub
    if tests.exists():
        # Tests may also use the shared test helpers of the subsystems they reach.
        check(tests, allowed[sub])

for path, linked in (("tools", "importer"), ("bench", "importer")):
    if (root / path).exists() and linked in allowed:
        check(root / path, allowed[linked])

if problems:
    print("\n".join(sorted(set(problems))))
    sys.exit(1)
print(f"dependencies: {len(subsystems)} subsystems, every include within its library's dependencies")
