#!/usr/bin/env python3
"""Holds the sources to their stages (stages.txt beside this file).

usage: layering_check.py SOURCE_DIR          the checkout's src/ against its stages
       layering_check.py --planted SOURCE_DIR  the check itself against planted faults

Every quoted include of every file below src/ is read. The check fails
(exit status 1, one line per fault on standard error) on a file of no
stage, an include of a file that is not there, an include of a stage the
including stage may not know (a lower stage including a higher one, the
record I/O layer including the run), a stage that may know a stage not
before it, and an include cycle between files (a header and its .cpp
counted as one).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h")
# Quoted includes the build makes (the version), not files of src/.
GENERATED = {"version.hpp"}


def read_stages(path, faults):
    """The stages in order: (name, may_know, entries)."""
    stages = []
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        parts = [part.split() for part in line.split(":")]
        if len(parts) != 3 or len(parts[0]) != 1:
            faults.append(f"{path}:{number}: expected 'stage : stages it may include : files'")
            continue
        name, may_know, entries = parts[0][0], parts[1], parts[2]
        earlier = [stage[0] for stage in stages]
        for known in may_know:
            if known not in earlier:
                faults.append(f"{path}:{number}: stage {name} may include {known}, "
                              "which is not a stage before it")
        stages.append((name, set(may_know), entries))
    return stages


def stage_of(relative, stages):
    """The stage of the most particular entry naming the file, or None."""
    stem = os.path.splitext(relative)[0]
    best, best_length = None, -1
    for name, _, entries in stages:
        for entry in entries:
            if entry.endswith("/*"):
                folder = entry[:-1]
                matches = relative.startswith(folder) and "/" not in relative[len(folder):]
            elif entry.endswith("/"):
                matches = relative.startswith(entry)
            else:
                matches = stem == entry
            if matches and len(entry) > best_length:
                best, best_length = name, len(entry)
    return best


def source_files(root):
    for directory, _, names in os.walk(os.path.join(root, "src")):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(directory, name), root)


def resolve(root, including, included):
    """The included file relative to root, or None: below src/ (the include
    directory), then beside the including file."""
    for candidate in (os.path.join("src", included),
                      os.path.join(os.path.dirname(including), included)):
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def find_cycle(graph):
    """One cycle of the graph (a list of nodes, the first repeated at its end), or None."""
    state = {}
    for start in sorted(graph):
        if start in state:
            continue
        path = [start]
        state[start] = "open"
        pending = [iter(sorted(graph[start]))]
        while pending:
            successor = next(pending[-1], None)
            if successor is None:
                state[path.pop()] = "done"
                pending.pop()
            elif state.get(successor) == "open":
                return path[path.index(successor):] + [successor]
            elif successor not in state:
                state[successor] = "open"
                path.append(successor)
                pending.append(iter(sorted(graph.get(successor, ()))))
    return None


def component_graph(includes):
    """The includes between components: a header and its .cpp are one, and
    so is a header that one .cpp alone includes (a part of that .cpp's
    component, as a generated table is), with that .cpp."""
    included_by = {}
    for including, targets in includes.items():
        for target in targets:
            included_by.setdefault(target, set()).add(including)
    def component(path):
        users = included_by.get(path, set())
        if path.endswith(".hpp") and len(users) == 1:
            (user,) = users
            if user.endswith(".cpp"):
                return os.path.splitext(user)[0]
        return os.path.splitext(path)[0]
    graph = {}
    for including, targets in includes.items():
        edges = graph.setdefault(component(including), set())
        for target in targets:
            if component(target) != component(including):
                edges.add(component(target))
    return graph


def check(root, stages_path):
    faults = []
    stages = read_stages(stages_path, faults)
    order = {name: index for index, (name, _, _) in enumerate(stages)}
    may_know = {name: known for name, known, _ in stages}
    includes = {}  # a file -> the files it includes
    for relative in source_files(root):
        stage = stage_of(relative, stages)
        if stage is None:
            faults.append(f"{relative}: belongs to no stage of {os.path.basename(stages_path)}")
            continue
        includes[relative] = set()
        text = open(os.path.join(root, relative), encoding="utf-8").read().splitlines()
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            included = match.group(1)
            target = resolve(root, relative, included)
            if target is None:
                if os.path.basename(included) not in GENERATED:
                    faults.append(f"{relative}:{number}: includes \"{included}\", which is not there")
                continue
            target_stage = stage_of(target, stages)
            if target_stage is None:
                continue  # reported as a file of no stage
            includes[relative].add(target)
            if target_stage == stage or target_stage in may_know[stage]:
                continue
            if relative.startswith("src/recio/") and not target.startswith("src/recio/"):
                faults.append(f"{relative}:{number}: the record I/O layer includes \"{included}\" "
                              f"(stage {target_stage}): it knows nothing of the run")
            elif order[target_stage] > order[stage]:
                faults.append(f"{relative}:{number}: stage {stage} includes \"{included}\" "
                              f"of the higher stage {target_stage}")
            else:
                faults.append(f"{relative}:{number}: stage {stage} includes \"{included}\" "
                              f"of stage {target_stage}, which it may not know")
    # Every cycle: each one found is reported and broken at its last include.
    graph = component_graph(includes)
    while (cycle := find_cycle(graph)) is not None:
        faults.append("include cycle: " + " -> ".join(cycle))
        graph[cycle[-2]].discard(cycle[-1])
    return faults


def planted(root):
    """Runs the check on copies of src/ with one fault planted in each:
    every fault must fail it with its own message, the clean copy pass."""
    stages_name = "stages.txt"
    cases = [
        ("clean", None, None, None),
        ("lower stage includes a higher one", "src/recio/numbers/number_syntax.hpp",
         '#include "recio/formats/format.hpp"\n',
         'stage numbers includes "recio/formats/format.hpp" of the higher stage formats'),
        ("units include the accelerators", "src/recio/units/units.cpp",
         '#include "recio/fast/accelerator_caches.hpp"\n',
         'stage units includes "recio/fast/accelerator_caches.hpp" of the higher stage free_form'),
        ("a stage includes one it may not know", "src/recio/units/units.cpp",
         '#include "recio/numbers/number_parsing.hpp"\n',
         'stage units includes "recio/numbers/number_parsing.hpp" of stage numbers, which it may not know'),
        ("the record I/O layer includes the run", "src/recio/units/signals.cpp",
         '#include "run/run_tables.hpp"\n',
         'the record I/O layer includes "run/run_tables.hpp" (stage run)'),
        ("a cycle within a stage", "src/recio/numbers/short_exponent_field.hpp",
         '#include "recio/numbers/number_rendering.hpp"\n',
         "include cycle: src/recio/numbers/number_rendering -> src/recio/numbers/short_exponent_field"
         " -> src/recio/numbers/number_rendering"),
        ("a file of no stage", "src/recio/extra/new_stage.hpp", "#pragma once\n",
         "src/recio/extra/new_stage.hpp: belongs to no stage"),
        ("an include of a file that is not there", "src/run/driver.cpp",
         '#include "recio/units.hpp"\n', 'includes "recio/units.hpp", which is not there'),
        ("a stage that may know a later one", stages_name,
         "early : late : src/early/\nlate : : src/late/\n",
         "stage early may include late, which is not a stage before it"),
        ("a stage that may know itself", stages_name, "loop : numbers loop : src/loop/\n",
         "stage loop may include loop, which is not a stage before it"),
    ]
    failures = 0
    for name, path, addition, expected in cases:
        with tempfile.TemporaryDirectory() as scratch:
            shutil.copytree(os.path.join(root, "src"), os.path.join(scratch, "src"))
            stages_path = os.path.join(scratch, stages_name)
            shutil.copyfile(os.path.join(HERE, stages_name), stages_path)
            if path is not None:
                target = stages_path if path == stages_name else os.path.join(scratch, path)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "a", encoding="utf-8") as out:
                    out.write(addition)
            result = subprocess.run([sys.executable, os.path.abspath(__file__), scratch, stages_path],
                                    capture_output=True, text=True)
            if expected is None:
                good = result.returncode == 0 and result.stderr == ""
            else:
                good = result.returncode == 1 and expected in result.stderr
            print(f"{'ok  ' if good else 'FAIL'} {name}: exit status {result.returncode}")
            if not good:
                print(result.stderr, end="")
                failures += 1
    return 1 if failures else 0


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "--planted":
        return planted(arguments[1])
    if len(arguments) not in (1, 2):
        print(__doc__, file=sys.stderr)
        return 2
    root = arguments[0]
    stages_path = arguments[1] if len(arguments) == 2 else os.path.join(HERE, "stages.txt")
    faults = check(root, stages_path)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
