#!/usr/bin/env bash
# install_test.sh source build: installs the build below a temporary directory (DESTDIR; the
# default prefix is /opt/vorn, which is never written), checks the tree, then runs programs of
# the installed tree with an empty environment (env -i, PATH=/usr/bin:/bin; a display for the
# X programs, on a private Xvfb) on a copy of the demo: without VORN they find their schemas,
# tables, fonts, map, parameter files and the display daemon. The two objects link with the
# README's lines against the installed tree.
set -u
src=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "install_test: $*" >&2; fails=$((fails + 1)); }

if ! DESTDIR="$tmp/stage" cmake --install "$build" > "$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  echo "install_test: cmake --install failed" >&2
  exit 1
fi
root="$tmp/stage/opt/vorn"
[ -d "$root" ] || { echo "install_test: nothing below $tmp/stage/opt/vorn: $(ls -R "$tmp/stage" | head)" >&2; exit 1; }
for p in kelwin kelsh sigview fenwave epimark repload catload phaselink ttbuild flatview packrows parmlist wavsynth \
  velsord; do
  [ -x "$root/bin/$p" ] || fail "no program bin/$p"
done
for f in lib/plotink.o lib/solidscene.o lib/libzid.a lib/libgatherplot_plotink.a include/gpl.h include/solidscene.h \
  data/schemas2/css3.0 data/newfonts.bin data/maps/mapdata data/tables/taup_ttimes/iasp91.hed data/tr/gaps.pf \
  data/pf/demo.pf; do
  [ -e "$root/$f" ] || fail "no $f"
done
[ ! -e "$root/lib/libxharness.a" ] || fail "a test library was installed"

"$src/scripts/demo-copy" "$tmp/demo" "$build" 2>/dev/null
cd "$tmp/demo" || exit 1
# A sanitizer build's settings are all that is kept of the environment.
keep=()
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!v:-}" ] && keep+=("$v=${!v}")
done
run() { env -i PATH=/usr/bin:/bin "${keep[@]}" "$root/bin/$@"; }
out=$(run catload catalogue.pde catalogue 2>&1) || fail "catload: $out"
[ "$(wc -l < catalogue.origin 2>/dev/null)" = 5 ] || fail "catload loaded no origins: $out"
out=$(run ttbuild P -d0 30 -ddelta 10 -ndelta 2 -nz 1 2>&1) || fail "ttbuild: $out"
case $out in *uniform_grid_time_slowness_table*"t P"*) ;; *) fail "ttbuild found no table: $out" ;; esac
out=$(run kelsh report.tcl db/demo 2>&1) || fail "kelsh: $out"
case $out in *"NEAR COAST OF CENTRAL CHILE"*"SKS      1530.29"*) ;; *) fail "kelsh report: $out" ;; esac
out=$(run parmlist demo network_name 2>&1) || fail "parmlist: $out"
case $out in *"Interior Alaska demo"*) ;; *) fail "parmlist: $out" ;; esac
out=$(run flatview -o origins db/demo.origin 2>&1) || fail "flatview: $out"
[ "$(wc -l < origins.origin 2>/dev/null)" = 28 ] || fail "flatview wrote no origins: $out"

# The build tree's staged root finds its own data the same way.
out=$(env -i PATH=/usr/bin:/bin "${keep[@]}" "$build/root/bin/ttbuild" P -d0 30 -ddelta 10 -ndelta 2 -nz 1 2>&1) ||
  fail "the build tree's ttbuild: $out"
case $out in *"t P"*) ;; *) fail "the build tree's ttbuild found no table: $out" ;; esac

# The X programs, with the display as their only setting.
cat > "$tmp/x.sh" <<SH
cd "$tmp/demo" || exit 1
env -i PATH=/usr/bin:/bin DISPLAY="\$DISPLAY" ${keep[*]} "$root/bin/fenwave" db/demo COLA LHZ '2010-058 06:55' 3000 -noic \
  -etime 18 -ps cola.ps > fenwave.out 2>&1 || { echo "fenwave: \$(cat fenwave.out)"; exit 1; }
env -i PATH=/usr/bin:/bin DISPLAY="\$DISPLAY" ${keep[*]} "$root/bin/epimark" db/demo 18 90 > epimark.out 2>&1 ||
  { echo "epimark: \$(cat epimark.out)"; exit 1; }
SH
[ -r db/IU.COLA.00.LH.2010058.mseed ] || fail "demo-copy staged no COLA recording"
out=$("$src/tests/run-with-xvfb" bash "$tmp/x.sh" 2>&1) || fail "$out"
for ps in cola.ps epimark.ps; do
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage "$ps" < /dev/null > /dev/null 2>&1 || fail "no readable $ps"
done

for o in solidscene plotink; do
  out=$("$src/tests/obj/link_c.sh" "$src/README.md" "$root" "$o" "$src/demo/objects" "$src/tests/run-with-xvfb" 2>&1) ||
    fail "$o.o: $out"
done
[ $fails -eq 0 ] && echo "install_test: all good"
exit $((fails > 0))
