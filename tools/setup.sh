#!/usr/bin/env bash
# Installs the packages the build and the tests need, when they are missing.
set -euo pipefail
needed=()
command -v cmake >/dev/null || needed+=(cmake)
command -v ninja >/dev/null || needed+=(ninja-build)
command -v g++ >/dev/null || needed+=(g++)
command -v xmllint >/dev/null || needed+=(libxml2-utils)
command -v python3 >/dev/null || needed+=(python3)
command -v clang-format >/dev/null || needed+=(clang-format)
[ -e /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || [ -e /usr/lib/cmake/GTest/GTestConfig.cmake ] || needed+=(libgtest-dev libgmock-dev)
[ -e /usr/lib/x86_64-linux-gnu/cmake/benchmark/benchmarkConfig.cmake ] || needed+=(libbenchmark-dev)
# The numpy references of bench/ (system interpreter, which the package serves).
/usr/bin/python3 -c "import numpy" 2>/dev/null || needed+=(python3-numpy)
# Reference solutions computed by tests and benchmarks (sparse solvers, fine-grid ODEs).
/usr/bin/python3 -c "import scipy" 2>/dev/null || needed+=(python3-scipy)
# The example basin's picture of discharge and storages (tools/plot_basin.py).
/usr/bin/python3 -c "import matplotlib" 2>/dev/null || needed+=(python3-matplotlib)
# Terrain aspects the flow-direction tests compare against.
command -v gdaldem >/dev/null || needed+=(gdal-bin)
if [ ${#needed[@]} -gt 0 ]; then
  echo "installing: ${needed[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${needed[@]}"
fi
