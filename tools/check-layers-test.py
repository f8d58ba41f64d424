#!/usr/bin/env python3
"""Test of check-layers.py: a copy of the tree passes; each planted include or link that
goes up the layers makes it fail naming the file; the allowed ones keep it passing.

Usage: check-layers-test.py <source root>
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

# (file planted in the copy, its text or the text appended to it, expected to fail)
CASES = [
    ("src/tables/planted.cpp", '#include "setup/defltuzr.h"\n', True),
    ("src/core/planted.cpp", '#include "tables/landuseentry.h"\n', True),
    ("src/core/planted.h", '#include "meteo/meteoint.h"\n', True),
    ("src/setup/planted.cpp", '#include "meteo/meteoint.h"\n', True),
    ("src/meteo/planted.cpp", '#include "soil/soilcolumn.h"\n', True),
    ("src/routing/planted.cpp", '  #  include "overland/flow.h"\n', True),
    ("src/core/planted.cpp", '#include "core/modapuzr.h"\n', True),
    ("src/setup/planted.cpp", '#include "core/modulewiring.h"\n', True),
    ("src/tables/planted.cpp", '#include "support/testsupport.h"\n', True),
    ("tests/tables/planted_test.cpp", '#include "setup/defltuzr.h"\n', True),
    ("tests/core/planted_test.cpp", '#include "setup/setupfixture.h"\n', True),
    ("tests/support/planted.h", '#include "tables/landuseentry.h"\n', True),
    ("src/meteo/CMakeLists.txt", "korvo_subsystem(korvo_meteo DEPENDS korvo_core korvo_soil)\n",
     True),
    ("src/tables/CMakeLists.txt", "korvo_subsystem(korvo_tables DEPENDS korvo_setup)\n", True),
    # Allowed: down the layers, the application, open tests, system headers.
    ("src/meteo/planted.cpp", '#include "setup/defltuzr.h"\n#include "tables/x.h"\n', False),
    ("src/setup/planted.cpp", '#include "tables/landuseentry.h"\n#include "core/x.h"\n', False),
    ("src/core/modapuzrwiring.cpp", '#include "routing/x.h"\n#include "meteo/meteoint.h"\n',
     False),
    ("src/core/main.cpp", '#include "setup/defltuzr.h"\n', False),
    ("tests/e2e/planted_test.cpp", '#include "meteo/meteoint.h"\n#include "setup/x.h"\n', False),
    ("tests/setup/planted_test.cpp", '#include "tables/landuseentry.h"\n#include "setupf.h"\n',
     False),
    ("src/core/planted.cpp", "#include <setup/x.h>\n// #include \"meteo/x.h\" in a note\n", False),
]


def run_check(script, root):
    return subprocess.run([sys.executable, str(script), str(root)], capture_output=True,
                          text=True)


def main(argv):
    source = pathlib.Path(argv[1]).resolve()
    script = source / "tools" / "check-layers.py"
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        copy = pathlib.Path(tmp) / "tree"
        for top in ("src", "tests"):
            shutil.copytree(source / top, copy / top,
                            ignore=shutil.ignore_patterns("build", ".git"))
        clean = run_check(script, copy)
        if clean.returncode != 0:
            failures.append("the unchanged copy fails:\n" + clean.stdout + clean.stderr)
        for rel, text, should_fail in CASES:
            path = copy / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            before = path.read_text() if path.exists() else None
            path.write_text((before or "") + text)
            result = run_check(script, copy)
            if before is None:
                path.unlink()
            else:
                path.write_text(before)
            failed = result.returncode == 1 and rel in result.stdout
            if should_fail and not failed:
                failures.append(f"{rel} with {text!r}: not refused "
                                f"(status {result.returncode}) {result.stdout}")
            if not should_fail and result.returncode != 0:
                failures.append(f"{rel} with {text!r}: refused: {result.stdout}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
