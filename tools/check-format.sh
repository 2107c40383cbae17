#!/usr/bin/env bash
# Fails, naming each file, when a C++ source of the tree differs from what
# clang-format makes of it with the committed .clang-format.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=${CLANG_FORMAT:-clang-format}
command -v "$format" > /dev/null || {
    echo "check-format: $format not found (tools/install-deps.sh installs it)" >&2
    exit 1
}
if [ -d .git ] || [ -f .git ]; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find src tests bench fuzz -name '*.cpp' -o -name '*.h' | sort)
fi
export format
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -r -P "$(nproc)" -n 16 sh -c \
    'for f; do [ ! -f "$f" ] || "$format" --style=file --dry-run -Werror "$f" > /dev/null 2>&1 || echo "$f"; done' sh |
    sort)
if [ ${#bad[@]} -gt 0 ]; then
    echo "check-format: ${#bad[@]} file(s) differ from .clang-format (run clang-format -i on them):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files formatted"
