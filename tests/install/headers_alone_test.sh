#!/usr/bin/env bash
# headers_alone_test.sh include-dir cc c++ [-Idir ...]: every public header of the installed
# include directory compiles on its own, as C and as C++, with nothing included before it: a
# header that uses what it does not include (std::span without <span>) fails here rather than
# in a user's program.
set -u
inc=$1 cc=$2 cxx=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
count=0
for h in "$inc"/*.h; do
    name=$(basename "$h")
    printf '#include "%s"\n' "$name" > "$tmp/alone.c"
    cp "$tmp/alone.c" "$tmp/alone.cpp"
    if ! "$cc" -std=c99 -Wall -Wextra -Werror -fsyntax-only -I"$inc" "$@" "$tmp/alone.c" 2> "$tmp/err"; then
        echo "headers_alone: $name does not compile alone as C:" >&2
        cat "$tmp/err" >&2
        fails=$((fails + 1))
    fi
    if ! "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$inc" "$@" "$tmp/alone.cpp" 2> "$tmp/err"; then
        echo "headers_alone: $name does not compile alone as C++:" >&2
        cat "$tmp/err" >&2
        fails=$((fails + 1))
    fi
    count=$((count + 1))
done
[ "$count" -gt 0 ] || { echo "headers_alone: no header in $inc" >&2; exit 1; }
echo "headers_alone: $count headers, $fails failures"
[ "$fails" -eq 0 ]
