#!/usr/bin/env bash
# Remakes the seeds of fuzz_cabinet_set (fuzz/seeds/cabinet_set) and
# fuzz_tsktool_preview (fuzz/seeds/tsktool_preview): sets cut from the
# corpus's LZX and Quantum folders, and stored and MSZIP sets holding the
# pictures of samples/grid.tsk. Needs the release build of make_set_seeds and
# tsktool (scripts/build release make_set_seeds tsktool) and the corpus.
#   fuzz/seeds/make-set-seeds.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/tsktool" extract samples/grid.tsk "$work/grid" >/dev/null
rm -rf fuzz/seeds/cabinet_set fuzz/seeds/tsktool_preview
"$bin/make_set_seeds" ../shared/corpus "$work/grid" fuzz/seeds
