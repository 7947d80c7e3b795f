#!/usr/bin/env bash
# Runs the packaging tests: the committed icons, and (given a build folder) what the build
# installs and packages.
# Usage: tests/package/run.sh BUILD_DIR [node --test arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ZANFO_BUILD_DIR=$(cd "${1:?build folder}" && pwd)
export ZANFO_BUILD_DIR
shift
exec node --test --test-concurrency=1 --test-timeout=600000 "$@" "$here"/*.test.mjs
