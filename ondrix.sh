#!/usr/bin/env bash
# Set-up, build, run and test in one place.
#   ./ondrix.sh run    installs what is missing, builds, starts the program
#   ./ondrix.sh test quick  the normal build's tests without the slow ones (tests/slow-tests.txt)
#   ./ondrix.sh test   installs what is missing, builds and runs every test twice:
#                      a normal build and an AddressSanitizer + UBSan build
#                      and a short smoke run of every fuzz target (clang build)
#   ./ondrix.sh bench  builds and runs the benchmarks (release build)
#   ./ondrix.sh fuzz [SECONDS]  builds the fuzz targets and runs each for SECONDS (60),
#                      keeping the corpus it grows in build-fuzz/fuzz/corpus/
#   ./ondrix.sh tsan   builds build-tsan/ with ThreadSanitizer and runs the threaded suites
#                      (the player, the component, the engine's encode workers)
#   ./ondrix.sh package  builds the Debian package (build/package/ondrix_VERSION_amd64.deb)
#                      and checks what it holds
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${JOBS:-2}

PACKAGES=(build-essential cmake pkg-config qt6-base-dev libavcodec-dev libavformat-dev libavutil-dev
          libswscale-dev libswresample-dev libavfilter-dev libavdevice-dev libsdl1.2-dev libgtest-dev
          xvfb xauth x11-utils fonts-dejavu-extra clang libclang-rt-14-dev locales
          dpkg-dev file help2man librsvg2-bin desktop-file-utils nlohmann-json3-dev)

install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    export DEBIAN_FRONTEND=noninteractive
    if ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; then
        $sudo apt-get update -q
        $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

build() { # folder, extra cmake args...
    local dir=$1; shift
    cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$JOBS"
}

# Tests that open windows or play sound need an X server; start one when there is none.
with_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
        "$@"
        return
    fi
    # -noreset: an X server resets when its last client leaves and refuses connections
    # while it does, which a test that opens the display right after another closed it
    # would meet.
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
}

# The fuzz targets: clang's libFuzzer with AddressSanitizer and UBSan, in a tree of their own.
build_fuzz() {
    CC=clang CXX=clang++ build "$ROOT/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDRIX_FUZZ=ON
}

# What the sanitizers of the test and fuzz runs are told, unless the caller says otherwise.
sanitizer_env() {
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-use_tls=0:suppressions=$ROOT/tests/lsan.supp}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
}

# The Debian package from a normal build, then a look inside it: the desktop entry is
# valid, and the unpacked programs find their libraries from another folder.
package() { # folder
    local dir=$1
    rm -rf "$dir/package"
    (cd "$dir" && cpack -G DEB >/dev/null)
    local deb
    deb=$(ls "$dir"/package/ondrix_*.deb)
    echo "== package: $deb"
    dpkg-deb --info "$deb" | grep -E "^ (Package|Version|Depends):"
    local root="$dir/package/root" elsewhere
    dpkg-deb -x "$deb" "$root"
    desktop-file-validate "$root/usr/share/applications/ondrix.desktop"
    for f in usr/bin/ondrix usr/bin/ondrix-cli usr/share/man/man1/ondrix.1.gz usr/share/man/man1/ondrix-cli.1.gz \
             usr/share/icons/hicolor/scalable/apps/ondrix.svg usr/share/icons/hicolor/48x48/apps/ondrix.png \
             usr/lib/ondrix/LibAV/libmyutil.so usr/lib/ondrix/ondrix/play.bmp \
             usr/share/doc/ondrix/copyright usr/share/doc/ondrix/changelog.Debian.gz; do
        [ -e "$root/$f" ] || { echo "package: $f missing" >&2; return 1; }
    done
    elsewhere=$(mktemp -d)
    "$dir/bin/ondrix-fixtures" "$elsewhere" >/dev/null
    (cd "$elsewhere" && "$root/usr/bin/ondrix-cli" --version && "$root/usr/bin/ondrix" --version \
        && "$root/usr/bin/ondrix-cli" probe sample.mp4 | grep -E "^(File|Duration):")
    rm -rf "$elsewhere"
}

# The threaded suites (player, component, encode workers, overview reader) under
# ThreadSanitizer, one at a time: they share the display and the sound driver's file.
run_tsan() {
    cmake -S "$ROOT" -B "$ROOT/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDRIX_TSAN=ON \
        -DONDRIX_BENCH=OFF -DONDRIX_TESTS=ON >/dev/null
    # Only what the threaded suites need.
    cmake --build "$ROOT/build-tsan" -j"$JOBS" --target PlayerTest PlayerWindowTest ConvertComponentTest \
        ConvertComponentStormTest EncodeWorkersTest OverviewReaderTest libav_folder
    (export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp}
     cd "$ROOT/build-tsan" && with_display ctest --output-on-failure --no-tests=error -L threads -j1 --timeout 900)
}

run_tests() { # folder
    local dir=$1
    # A tree configured without tests must fail, not pass with nothing run.
    (cd "$dir" && with_display ctest --output-on-failure --no-tests=error -j"$JOBS" --timeout 600)
}

case "${1:-}" in
run)
    install_packages
    build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    # A generated sample clip goes into the play list.
    sample="$ROOT/build/sample"
    mkdir -p "$sample"
    "$ROOT/build/bin/ondrix-fixtures" "$sample" >/dev/null
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
        exec "$ROOT/build/bin/Ondrix" "$sample/sample.mp4" "$sample/sample.mp3"
    fi
    echo "No display here, so the window cannot open. Saving 1 s to 2 s of the sample clip" \
         "with ondrix-cli trim instead (the window's save on the command line):"
    "$ROOT/build/bin/ondrix-cli" trim --start 1 --end 2 -y -o "$sample/sample-trimmed.mp4" "$sample/sample.mp4"
    exec "$ROOT/build/bin/ondrix-cli" probe "$sample/sample-trimmed.mp4"
    ;;
test)
    install_packages
    if [ "${2:-}" = quick ]; then
        # The team's quick loop: the normal build without the tests that take real time.
        build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDRIX_TESTS=ON
        slow=$(grep -v '^#' "$ROOT/tests/slow-tests.txt" | grep . | paste -sd'|')
        (cd "$ROOT/build" && with_display ctest --output-on-failure --no-tests=error -j"$JOBS" --timeout 600 -E "$slow")
        exit
    fi
    echo "== normal build"
    build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDRIX_TESTS=ON
    run_tests "$ROOT/build"
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
    build "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DONDRIX_SANITIZE=ON -DONDRIX_BENCH=OFF -DONDRIX_TESTS=ON
    (sanitizer_env && run_tests "$ROOT/build-asan")
    echo "== ThreadSanitizer build: the threaded suites"
    run_tsan
    echo "== Debian package"
    package "$ROOT/build"
    echo "== fuzz targets: smoke run"
    build_fuzz
    (cd "$ROOT/build-fuzz" && ctest --output-on-failure --no-tests=error -L fuzz)
    ;;
fuzz)
    install_packages
    seconds=${2:-60}
    build_fuzz
    sanitizer_env
    dir="$ROOT/build-fuzz/fuzz"
    mkdir -p "$dir/logs" "$dir/artifacts"
    status=0
    for target in probe convert trim player options joboptions cutlist; do
        mkdir -p "$dir/corpus/$target"
        # The target's own flags (input size, dictionary), as its smoke test takes them.
        mapfile -t extra < <(grep . "$dir/$target.args" || true)
        echo "== $target: ${seconds} s"
        # Low priority: the machine is shared, and one job keeps the other core free.
        # The player shows its pictures on an X display (Xvfb when there is none).
        runner=()
        [ "$target" = player ] && runner=(with_display)
        if ! "${runner[@]}" nice -n 19 "$ROOT/build-fuzz/bin/ondrix-fuzz-$target" -max_total_time="$seconds" -timeout=60 \
                -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" "${extra[@]}" \
                "$dir/corpus/$target" "$dir/seeds/$target" "$dir/regressions/$target" >"$dir/logs/$target.log" 2>&1; then
            status=1
            echo "   found something: $dir/logs/$target.log, inputs in $dir/artifacts/"
        fi
        grep -E "^#[0-9]+[[:space:]]+DONE|average_exec_per_sec|peak_rss_mb" "$dir/logs/$target.log" | sed 's/^/   /' || true
        echo "   corpus: $(find "$dir/corpus/$target" -type f | wc -l) inputs"
    done
    exit $status
    ;;
tsan)
    install_packages
    run_tsan
    ;;
package)
    install_packages
    build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    package "$ROOT/build"
    ;;
bench)
    install_packages
    build "$ROOT/build-release" -DCMAKE_BUILD_TYPE=Release -DONDRIX_TESTS=ON
    shift
    # The player's benchmark draws into a window: every program runs with a display.
    for b in "$ROOT"/build-release/bin/ondrix-bench*; do with_display "$b" "$@"; done
    ;;
*)
    echo "usage: $0 run|test [quick]|bench|tsan|package|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
