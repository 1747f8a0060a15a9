#!/usr/bin/env bash
# readme_examples_test.sh source build: every example of the README's table of programs, run as
# a reader runs them: in a new shell with the exports of scripts/env, in a working copy of the
# demo made by scripts/demo-copy, under a private Xvfb. Each must end with status 0 (sigview
# is sent the key q once its window is up, and each line it says is found in the README; the
# objects' examples run after their link lines).
set -u
src=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
readme="$src/README.md"
"$src/scripts/demo-copy" "$tmp/demo" "$build" 2>/dev/null || exit 1

# The first code span of each table row's third column, by the row's first column.
examples=$(awk -F'|' '/^\| *[a-z.]+ *\| .* \| *`/ {
    name = $2; gsub(/ /, "", name)
    cell = $0; sub(/^\|[^|]*\|[^|]*\| */, "", cell)
    if (match(cell, /`[^`]*`/)) print name "\t" substr(cell, RSTART + 1, RLENGTH - 2)
  }' "$readme")
count=$(printf '%s\n' "$examples" | grep -c .)
# One example for each program and object the suite delivers, and no other.
delivered="catload epimark fenwave flatview kelsh kelwin packrows parmlist phaselink plotink.o repload
  sigview solidscene.o ttbuild wavsynth"
want=$(printf '%s\n' $delivered | sort)
got=$(printf '%s\n' "$examples" | cut -f1 | sort)
if [ "$got" != "$want" ]; then
  echo "readme_examples: the table's examples are not one for each of: $delivered" >&2
  diff <(echo "$want") <(echo "$got") >&2
  exit 1
fi
links=$(grep -E '^ +gcc ' "$readme" | sed 's/^ *//')

{
  echo 'eval "$('"$src"'/scripts/env '"$build"')" || exit 1'
  echo "cd '$tmp/demo' || exit 1"
  echo 'fails=0'
  printf '%s\n' "$links" | while IFS= read -r l; do
    printf '%s ${VORN_LINK_EXTRA:-} || { echo "link line failed: %s"; fails=$((fails + 1)); }\n' "$l" "${l%% *}"
  done
  printf '%s\n' "$examples" | while IFS=$'\t' read -r name cmd; do
    if [ "$name" = sigview ]; then
      # In the background until its window maps; q quits it.
      printf '( %s ) > sigview.out 2>&1 &\n' "$cmd"
      echo 'pid=$!; wid=$(timeout 30 xdotool search --sync --onlyvisible --name "db/demo$" | head -n 1)'
      echo 'if [ -n "$wid" ]; then sleep 1; xdotool mousemove --window "$wid" 300 250 key q; else kill $pid; fi'
      echo 'wait $pid; rc=$?'
      # What it says of the demo, the README says why.
      printf '%s\n' 'while IFS= read -r l; do grep -qF -- "${l#sigview: }" '"'$readme'"' ||' \
        '  { echo "sigview said what the README does not explain: $l"; fails=$((fails + 1)); }; done < sigview.out'
    else
      printf '( %s ) > %s.out 2>&1; rc=$?\n' "$cmd" "$name"
    fi
    printf 'if [ $rc -ne 0 ]; then echo "%s: status $rc: $(cat %s.out)"; fails=$((fails + 1)); fi\n' "$name" "$name"
  done
  echo 'exit $fails'
} > "$tmp/examples.sh"

# A sanitizer build's settings are all that is kept of the environment.
keep=()
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS VORN_LINK_EXTRA; do
  [ -n "${!v:-}" ] && keep+=("$v=${!v}")
done
if out=$(env -i PATH=/usr/bin:/bin HOME="$tmp" "${keep[@]}" "$src/tests/run-with-xvfb" bash "$tmp/examples.sh" 2>&1); then
  echo "readme_examples: all $count examples ran with status 0"
  exit 0
fi
echo "readme_examples: $out" >&2
echo "--- the commands run:" >&2
cat "$tmp/examples.sh" >&2
exit 1
