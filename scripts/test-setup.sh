#!/usr/bin/env bash
# Tests scripts/setup.sh on simulated fresh machines: a PATH holding only the
# tools a case gives it (small stand-ins that answer the version questions
# setup asks), an empty system root for headers and libraries, and a stand-in
# apt-get that logs what it is asked for and then "installs" it.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
setup="$root/scripts/setup.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL [$case_name]: $1"; failures=$((failures + 1)); }

# Stand-ins. Each writes a small script into $bin.
tool() { printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1"; chmod +x "$bin/$1"; }
# cargo answers `cargo clippy --version` only when cargo-clippy is there too.
give_cargo() {
  tool cargo '[ "$1" = clippy ] && ! [ -x "$(dirname "$0")/cargo-clippy" ] && exit 101; echo "cargo 1.95.0"'
  tool rustc 'echo "rustc 1.95.0"'
  tool cargo-clippy 'echo clippy'
}
give_gxx() { tool g++ 'case "$1" in -dumpversion) echo 12;; --version) echo "g++ (Debian 12.2.0) 12.2.0";; esac'; }
give_clang() {
  tool clang++ "case \"\$1\" in -print-resource-dir) echo /res;; -dumpversion) echo 14;; --version) echo 'Debian clang version 14.0.6';; esac"
  mkdir -p "$sys/res/lib/linux" && : >"$sys/res/lib/linux/libclang_rt.fuzzer-x86_64.a"
}
give_gtest() { mkdir -p "$sys/usr/include/gtest" && : >"$sys/usr/include/gtest/gtest.h"; }
give_gbench() { mkdir -p "$sys/usr/include/benchmark" && : >"$sys/usr/include/benchmark/benchmark.h"; }
give_go() { tool go 'echo "go version go1.26.8 linux/amd64"'; }
give_all() {
  give_cargo; give_gxx; give_clang; give_gtest; give_go
  for t in cmake ninja pkg-config python3; do tool "$t" 'echo 1.0'; done
}
# apt-get that records its arguments and provides what each package stands for.
give_apt() {
  local chmod mkdir
  chmod=$(command -v chmod) mkdir=$(command -v mkdir)
  cat >"$bin/apt-get" <<EOF
#!/bin/bash
echo "\$*" >>"$work/apt.log"
[ "\$1" = install ] || exit 0
for p in "\$@"; do
  case "\$p" in
    cmake) printf '#!/bin/sh\necho 3.25\n' >"$bin/cmake"; $chmod +x "$bin/cmake" ;;
    ninja-build) printf '#!/bin/sh\necho 1.11\n' >"$bin/ninja"; $chmod +x "$bin/ninja" ;;
    pkg-config) printf '#!/bin/sh\necho 1.8\n' >"$bin/pkg-config"; $chmod +x "$bin/pkg-config" ;;
    libgtest-dev) $mkdir -p "$sys/usr/include/gtest" && : >"$sys/usr/include/gtest/gtest.h" ;;
    libbenchmark-dev) $mkdir -p "$sys/usr/include/benchmark" && : >"$sys/usr/include/benchmark/benchmark.h" ;;
  esac
done
EOF
  chmod +x "$bin/apt-get"
}

# A fresh case: an empty PATH directory (but for what bash scripts always
# use), an empty system root, and a root user (the stand-in `id`).
start() {
  case_name=$1
  bin="$work/$case_name/bin" sys="$work/$case_name/sys"
  mkdir -p "$bin" "$sys"
  rm -f "$work/apt.log"
  for t in dirname head; do ln -s "$(command -v "$t")" "$bin/$t"; done
  tool id 'echo 0'
}
run() {
  out=$(env -i PATH="$bin" HOME="$work" SETUP_SYSROOT="$sys" SETUP_GO=/nonexistent/go \
    SETUP_JAEGER="$work/jaeger" "$BASH" "$setup" "$@" 2>&1)
  rc=$?
}
expect_rc() { [ "$rc" = "$1" ] || fail "exit code $rc, expected $1; output:"$'\n'"$out"; }
expect_out() { grep -qF -- "$1" <<<"$out" || fail "output lacks '$1'; output:"$'\n'"$out"; }
expect_no_out() { grep -qF -- "$1" <<<"$out" && fail "output has '$1'; output:"$'\n'"$out"; }
expect_apt() { [ "$(cat "$work/apt.log" 2>/dev/null)" = "$1" ] || fail "apt-get calls: '$(cat "$work/apt.log" 2>/dev/null)', expected '$1'"; }

tool_jaeger() { printf '#!/bin/sh\n' >"$work/jaeger"; chmod +x "$work/jaeger"; }
tool_jaeger

# 1. Everything there: silent success, no package manager asked.
start present; give_all; give_apt
run test; expect_rc 0; expect_apt ""
[ -z "$out" ] || fail "expected no output, got: $out"

# 2. The development machine without CMake, Ninja, GoogleTest and clang, and
#    no way to install: each missing piece named, with the commands.
start report; give_cargo; give_gxx; give_go
tool pkg-config 'echo 1'; tool python3 'echo 3'
run --check test; expect_rc 1
for name in "  - CMake" "  - Ninja" "  - GoogleTest" "  - clang with libFuzzer and sanitizers"; do expect_out "$name"; done
for name in "  - C++17 compiler" "  - Go 1" "  - pkg-config" "  - Python 3" "  - Rust toolchain"; do expect_no_out "$name"; done
expect_out "Debian/Ubuntu: sudo apt-get install cmake ninja-build libgtest-dev clang libclang-rt-14-dev"
expect_out "Fedora:        sudo dnf install cmake ninja-build gtest-devel clang compiler-rt"
expect_out "macOS:         brew install cmake ninja googletest llvm"
expect_apt ""

# 3. The same machine with apt-get: installs exactly what is missing, then
#    passes; a second run installs nothing.
start install; give_cargo; give_gxx; give_go; give_clang
tool pkg-config 'echo 1'; tool python3 'echo 3'; give_apt
run test; expect_rc 0
expect_out "installing with apt-get: cmake ninja-build libgtest-dev"
expect_apt "install -y --no-install-recommends cmake ninja-build libgtest-dev"
rm -f "$work/apt.log"
run test; expect_rc 0; expect_apt ""

# 4. No C++ compiler and no Rust: the demo profile names just those two and
#    says how to get them everywhere.
start bare
run --check demo; expect_rc 1
expect_out "  - Rust toolchain (cargo, rustc)"
expect_out "  - C++17 compiler (g++ 7+ or clang++ 5+)"
expect_out "Rust toolchain (cargo, rustc): install rustup from https://rustup.rs"
expect_out "Debian/Ubuntu: sudo apt-get install g++"
expect_out "Fedora:        sudo dnf install gcc-c++"
expect_out "macOS, C++17 compiler (g++ 7+ or clang++ 5+): xcode-select --install"
expect_no_out "CMake"

# 5. A compiler too old for C++17 does not count.
start old-gxx; give_cargo
tool g++ 'case "$1" in -dumpversion) echo 5;; --version) echo "g++ 5.4";; esac'
run --check demo; expect_rc 1; expect_out "  - C++17 compiler"

# 6. Not root and no sudo: nothing is installed, everything is named.
start no-root; give_cargo; give_gxx; give_go; give_clang; give_apt
tool id 'echo 1000'; tool pkg-config 'echo 1'; tool python3 'echo 3'
run test; expect_rc 1; expect_apt ""
expect_out "  - CMake"

# 7. The bench profile also wants Google Benchmark.
start bench; give_all; give_apt
run bench; expect_rc 0
expect_apt "install -y --no-install-recommends libbenchmark-dev"

# 8. Rust without clippy: clippy is named with its rustup command.
start no-clippy; give_all; rm "$bin/cargo-clippy"
run --check test; expect_rc 1
expect_out "clippy: rustup component add clippy"

# 9. Go outside PATH (at the place Go's installer puts it) is found.
start go-elsewhere; give_all; rm "$bin/go"
tool_go="$work/go-elsewhere/go"; printf '#!/bin/sh\n' >"$tool_go"; chmod +x "$tool_go"
out=$(env -i PATH="$bin" HOME="$work" SETUP_SYSROOT="$sys" SETUP_GO="$tool_go" SETUP_JAEGER="$work/jaeger" \
  "$BASH" "$setup" --check test 2>&1); rc=$?
expect_rc 0

# 10. The engine profile: CMake, Ninja, pkg-config and GoogleTest, and
#     nothing of the test tools (no clang, no Go, no Jaeger to build).
start engine; give_cargo; give_gxx; give_apt
out=$(env -i PATH="$bin" HOME="$work" SETUP_SYSROOT="$sys" SETUP_GO=/nonexistent/go \
  SETUP_JAEGER=/nonexistent/jaeger "$BASH" "$setup" engine 2>&1); rc=$?
expect_rc 0
expect_apt "install -y --no-install-recommends cmake ninja-build pkg-config libgtest-dev"
expect_no_out "Jaeger"

# 11. The make targets that build the engine run setup first: on a machine
#     without CMake they stop with setup's message, before CMake is run.
for target in engine engine-test corpus bench-expand; do
  start "make-$target"; give_cargo; give_gxx
  for t in bash make; do ln -s "$(command -v "$t")" "$bin/$t"; done
  out=$(env -i PATH="$bin" HOME="$work" SETUP_SYSROOT="$sys" SETUP_GO=/nonexistent/go \
    SETUP_JAEGER="$work/jaeger" make -C "$root" --no-print-directory "$target" 2>&1); rc=$?
  [ "$rc" != 0 ] || fail "make $target succeeded without CMake; output:"$'\n'"$out"
  profile=engine; [ "$target" = bench-expand ] && profile=bench
  expect_out "setup: missing for 'make $profile':"
  expect_out "  - CMake"
  expect_no_out "cmake -S"
done

if [ $failures -gt 0 ]; then
  echo "setup test: $failures failure(s)"
  exit 1
fi
echo "setup test: all cases passed"
