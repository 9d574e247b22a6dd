# Shared by the tools/ scripts: where things are, and installing what is
# missing on a Debian 12 machine (quietly, only when a package is missing).

KVT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Packages every build needs.
KVT_BUILD_PACKAGES=(g++ cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libhidapi-dev libudev-dev zlib1g-dev libbz2-dev libicu-dev libsqlite3-dev libssl-dev
  qt6-base-dev xvfb xauth)
# The thread-safety check of tools/test compiles with clang.
KVT_CHECK_PACKAGES=(clang)

kvt_install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# ccache keyed on paths relative to the checkout, so a clean clone in another
# folder hits what earlier builds on this machine left in the cache. The
# test binaries compile against a precompiled GoogleTest header, which
# ccache caches only with these sloppiness settings.
kvt_ccache_env() {
  export CCACHE_BASEDIR="$KVT_ROOT"
  export CCACHE_NOHASHDIR=true
  export CCACHE_COMPILERCHECK=content
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
}

kvt_jobs() { nproc 2>/dev/null || echo 2; }
