#!/usr/bin/env bash
# make_test.sh source: the top-level Makefile's build, dependency check and install steps, run in
# scratch build directories: a missing package stops the build before anything is configured
# and names the command that installs it; a configure that fails leaves no cache, so the next
# run configures again (not "No rule to make target 'Makefile'"); a missing reference data file
# stops the configure, named; other settings configure again; make install hands DESTDIR and
# PREFIX to cmake --install.
set -u
src=$1
# The steps are judged as a user's make runs them: settings of the make that runs the suite
# (make asan CMAKE_FLAGS=...) would reach every make below through the environment.
unset MAKEFLAGS MFLAGS MAKELEVEL CMAKE_FLAGS
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "make_test: $*" >&2; fails=$((fails + 1)); }

# A check that finds a package missing, and an install that cannot install it.
cat > "$tmp/deps" <<'SH'
#!/bin/sh
echo "$*" >> "$(dirname "$0")/deps.log"
if [ "$1" = "--check" ]; then echo "Missing packages: tclx8.4-dev" >&2; fi
exit 1
SH
printf '#!/bin/sh\nexit 0\n' > "$tmp/ok"
chmod +x "$tmp/deps" "$tmp/ok"

out=$(make -s -C "$src" build BUILD="$tmp/b1" INSTALL_DEPS="$tmp/deps" 2>&1)
[ $? -ne 0 ] || fail "make build went on with a package missing"
case $out in *"Missing packages: tclx8.4-dev"*) ;; *) fail "the missing package is not named: $out" ;; esac
case $out in *"install them with $tmp/deps"*) ;; *) fail "the install command is not named: $out" ;; esac
[ "$(head -n 1 "$tmp/deps.log" 2>/dev/null)" = "--check" ] || fail "the check did not come first: $(cat "$tmp/deps.log")"
[ ! -e "$tmp/b1" ] || fail "configured although a package is missing"
# The plain make is the build.
: > "$tmp/deps.log"
make -s -C "$src" BUILD="$tmp/b1" INSTALL_DEPS="$tmp/deps" > /dev/null 2>&1
[ "$(head -n 1 "$tmp/deps.log")" = "--check" ] || fail "make without a target does not check the packages"

# A configure that fails (no such compiler) leaves no cache; the next run configures again.
for run in 1 2; do
  out=$(make -C "$src" build BUILD="$tmp/b2" INSTALL_DEPS="$tmp/ok" \
    CMAKE_FLAGS="-DCMAKE_C_COMPILER=/nonexistent/cc -DCMAKE_CXX_COMPILER=/nonexistent/c++" 2>&1)
  [ $? -ne 0 ] || fail "run $run: a configure without a compiler succeeded"
  [ ! -e "$tmp/b2/CMakeCache.txt" ] || fail "run $run: the failed configure left its cache"
  case $out in *"No rule to make target"*) fail "run $run: $out" ;; esac
  case $out in *"cmake -S . -B $tmp/b2"*) ;; *) fail "run $run did not configure: $out" ;; esac
done

# A source tree that lacks a file of refdata/ stops at configure, naming the file and where it
# belongs (the check comes before anything else is read, so the top of the tree is enough).
mkdir -p "$tmp/src"
cp -r "$src/CMakeLists.txt" "$src/cmake" "$src/refdata" "$tmp/src/"
rm "$tmp/src/refdata/models/ak135.tvel"
out=$(cmake -S "$tmp/src" -B "$tmp/b4" 2>&1)
[ $? -ne 0 ] || fail "a configure without refdata/models/ak135.tvel succeeded"
case $out in *"$tmp/src/refdata/models/ak135.tvel"*"belong in refdata/"*) ;; *) fail "the missing file is not named: $out" ;; esac

# Other settings than the build directory was configured with configure it again, from a new
# cache; the same settings do not (a stand-in cmake records what it is asked).
mkdir -p "$tmp/bin" "$tmp/b5"
cat > "$tmp/bin/cmake" <<'SH'
#!/bin/sh
echo "DESTDIR=${DESTDIR:-} $*" >> "$(dirname "$0")/cmake.log"
case "$*" in "-S "*) b=$(printf '%s\n' "$*" | sed 's/.*-B \([^ ]*\).*/\1/'); : > "$b/Makefile"; : > "$b/CMakeCache.txt" ;; esac
SH
chmod +x "$tmp/bin/cmake"
mk() { PATH="$tmp/bin:$PATH" make -s -C "$src" build BUILD="$tmp/b5" INSTALL_DEPS="$tmp/ok" JOBS=1 "$@" > /dev/null 2>&1; }
configured() { grep -c -- "^DESTDIR= -S \. -B $tmp/b5 -DCMAKE_BUILD_TYPE=RelWithDebInfo${1:+ $1}\$" "$tmp/bin/cmake.log"; }
mk || fail "make build failed"
mk || fail "make build failed"
[ "$(configured "")" = 1 ] || fail "the same settings configured again: $(cat "$tmp/bin/cmake.log")"
echo keep > "$tmp/b5/CMakeCache.txt"
mk CMAKE_FLAGS=-DVORN_BENCH=ON || fail "make build with CMAKE_FLAGS failed"
[ "$(configured -DVORN_BENCH=ON)" = 1 ] || fail "new CMAKE_FLAGS did not configure again: $(cat "$tmp/bin/cmake.log")"
[ ! -s "$tmp/b5/CMakeCache.txt" ] || fail "the old cache was kept for new settings"
mk CMAKE_FLAGS=-DVORN_BENCH=ON
mk
[ "$(configured -DVORN_BENCH=ON)" = 1 ] && [ "$(configured "")" = 2 ] ||
  fail "dropping CMAKE_FLAGS did not configure again: $(cat "$tmp/bin/cmake.log")"
rm -f "$tmp/bin/cmake.log"

# make install: the build, then cmake --install with DESTDIR and PREFIX (a stand-in cmake
# records what it is asked; the build directory is already configured).
mkdir -p "$tmp/bin" "$tmp/b3"
: > "$tmp/b3/Makefile"
cat > "$tmp/bin/cmake" <<'SH'
#!/bin/sh
echo "DESTDIR=${DESTDIR:-} $*" >> "$(dirname "$0")/cmake.log"
SH
chmod +x "$tmp/bin/cmake"
PATH="$tmp/bin:$PATH" make -s -C "$src" install BUILD="$tmp/b3" INSTALL_DEPS="$tmp/ok" JOBS=1 \
  DESTDIR="$tmp/dest" PREFIX=/usr/local/vorn > /dev/null 2>&1 || fail "make install failed"
log=$(cat "$tmp/bin/cmake.log" 2>/dev/null)
[ "$(printf '%s\n' "$log" | sed -n 1p | sed 's/^DESTDIR=[^ ]* //')" = "--build $tmp/b3 -j 1" ] ||
  fail "make install did not build first: $log"
[ "$(printf '%s\n' "$log" | sed -n 2p)" = "DESTDIR=$tmp/dest --install $tmp/b3 --prefix /usr/local/vorn" ] ||
  fail "make install ran: $log"
: > "$tmp/bin/cmake.log"
PATH="$tmp/bin:$PATH" make -s -C "$src" install BUILD="$tmp/b3" INSTALL_DEPS="$tmp/ok" JOBS=1 > /dev/null 2>&1
[ "$(tail -n 1 "$tmp/bin/cmake.log")" = "DESTDIR= --install $tmp/b3" ] ||
  fail "make install without PREFIX ran: $(cat "$tmp/bin/cmake.log")"

[ $fails -eq 0 ] && echo "make_test: all good"
exit $((fails > 0))
