#!/usr/bin/env bash
# Builds the release program as it was at a commit, tag or branch, in a
# worktree of its own under build/NAME/src (kept, so the next build is
# quick), and prints the program's path. Used by the benchmark and the
# incidents' script to run an earlier build beside this one.
#
#   bench/program-at.sh REV NAME JOBS
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
REV="${1:?a commit}"
NAME="${2:?a name under build/}"
JOBS="${3:?build parallelism}"
COMMIT="$(git -C "$ROOT" rev-parse --verify "$REV^{commit}")"
SRC="$ROOT/build/$NAME/src"
if [ ! -e "$SRC/.git" ]; then
  mkdir -p "$ROOT/build/$NAME"
  git -C "$ROOT" worktree add --force --detach "$SRC" "$COMMIT" >/dev/null
fi
git -C "$SRC" checkout --quiet --detach "$COMMIT"
(cd "$SRC" && cmake --preset release >/dev/null && cmake --build --preset release -j"$JOBS" --target api-lumora >/dev/null)
echo "$SRC/build/release/api-lumora"
