# Shared by the bench/*.sh scripts.

# Benchmarks mean nothing without optimisation: refuse a Debug (or unset-and-unoptimised) build.
require_optimised_build() {
  local build=$1 type
  [ -f "$build/CMakeCache.txt" ] || { echo "no CMake build in $build" >&2; exit 2; }
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  case "${type:-RelWithDebInfo}" in
    Release|RelWithDebInfo|MinSizeRel) ;;
    *) echo "benchmarks need an optimised build; $build is $type" >&2; exit 2 ;;
  esac
  if grep -q '^TRELVIK_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" ||
     grep -q '^TRELVIK_TSAN:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "benchmarks need a build without sanitizers; $build has them" >&2; exit 2
  fi
}

now_ns() { date +%s%N; }
