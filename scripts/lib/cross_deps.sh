# Qt (qtbase) and curl for 64-bit Windows, cross-built with mingw-w64 from
# Debian's own source packages, once per machine, into a cache outside the
# repository. Each is keyed by its version and its options: a later run with
# the same key reuses it and pays nothing.
# shellcheck shell=bash

cross_cache=${VYKINST_CROSS_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/vykinst-cross}

# What the program uses of Qt: Core, Gui, Widgets, the windows platform
# plugin, and Test for the tests. Every other module is off, and so are the
# parts of Gui that only other modules or other platforms need. Network stays
# (qtbase's own top level asks for it); Direct2D stays at its default (without
# it the windows plugin does not link); Debian's source lacks wintab, hence no
# tablet events.
cross_qt_options=(
  -DBUILD_SHARED_LIBS=OFF -DFEATURE_static_runtime=ON
  -DCMAKE_BUILD_TYPE=Release -DFEATURE_optimize_size=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF -DFEATURE_tabletevent=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF -DFEATURE_opengl=OFF
  -DFEATURE_vulkan=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_openssl=OFF
  -DFEATURE_sql_sqlite=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF
)

# OpenSSL for curl's TLS: the same library, and so the same FTPS, as on
# Linux (Windows' own TLS does not resume the control connection's session
# on the data connections, which servers require by default). Static, no
# programs or tests; engines and the legacy provider off. Its built-in
# folders (configuration, certificates) name a folder below System32 that
# only an administrator could make, never this machine's cache, which on
# Windows would be a folder below C:\ that any user may create; the
# libraries and headers are copied into the cache from the build. The same
# hardening as the toolchain file gives Qt, curl and the program.
cross_openssl_dir=C:/Windows/System32/vykInst-no-openssl
cross_openssl_options=(mingw64 no-shared no-tests no-engine no-legacy no-module no-dso
  --prefix=$cross_openssl_dir -fstack-protector-strong -D_FORTIFY_SOURCE=2)

# Qt's own prefix, compiled into QtCore, names a folder below System32 too;
# the program's built-in qt.conf overrides it anyway.
cross_qt_dir=C:/Windows/System32/vykInst-no-qt

# No path of this machine (the cache lives in a home folder) in the
# libraries' __FILE__ strings. OpenSSL needs none: it compiles by relative
# paths, and it would keep this flag in its version text.
cross_path_flags() {
  echo "-ffile-prefix-map=$cross_cache=."
}

# nghttp2 for curl's HTTP/2: the library only, static. Its clock is
# Windows' GetTickCount64: with mingw-w64 clock_gettime is found as well, and
# nghttp2_time.c then calls a function that it compiled out (nghttp2 issue
# 1962, fixed after 1.57).
cross_nghttp2_options=(
  -DCMAKE_BUILD_TYPE=Release -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF
  -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF -DBUILD_TESTING=OFF -DHAVE_CLOCK_GETTIME=OFF
)

# curl for the sources: OpenSSL for TLS (the certificates from Windows'
# store, or cafile=), FTP, and HTTPS with HTTP/2 (nghttp2, static: its
# header is told so). No built-in bundle path: the program names its
# certificates itself.
cross_curl_options=(
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF
  -DCURL_USE_SCHANNEL=OFF -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBPSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=ON
  -DENABLE_UNICODE=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON
  -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_FILE=ON -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_IMAP=ON
  -DCURL_DISABLE_MQTT=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_SMB=ON
  -DCURL_DISABLE_SMTP=ON -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_TFTP=ON -DHTTP_ONLY=OFF
  -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_COOKIES=ON
  -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON
)

cross_packages=(g++-mingw-w64-x86-64 dpkg-dev cmake ninja-build qt6-base-dev qt6-base-dev-tools xz-utils libssl-dev perl
  libnghttp2-dev)

# The version of a Debian source package, without epoch and Debian revision.
cross_upstream_version() {
  local v
  v=$(dpkg-query -W -f='${Version}' "$1")
  v=${v#*:}
  echo "${v%%[-+]*}"
}

cross_key() {  # name version options...
  local name=$1 version=$2
  shift 2
  echo "$name-$version-$(printf '%s\n' "$@" | sha256sum | cut -c1-12)"
}

# What every cross build also depends on: the toolchain file, whose flags
# go into the libraries.
cross_toolchain_key() {
  sha256sum < "$root/cmake/mingw-w64-posix.cmake" | cut -c1-12
}

# Makes sure Debian's source packages can be fetched (deb-src entries).
cross_enable_sources() {
  local list=/etc/apt/sources.list.d/vykinst-deb-src.sources
  [ -f "$list" ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  local suites
  suites=$(. /etc/os-release && echo "$VERSION_CODENAME")
  "${sudo[@]}" tee "$list" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suites $suites-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $suites-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  "${sudo[@]}" apt-get update -qq
}

# Fetches and unpacks Debian's source of the installed binary package $1
# (with Debian's patches) into $2: the host tools of Qt must be of the very
# same version as the cross-built libraries.
cross_fetch_source() {
  local pkg=$1 dest=$2 source version
  source=$(dpkg-query -W -f='${source:Package}' "$pkg")
  version=$(dpkg-query -W -f='${source:Version}' "$pkg")
  rm -rf "$dest" && mkdir -p "$dest"
  (cd "$dest" && apt-get source --download-only -qq "$source=$version" >/dev/null 2>&1 \
      && dpkg-source --no-check -x ./*.dsc src >/dev/null)
}

# qtbase 6.4.2 asks the OpenGL context in the windows plugin even with OpenGL
# off (dynamicgl stays on): without OpenGL there is no software GL to ask about.
# Its prefix in QtCore is the install folder in the cache unless told otherwise.
cross_patch_qt() {
  perl -0pi -e 's/(static inline bool isSoftwareGl\(\)\n\{\n#if QT_CONFIG\(dynamicgl\))/$1 \&\& QT_CONFIG(opengl)/' \
    "$1/src/plugins/platforms/windows/qwindowswindow.cpp"
  grep -q 'QT_CONFIG(dynamicgl) && QT_CONFIG(opengl)' "$1/src/plugins/platforms/windows/qwindowswindow.cpp"
  perl -pi -e 's{set\(QT_CONFIGURE_PREFIX_PATH_STR "\$\{QT_BUILD_INTERNALS_RELOCATABLE_INSTALL_PREFIX\}"\)}{set(QT_CONFIGURE_PREFIX_PATH_STR "'"$cross_qt_dir"'")}' \
    "$1/cmake/QtQmakeHelpers.cmake"
  grep -q "set(QT_CONFIGURE_PREFIX_PATH_STR \"$cross_qt_dir\")" "$1/cmake/QtQmakeHelpers.cmake"
}

# Builds qtbase for Windows into $cross_cache/<key> unless it is there already.
# Prints the prefix.
cross_qt() {
  local version key prefix work
  version=$(cross_upstream_version qt6-base-dev)
  key=$(cross_key qtbase "$version" "${cross_qt_options[@]}" "$cross_qt_dir" "$(cross_toolchain_key)")
  prefix=$cross_cache/$key
  if [ ! -f "$prefix/.complete" ]; then
    echo "Building Qt $version for Windows into $prefix (about 40 minutes on 2 cores)..." >&2
    work=$cross_cache/work-$key
    # An interrupted build goes on where it stopped.
    if [ ! -f "$work/build/build.ninja" ]; then
      cross_fetch_source qt6-base-dev "$work"
      cross_patch_qt "$work/src"
      rm -rf "$prefix" "$work/build"
      CFLAGS=$(cross_path_flags) CXXFLAGS=$(cross_path_flags) \
      cmake -S "$work/src" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        "${cross_qt_options[@]}" >"$work/configure.log" 2>&1 \
        || { tail -40 "$work/configure.log" >&2; rm -rf "$work/build"; return 1; }
    fi
    cmake --build "$work/build" >"$work/build.log" 2>&1 \
      || { grep -m5 -B2 -A10 'error' "$work/build.log" >&2; tail -20 "$work/build.log" >&2; return 1; }
    cmake --install "$work/build" >"$work/install.log" 2>&1 || { tail -20 "$work/install.log" >&2; return 1; }
    touch "$prefix/.complete"
    rm -rf "$work"
  fi
  echo "$prefix"
}

# Builds OpenSSL for Windows into $cross_cache/<key> unless it is there
# already. Prints the prefix. Nothing on the host must match it: the newest
# source that apt offers and that can be fetched (a mirror may list a version
# it does not hold yet).
cross_openssl() {
  local full version key prefix work
  for full in $(apt-cache showsrc openssl | sed -n 's/^Version: //p' | sort -Vru); do
    version=${full#*:}
    version=${version%%[-+]*}
    key=$(cross_key openssl "$version" "${cross_openssl_options[@]}")
    prefix=$cross_cache/$key
    if [ -f "$prefix/.complete" ]; then
      echo "$prefix"
      return 0
    fi
    work=$cross_cache/work-$key
    rm -rf "$work" "$prefix" && mkdir -p "$work"
    if (cd "$work" && apt-get source --download-only -qq "openssl=$full" >/dev/null 2>&1 \
          && dpkg-source --no-check -x ./*.dsc src >/dev/null); then
      break
    fi
    rm -rf "$work"
    work=
  done
  [ -n "$work" ] || { echo "Cannot fetch the source of openssl" >&2; return 1; }
  echo "Building OpenSSL $version for Windows into $prefix..." >&2
  (cd "$work/src" && ./Configure "${cross_openssl_options[@]}" --cross-compile-prefix=x86_64-w64-mingw32- \
      --libdir=lib >"$work/configure.log" 2>&1) \
    || { tail -40 "$work/configure.log" >&2; return 1; }
  (cd "$work/src" && make -j"$(nproc)" build_libs >"$work/build.log" 2>&1) \
    || { tail -40 "$work/build.log" >&2; return 1; }
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$work/src/libcrypto.a" "$work/src/libssl.a" "$prefix/lib/"
  cp -r "$work/src/include/openssl" "$prefix/include/"
  touch "$prefix/.complete"
  rm -rf "$work"
  echo "$prefix"
}

# CMake's FindOpenSSL looks only below the toolchain's root: the cross-built
# library is named to it outright.
cross_openssl_cmake() {
  echo "-DOPENSSL_USE_STATIC_LIBS=ON -DOPENSSL_ROOT_DIR=$1 -DOPENSSL_INCLUDE_DIR=$1/include" \
    "-DOPENSSL_CRYPTO_LIBRARY=$1/lib/libcrypto.a -DOPENSSL_SSL_LIBRARY=$1/lib/libssl.a" \
    "-DLIB_EAY=$1/lib/libcrypto.a -DSSL_EAY=$1/lib/libssl.a"
}

# Builds nghttp2 for Windows into $cross_cache/<key> unless it is there
# already. Prints the prefix.
cross_nghttp2() {
  local version key prefix work
  version=$(cross_upstream_version libnghttp2-dev)
  key=$(cross_key nghttp2 "$version" "${cross_nghttp2_options[@]}" "$(cross_toolchain_key)")
  prefix=$cross_cache/$key
  if [ ! -f "$prefix/.complete" ]; then
    echo "Building nghttp2 $version for Windows into $prefix..." >&2
    work=$cross_cache/work-$key
    cross_fetch_source libnghttp2-dev "$work"
    rm -rf "$prefix" "$work/build"
    CFLAGS=$(cross_path_flags) \
    cmake -S "$work/src" -B "$work/build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" \
      -DCMAKE_INSTALL_PREFIX="$prefix" "${cross_nghttp2_options[@]}" >"$work/configure.log" 2>&1 \
      || { tail -40 "$work/configure.log" >&2; return 1; }
    cmake --build "$work/build" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; return 1; }
    cmake --install "$work/build" >"$work/install.log" 2>&1 || { tail -20 "$work/install.log" >&2; return 1; }
    touch "$prefix/.complete"
    rm -rf "$work"
  fi
  echo "$prefix"
}

# Builds curl for Windows into $cross_cache/<key> unless it is there already.
# Prints the prefix.
cross_curl() {  # openssl-prefix nghttp2-prefix
  local openssl=$1 nghttp2=$2 version key prefix work
  version=$(cross_upstream_version libcurl4-openssl-dev)
  key=$(cross_key curl "$version" "$openssl" "$nghttp2" "${cross_curl_options[@]}" "$(cross_toolchain_key)")
  prefix=$cross_cache/$key
  if [ ! -f "$prefix/.complete" ]; then
    echo "Building curl $version for Windows into $prefix..." >&2
    work=$cross_cache/work-$key
    if [ ! -f "$work/build/build.ninja" ]; then
      cross_fetch_source libcurl4-openssl-dev "$work"
      rm -rf "$prefix" "$work/build"
      CFLAGS="$(cross_path_flags) -DNGHTTP2_STATICLIB" \
      cmake -S "$work/src" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" $(cross_openssl_cmake "$openssl") "${cross_curl_options[@]}" \
        -DNGHTTP2_INCLUDE_DIR="$nghttp2/include" -DNGHTTP2_LIBRARY="$nghttp2/lib/libnghttp2.a" \
        >"$work/configure.log" 2>&1 \
        || { tail -40 "$work/configure.log" >&2; rm -rf "$work/build"; return 1; }
    fi
    cmake --build "$work/build" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; return 1; }
    cmake --install "$work/build" >"$work/install.log" 2>&1 || { tail -20 "$work/install.log" >&2; return 1; }
    touch "$prefix/.complete"
    rm -rf "$work"
  fi
  echo "$prefix"
}

# All three, sequentially (two cores are busy with either): sets
# cross_qt_prefix, cross_openssl_prefix and cross_curl_prefix.
cross_deps() {
  ensure_packages "${cross_packages[@]}"
  cross_enable_sources
  mkdir -p "$cross_cache"
  exec 9>"$cross_cache/.lock"
  flock 9
  cross_openssl_prefix=$(cross_openssl)
  cross_nghttp2_prefix=$(cross_nghttp2)
  cross_curl_prefix=$(cross_curl "$cross_openssl_prefix" "$cross_nghttp2_prefix")
  cross_qt_prefix=$(cross_qt)
  flock -u 9
}

# Configures (once) and builds the whole program and its tests for Windows
# into $1 against the cross-built Qt and curl (cross_deps first).
windows_build_tree() {
  local dir=$1 prefixes="$cross_qt_prefix $cross_openssl_prefix $cross_curl_prefix"
  # Libraries built anew (other options, another version) are configured anew.
  if [ -f "$dir/build.ninja" ] && [ "$(cat "$dir/.cross-prefixes" 2>/dev/null)" != "$prefixes" ]; then
    rm -f "$dir/build.ninja" "$dir/CMakeCache.txt"
  fi
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$cross_qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
      -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" \
      -DQT_ADDITIONAL_PACKAGES_PREFIX_PATH="$cross_curl_prefix;$cross_openssl_prefix" \
      $(cross_openssl_cmake "$cross_openssl_prefix") \
      -DVYKINST_TESTS=ON -DVYKINST_WERROR=ON >/dev/null
    echo "$prefixes" > "$dir/.cross-prefixes"
  fi
  cmake --build "$dir"
}
