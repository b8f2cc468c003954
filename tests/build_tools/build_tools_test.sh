#!/bin/bash
# Builds destinations from nested parameter files with a real build tool, through the
# dependency files the jobs write, against a staged install of the package:
#   build_tools_test.sh MODE README PREFIX WORK COUNT
# MODE is make, ninja (the README's makefile and ninja file), cmake-ninja or cmake-make
# (the README's CMake project under each generator). Exit 77 when the tool is missing.
set -u
mode=$1 readme=$2 prefix=$3 work=$4 count=$5
case $mode in
make) tools="make" ;;
ninja) tools="ninja" ;;
cmake-ninja) tools="cmake ninja" ;;
cmake-make) tools="cmake make" ;;
esac
for tool in $tools; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (Debian package ${tool/ninja/ninja-build})"; exit 77; }
done
export PATH="$prefix/bin:$PATH"
fail() { echo "FAIL ($mode): $*"; exit 1; }

# The text of a README snippet, from the code block after its marker.
snippet() { awk -v name="$1" '$0 == "<!-- snippet: " name " -->" {on = 1; next} on && /^```/ {if (inside) exit; inside = 1; next} inside' "$readme"; }

rm -rf "$work" && mkdir -p "$work/src" && cd "$work/src" || exit 1
# Each job names TOP.QDX as "top" and one of two nested files; one job in twenty (the
# readers) reads the second, which nests a third. A step rebuilds only a few.
mkdir lib nest
printf 'top' > TOP.QDX
printf 'two' > lib/two.QDX
printf 'zero' > lib/ZERO.QDX
printf 'one' > lib/one.QDX
printf 'hash' > 'lib/s#1.qdx'
printf 'dollar' > 'lib/d$1.qdx'
printf 'sourcepath-lib two\n' > nest/n0.par
printf 'sourcepath-lib zero one paramin-nest/deep.par\n' > nest/n1.par
printf 'sourcepath-lib s#1.qdx d$1.qdx\n' > nest/deep.par
for ((i = 1; i <= count; i++)); do printf 'top paramin-nest/n%d.par\n' $((i % 20 == 1)) > "job$i.par"; done

case $mode in
make)
    snippet Makefile > Makefile
    out=out ext=q57
    build() { make -j16 -s "$@" 2>&1; } ;;
ninja)
    snippet build.ninja | sed '/^build /,$d' > build.ninja
    for ((i = 1; i <= count; i++)); do echo "build out/job$i.q57: dirozevi job$i.par" >> build.ninja; done
    out=out ext=q57
    build() { ninja -j16 "$@" 2>&1; } ;;
cmake-*)
    snippet CMakeLists.txt > CMakeLists.txt
    generator=Ninja
    [ "$mode" = cmake-make ] && generator="Unix Makefiles"
    cmake -S . -B ../build -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" >../configure.log 2>&1 ||
        { cat ../configure.log; fail "configure"; }
    out=../build ext=Q57
    build() { cmake --build ../build -j16 "$@" 2>&1; } ;;
esac
[ -s Makefile ] || [ -s build.ninja ] || [ -s CMakeLists.txt ] || fail "no snippet taken from $readme"

# Every input of the jobs, and the programs, is set back to 2020 before each step, and
# the file a step changes a day ahead: no step waits on a clock, and the build tools'
# own stamps keep the times they take. A destination rebuilt is one whose time changed.
old=1577836800 edited=$(($(date +%s) + 86400))
destinations() { for ((i = 1; i <= count; i++)); do echo "$out/job$i.$ext"; done; }
backdate() {
    find . "$prefix/bin" -type f ! -name '.ninja_*' -exec touch -h -d "@$old" {} +
    destinations | xargs stat -c '%n %.9Y' > ../times 2>/dev/null
}
rebuilt() { destinations | xargs stat -c '%n %.9Y' | diff - ../times | sed -n 's/^< \([^ ]*\) .*/\1/p'; }
jobs_of() { for i in "$@"; do echo "$out/job$i.$ext"; done; }
readers() { for ((i = 1; i <= count; i += 20)); do echo $i; done; }
expect_rebuilt() {
    local what=$1 got want
    shift
    got=$(rebuilt | sort) want=$(jobs_of "$@" | sort)
    [ "$got" = "$want" ] || fail "$what: rebuilt [$(echo $got)] instead of [$(echo $want)]"
}
sound() { destinations | while read -r d; do q57 verify "$d" >/dev/null || echo "$d"; done; }
# What the build tool holds of job2's dependencies.
deps_of_job2() {
    case $mode in
    make) cat out/job2.q57.d ;;
    ninja) ninja -t deps out/job2.q57 | tail -n +2 ;;
    cmake-*) cat ../build/CMakeFiles/dirozevi/job2_Q57.d ;;
    esac
}

backdate
log=$(build) || fail "full build: $log"
bad=$(sound)
[ -z "$bad" ] || fail "full build of $count destinations with -j16: not sound: $bad"
backdate
log=$(build) || fail "second build: $log"
expect_rebuilt "second build" # nothing

touch -d "@$edited" lib/one.QDX
log=$(build) || fail "after touching lib/one.QDX: $log"
expect_rebuilt "a source that only a nested parameter file names" $(readers)
backdate
touch -d "@$edited" lib/ZERO.QDX  # named "zero" after sourcepath-lib: listed as the host holds it
log=$(build) || fail "after touching lib/ZERO.QDX: $log"
expect_rebuilt "a source found through SOURCEPATH- and without regard to case" $(readers)
backdate
touch -d "@$edited" 'lib/d$1.qdx'
log=$(build) || fail "after touching lib/d\$1.qdx: $log"
expect_rebuilt "a source with \$ in its name" $(readers)
backdate
printf 'top lib/two paramin-nest/n1.par\n' > job21.par
touch -d "@$edited" job21.par
log=$(build) || fail "after editing job21.par: $log"
expect_rebuilt "an edited parameter file" 21

# A parameter file and two sources that the jobs no longer read, deleted.
backdate
printf 'sourcepath-lib zero one\n' > nest/n1.par
touch -d "@$edited" nest/n1.par
rm nest/deep.par 'lib/s#1.qdx' 'lib/d$1.qdx'
log=$(build) || fail "after dropping nest/deep.par and deleting it: $log"
expect_rebuilt "a dropped parameter file" $(readers)

# A job that fails leaves what the build knows as it was, and runs again next time.
backdate
before=$(deps_of_job2)
[ -n "$before" ] || fail "no dependencies of job2 known"
printf 'top missing\n' > job2.par
touch -d "@$edited" job2.par
log=$(build) && fail "a failing job passed: $log"
[ "$(deps_of_job2)" = "$before" ] || fail "a failing job changed job2's dependencies"
[ -z "$(find . ../build -name '.dirozevi-*' 2>/dev/null)" ] || fail "a temporary file is left"
log=$(build) && fail "a failing job passed the second time: $log"
echo "$log" | grep -q 'File does not exist: missing' || fail "the failing job did not run again: $log"
printf 'top paramin-nest/n0.par\n' > job2.par
log=$(build) || fail "after mending job2.par: $log"
bad=$(sound)
[ -z "$bad" ] || fail "not sound at the end: $bad"
echo "$mode: $count destinations built, tracked and rebuilt as their files changed"
