#!/usr/bin/env bash
# link_c.sh readme root object sources [wrapper ...]: compiles and links the C program of the
# README's gcc line for <object>.o against a product root (staged or installed) with exactly
# that line, in a scratch directory, then runs it (through the wrapper, such as run-with-xvfb,
# when one is given) and has ghostscript read the page it writes. VORN_LINK_EXTRA is appended
# to the line (a sanitizer build's objects need its runtime).
set -euo pipefail
readme=$1 root=$2 object=$3 sources=$4
shift 4
line=$(grep -E "^ *gcc .*/lib/$object\.o" "$readme" | head -n 1 | sed 's/^ *//')
if [ -z "$line" ]; then
  echo "link_c: no gcc line for $object.o in $readme" >&2
  exit 1
fi
src=$(printf '%s\n' $line | grep -E '^[A-Za-z0-9_]+\.c$' | head -n 1)
if [ -z "$src" ] || [ ! -r "$sources/$src" ]; then
  echo "link_c: the line names no C file of $sources: $line" >&2
  exit 1
fi
prog=${src%.c}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$sources/$src" "$tmp/"
cd "$tmp"
export VORN="$root"
echo "$line"
eval "$line ${VORN_LINK_EXTRA:-}"
"$@" "./$prog" "$prog.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage "$prog.ps" </dev/null
echo "link_c: $object.o linked into $src, ran, and wrote a page ghostscript reads"
