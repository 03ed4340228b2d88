#!/usr/bin/env bash
# Finds what the build and the tests need, installs what is missing where it
# can (Debian/Ubuntu: apt-get, as root or through sudo), and otherwise stops
# with one message naming every missing piece and how to get it.
#
#   scripts/setup.sh [--check] [PROFILE]
#
# PROFILE is what the caller is about to run:
#   demo    cargo and a C++17 compiler (all that building the crates needs)
#   engine  the demo's tools plus CMake, Ninja, pkg-config and GoogleTest
#           (the engine's own build and tests, `make engine`, `engine-test`, `corpus`)
#   test    everything `make test` runs (the default)
#   bench   the test tools plus Google Benchmark
#
# --check only reports; nothing is installed. With everything present no
# compiler and no package manager runs, so it finishes well under a second.
#
# For the setup test, SETUP_SYSROOT is prefixed to every header and library
# path looked at, SETUP_GO replaces the Go found outside PATH and SETUP_JAEGER
# the path of the Jaeger binary.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sysroot=${SETUP_SYSROOT:-}
jaeger=${SETUP_JAEGER:-$root/.cache/jaeger/jaeger}
check_only=0
profile=test
for arg in "$@"; do
  case "$arg" in
    --check) check_only=1 ;;
    demo | engine | test | bench) profile=$arg ;;
    *) echo "setup: unknown argument '$arg' (expected --check, demo, engine, test or bench)" >&2; exit 2 ;;
  esac
done

have() { command -v "$1" >/dev/null 2>&1; }
# rustup's commands, where a shell has not put them on PATH (the Makefile
# adds the same folder).
[ -n "${HOME:-}" ] && [ -x "$HOME/.cargo/bin/cargo" ] && ! have cargo && PATH="$HOME/.cargo/bin:$PATH"
have_file() { local f; for f in "$@"; do [ -e "$sysroot$f" ] && return 0; done; return 1; }
include_dirs=(/usr/include /usr/local/include /opt/homebrew/include)
have_header() { local d; for d in "${include_dirs[@]}"; do have_file "$d/$1" && return 0; done; return 1; }

# A C++17 compiler as the build script finds one (CXX, then c++, g++, clang++):
# g++ 7 or later, or clang++ 5 or later.
check_cxx() {
  local c v first
  for c in ${CXX:-} c++ g++ clang++; do
    have "$c" || continue
    v=$("$c" -dumpversion 2>/dev/null) || continue
    v=${v%%.*}
    first=$("$c" --version 2>/dev/null | head -n 1)
    case "$first" in
      *clang*) [ "${v:-0}" -ge 5 ] 2>/dev/null && return 0 ;;
      *) [ "${v:-0}" -ge 7 ] 2>/dev/null && return 0 ;;
    esac
  done
  return 1
}
check_cargo() { have cargo && have rustc; }
check_clippy() { cargo clippy --version >/dev/null 2>&1; }
check_cmake() { have cmake; }
check_ninja() { have ninja; }
check_pkgconfig() { have pkg-config; }
check_gtest() { have_header gtest/gtest.h; }
check_gbench() { have_header benchmark/benchmark.h; }
check_python() { have python3; }
go_cmd() {
  if have go; then command -v go; return 0; fi
  local g=${SETUP_GO:-/usr/local/go/bin/go}
  [ -x "$g" ] && echo "$g"
}
check_go() { [ -n "$(go_cmd)" ]; }
# clang with the libFuzzer and sanitizer runtimes.
check_fuzzer() {
  have clang++ || return 1
  local dir
  dir=$(clang++ -print-resource-dir 2>/dev/null) || return 1
  have_file "$dir"/lib/linux/libclang_rt.fuzzer-x86_64.a "$dir"/lib/linux/libclang_rt.fuzzer-aarch64.a \
    "$dir"/lib/x86_64-unknown-linux-gnu/libclang_rt.fuzzer.a "$dir"/lib/darwin/libclang_rt.fuzzer_osx.a
}

# name | check | Debian/Ubuntu package(s) | Fedora package(s) | Homebrew formula(e)
# A dash: no package there; the last column then says what to do instead.
pieces_demo=(
  "Rust toolchain (cargo, rustc)|check_cargo|-|-|install rustup from https://rustup.rs"
  "C++17 compiler (g++ 7+ or clang++ 5+)|check_cxx|g++|gcc-c++|xcode-select --install"
)
pieces_engine=(
  "CMake|check_cmake|cmake|cmake|cmake"
  "Ninja|check_ninja|ninja-build|ninja-build|ninja"
  "pkg-config|check_pkgconfig|pkg-config|pkgconf-pkg-config|pkg-config"
  "GoogleTest|check_gtest|libgtest-dev|gtest-devel|googletest"
)
pieces_test=(
  "clippy|check_clippy|-|-|rustup component add clippy"
  "${pieces_engine[@]}"
  "clang with libFuzzer and sanitizers|check_fuzzer|clang libclang-rt-14-dev|clang compiler-rt|llvm"
  "Python 3|check_python|python3|python3|python"
  "Go 1.24 or later|check_go|-|golang|go"
)
pieces_bench=("Google Benchmark|check_gbench|libbenchmark-dev|google-benchmark-devel|google-benchmark")

pieces=("${pieces_demo[@]}")
case "$profile" in
  engine) pieces+=("${pieces_engine[@]}") ;;
  test) pieces+=("${pieces_test[@]}") ;;
  bench) pieces+=("${pieces_test[@]}" "${pieces_bench[@]}") ;;
esac

missing=()
scan() {
  missing=()
  local p check
  for p in "${pieces[@]}"; do
    IFS='|' read -r _ check _ _ _ <<<"$p"
    $check || missing+=("$p")
  done
}
column() { local c; IFS='|' read -r -a c <<<"$1"; echo "${c[$2]}"; }
packages() { local p list=""; for p in "${missing[@]}"; do [ "$(column "$p" "$1")" = - ] || list="$list $(column "$p" "$1")"; done; echo "${list# }"; }

can_install() {
  have apt-get || return 1
  [ "$(id -u)" = 0 ] || { have sudo && sudo -n true 2>/dev/null; }
}
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo -n "$@"; fi; }

scan
debs=$(packages 2)
if [ -n "$debs" ] && [ $check_only = 0 ] && can_install; then
  echo "setup: installing with apt-get: $debs"
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086 # the package list is meant to split
  if ! as_root apt-get install -y --no-install-recommends $debs >/dev/null 2>&1; then
    as_root apt-get update >/dev/null 2>&1
    as_root apt-get install -y --no-install-recommends $debs >/dev/null || echo "setup: apt-get install failed" >&2
  fi
  hash -r
  scan
fi

# The Jaeger test backend is built from the Go module proxy by its own script,
# once, into .cache/jaeger.
if { [ "$profile" = test ] || [ "$profile" = bench ]; } && [ ${#missing[@]} -eq 0 ] && [ -f "$root/scripts/jaeger.sh" ] \
  && ! [ -x "$jaeger" ]; then
  if [ $check_only = 1 ]; then
    missing+=("Jaeger binary|-|-|-|bash scripts/jaeger.sh build")
  else
    echo "setup: building the Jaeger test backend (once, into .cache/jaeger)"
    PATH="$PATH:$(dirname "$(go_cmd)")" bash "$root/scripts/jaeger.sh" build \
      || missing+=("Jaeger binary|-|-|-|bash scripts/jaeger.sh build (it failed above)")
  fi
fi

[ ${#missing[@]} -eq 0 ] && exit 0
{
  echo "setup: missing for 'make $profile':"
  for p in "${missing[@]}"; do echo "  - $(column "$p" 0)"; done
  echo "get them with:"
  list=$(packages 2); [ -n "$list" ] && echo "  Debian/Ubuntu: sudo apt-get install $list"
  list=$(packages 3); [ -n "$list" ] && echo "  Fedora:        sudo dnf install $list"
  brew=""
  for p in "${missing[@]}"; do
    how=$(column "$p" 4)
    if [ "$(column "$p" 3)" = - ]; then echo "  $(column "$p" 0): $how"
    elif [ "$how" = "xcode-select --install" ]; then echo "  macOS, $(column "$p" 0): $how"
    else brew="$brew $how"; fi
  done
  [ -n "$brew" ] && echo "  macOS:         brew install${brew}"
  for p in "${missing[@]}"; do
    case "$p" in "Go "*) echo "  Go on Debian/Ubuntu: https://go.dev/dl (the golang-go package is too old for Jaeger v1.76)" ;; esac
  done
} >&2
exit 1
