#!/usr/bin/env python3
"""Shares of the model's modules in a perf profile of a korvo run.

usage: module_shares.py PERF_DATA BUILD_DIR

Every sampled function is looked up among the functions the object files of the korvo
libraries in BUILD_DIR define (nm), and each object file belongs to one module by its
library and file name; samples outside the libraries are shown by their library.
"""
import collections
import glob
import os
import re
import subprocess
import sys

# (library, object-file prefixes, module); the first match wins, a library's last entry
# takes its other files.
MODULES = [
    ("meteo", ("expokorr",), "radiation correction"),
    ("meteo", ("precicorr",), "precipitation correction"),
    ("meteo", ("superposition",), "regional superposition"),
    ("meteo", ("",), "interpolation of the inputs"),
    ("surface", ("etp",), "evapotranspiration"),
    ("surface", ("interzep",), "interception"),
    ("surface", ("lake",), "lake"),
    ("surface", ("",), "snow and glaciers"),
    ("soil", ("gwflow",), "groundwater"),
    ("soil", ("irrigate",), "irrigation"),
    ("soil", ("soilheat", "soilthaw", "unsatzonheat"), "soil heat"),
    ("soil", ("tracertransport", "unsatzontracers"), "tracer transport"),
    ("soil", ("lakes",), "lake"),
    ("soil", ("",), "unsaturated zone"),
    ("tables", ("soilhydraulics", "soiltypeentry", "rootzonewater"), "unsaturated zone"),
    ("tables", ("",), "land-use parameters"),
    ("overland", ("surfrout", "overlandkernels"), "surface routing"),
    ("overland", ("",), "silting-up"),
    ("routing", ("",), "discharge routing"),
    ("core", ("gridfile", "gridfileio", "gridtext", "asciigridheader", "gridoutputs", "stackfile",
              "gifreader", "replacingfile"), "grid files"),
    ("core", ("zonalstatistic", "routstatistic"), "statistics"),
    ("core", ("",), "framework"),
    ("app", ("",), "framework"),
    ("setup", ("",), "set-up"),
]


def module_of(library, obj):
    for lib, prefixes, name in MODULES:
        if lib == library and any(obj.startswith(p) for p in prefixes):
            return name
    return library


def strip_parameters(name):
    # "a::f(int) const" -> "a::f", as perf names functions.
    name = re.sub(r"\s*(const|volatile|&|&&)*\s*$", "", name)
    if not name.endswith(")"):
        return name
    depth = 0
    for i in range(len(name) - 1, -1, -1):
        if name[i] == ")":
            depth += 1
        elif name[i] == "(":
            depth -= 1
            if depth == 0:
                return name[:i]
    return name


def defined_functions(build):
    where = {}
    owners = collections.defaultdict(collections.Counter)
    for archive in sorted(glob.glob(os.path.join(build, "src", "*", "libkorvo_*.a"))):
        library = os.path.basename(archive)[len("libkorvo_"):-2]
        out = subprocess.run(["nm", "-C", "--defined-only", archive], capture_output=True,
                             text=True, check=True).stdout
        obj = None
        for line in out.splitlines():
            if line.endswith(".o:"):
                obj = line[:-3].replace(".cpp", "")
                continue
            parts = line.split(" ", 2)
            if len(parts) < 3 or parts[1] not in "TtWw":
                continue
            name = strip_parameters(parts[2])
            module = module_of(library, obj)
            where.setdefault(name, module)
            qualifier = name.split("::")[0] if "::" in name else None
            if qualifier:
                owners[qualifier][module] += 1
    return where, owners


def main(data, build):
    where, owners = defined_functions(build)
    report = subprocess.run(["perf", "report", "-i", data, "--no-children", "--fields", "overhead,dso,sym",
                             "--stdio", "-q", "-g", "none", "--percent-limit", "0"],
                            capture_output=True, text=True, check=True).stdout
    shares = collections.Counter()
    for line in report.splitlines():
        m = re.match(r"\s*([0-9.]+)%\s+(\S+)\s+\[(.)\]\s+(.*?)\s*$", line)
        if not m:
            continue
        share, dso, kind, symbol = float(m.group(1)), m.group(2), m.group(3), m.group(4)
        if kind == "k":
            shares["kernel (page faults, file input and output)"] += share
            continue
        if dso.startswith("lib") or dso.startswith("ld-"):
            shares["%s (outside the model's code)" % re.sub(r"\.so.*", "", dso)] += share
            continue
        module = where.get(symbol)
        if module is None and "::" in symbol:
            qualifier = symbol.split("::")[0]
            if owners.get(qualifier):
                module = owners[qualifier].most_common(1)[0][0]
        shares[module or "other model code"] += share
    total = sum(shares.values())
    print("share of the run time per module (perf samples, %d%% assigned):" % round(total))
    for module, share in shares.most_common():
        print("  %6.2f%%  %s" % (share, module))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
