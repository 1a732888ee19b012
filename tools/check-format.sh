#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as the repository's .clang-format says (Debian's
# clang-format). With --fix, formats them in place instead. Exit 1 names the files and the command
# that fixes them.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null || { echo "clang-format is missing: run tools/setup.sh" >&2; exit 1; }

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi

# One clang-format run over all files; its findings name each file that differs.
mapfile -t unformatted < <(clang-format --dry-run "${files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: .*/\1/p' | sort -u)
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "These files are not formatted as .clang-format says:" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    echo "Fix them with: tools/check-format.sh --fix" >&2
    exit 1
fi
echo "==> formatting: all ${#files[@]} C++ files as .clang-format says"
