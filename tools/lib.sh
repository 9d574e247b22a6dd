# Shared by the tools/ scripts: where things are, installing what is missing
# on a Debian 12 machine (quietly, only when a package is missing; through
# sudo when not root), and building and starting as the user who called.

KVT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Packages every build needs.
KVT_BUILD_PACKAGES=(g++ cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libhidapi-dev libudev-dev zlib1g-dev libbz2-dev libicu-dev libsqlite3-dev libssl-dev libzip-dev
  qt6-base-dev xvfb xauth)
# The thread-safety check of tools/test compiles with clang.
KVT_CHECK_PACKAGES=(clang)

kvt_install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    echo "missing packages: ${missing[*]} (sudo is not installed: run this script as root once)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  kvt_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null || return 1
  kvt_as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Runs a command as root: directly when root already, else through sudo
# (which asks for the user's password).
kvt_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "needs root, and sudo is not installed: $*" >&2
    return 1
  fi
}

# The user who called the script: the user behind sudo when a user ran it
# through sudo, else whoever runs it (root too).
kvt_caller() {
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    echo "$SUDO_USER"
  else
    id -un
  fi
}

# Runs a command as the caller. Called through sudo, root hands the command
# to that user with runuser, which sets HOME, USER and LOGNAME to the user's
# and keeps the rest of the environment (the display among it).
kvt_as_caller() {
  local caller
  caller=$(kvt_caller)
  if [ "$caller" = "$(id -un)" ]; then
    "$@"
  else
    runuser -u "$caller" -- "$@"
  fi
}

# Makes the build folder $1 the caller's, so that the caller builds there and
# the program may keep its files beside its executable. A folder that an
# earlier run as root left behind is handed over to the caller (through sudo
# when needed); the files in it stay. Root as the caller takes nothing over.
kvt_caller_build_dir() {
  local dir=$1 caller group
  caller=$(kvt_caller)
  group=$(id -gn "$caller")
  if [ ! -d "$dir" ] && ! kvt_as_caller mkdir -p "$dir" 2>/dev/null; then
    kvt_as_root install -d -o "$caller" -g "$group" "$dir"
  fi
  [ "$caller" = root ] && return 0
  if [ -n "$(find "$dir" ! -user "$caller" -print -quit 2>/dev/null)" ]; then
    echo "handing $dir over to $caller (an earlier run as another user left files there)"
    kvt_as_root chown -R "$caller:$group" "$dir"
  fi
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

# Parallel build jobs: KVT_JOBS when set, else one per core.
kvt_jobs() { echo "${KVT_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }
