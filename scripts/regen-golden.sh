#!/usr/bin/env bash
# Regenerates the golden log transcripts in tests/golden/ from a native run,
# for when a change to the log is meant. Review the diff before committing:
#
#   scripts/regen-golden.sh && git diff tests/golden/
#
# The golden test (ctest's "golden", natively and under wine64) only ever
# compares with them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$root"
scripts/build.sh native
python3 tests/golden/golden.py write --runner build/native/bin/golden_runner \
  --module build/native/bin/torvane.so --work build/native/golden-regen
