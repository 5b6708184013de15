# Shared by scripts/demo and scripts/test: Debian packages and the build.
# shellcheck shell=bash

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

build_packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libcurl4-openssl-dev libssl-dev
                libgtest-dev libgmock-dev python3-pyftpdlib fonts-crosextra-carlito fonts-liberation
                qt6-translations-l10n)

# Installs the Debian packages of "$@" that are missing.
ensure_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "This script sets up Debian 12 machines; please install: ${missing[*]}" >&2
    exit 1
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Missing packages need root rights (no sudo found): ${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures (once) and builds incrementally into $1 with extra CMake options.
build_tree() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  else
    cmake "$dir" "$@" >/dev/null
  fi
  cmake --build "$dir"
}

# The locales the language tests switch between (German, French, English, Danish).
ensure_locales() {
  local missing=()
  for locale in de_DE fr_FR en_US da_DK; do
    locale -a 2>/dev/null | grep -qi "^$locale.utf-\?8$" || missing+=("$locale")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  for locale in "${missing[@]}"; do
    "${sudo[@]}" sed -i "s/^# *\($locale.UTF-8 UTF-8\)/\1/" /etc/locale.gen
  done
  "${sudo[@]}" locale-gen >/dev/null
}
