#!/usr/bin/env bash
# Installs what building and testing talvoro needs, and nothing that is already there:
#   - Debian packages (compilers' libraries, test and benchmark frameworks, ccache, Ninja);
#   - Python packages (build backend, test tools);
#   - FLINT >= 3.4 and a position-independent static asmjit, built once from Debian's
#     source packages into a cache prefix outside the checkout.
# Idempotent: a second run only checks and returns within a second or two.
# Prints the dependency prefix on its last line (also written to $TALVORO_DEPS_FILE if set).
set -euo pipefail

FLINT_MIN=3.4
CACHE_ROOT="${XDG_CACHE_HOME:-$HOME/.cache}/talvoro"
PREFIX="$CACHE_ROOT/deps"
JOBS="$(nproc 2>/dev/null || echo 2)"
PY="${PYTHON:-python3}"

log() { printf '[setup] %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null 2>&1; then sudo "$@"; else
    log "need root to run: $*"; return 1; fi
}

# ---------------------------------------------------------------- Debian packages
DEB_PKGS=(g++ libgmp-dev libmpfr-dev libtbb-dev libabsl-dev libtsl-ordered-map-dev libeigen3-dev
          libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev ccache pkg-config autoconf automake
          libtool ninja-build dpkg-dev make)
missing=()
for p in "${DEB_PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing Debian packages: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# ---------------------------------------------------------------- Python packages
# The build tools, the test runner, and the independent judges the tests hold results against
# (mpmath, SymPy, python-flint's balls and gcds).
need_py=()
for spec in scikit_build_core:scikit-build-core pytest:pytest xdist:pytest-xdist hypothesis:hypothesis numpy:numpy mpmath:mpmath sympy:sympy flint:python-flint; do
  mod="${spec%%:*}"; pkg="${spec#*:}"
  "$PY" -c "import $mod" 2>/dev/null || need_py+=("$pkg")
done
command -v ninja >/dev/null 2>&1 || need_py+=(ninja)
if ! command -v cmake >/dev/null 2>&1 || ! cmake --version | awk 'NR==1{split($3,v,".");exit !(v[1]>3||(v[1]==3&&v[2]>=25))}'; then
  need_py+=(cmake)
fi
if [ ${#need_py[@]} -gt 0 ]; then
  log "installing Python packages: ${need_py[*]}"
  "$PY" -m pip install -q "${need_py[@]}"
fi

# ---------------------------------------------------------------- Debian source packages
# A private apt configuration (its own source list, package lists and cache) that reads
# source packages of Debian's development suite from the mirror this machine already uses.
# The system's own apt set-up is left untouched.
APT_DIR="$CACHE_ROOT/apt"
SYSTEM_SUITE=$(. /etc/os-release 2>/dev/null && printf '%s' "${VERSION_CODENAME:-}")
apt_private() {
  "$@" -o Dir::Etc::SourceList="$APT_DIR/sources.list" -o Dir::Etc::SourceParts="$APT_DIR/parts.d" \
       -o Dir::State::Lists="$APT_DIR/lists" -o Dir::Cache="$APT_DIR/cache" \
       -o Debug::NoLocking=1 -o APT::Sandbox::User=root
}
system_mirror() {
  local uri=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    uri=$(awk '/^Types:/{deb=($0 ~ /(^| )deb( |$)/)} /^URIs:/{ if (deb) for (i=2;i<=NF;i++) if ($i !~ /security/) {print $i; exit} }' \
          /etc/apt/sources.list.d/*.sources | head -n1)
  fi
  if [ -z "$uri" ]; then
    uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
          | awk '$1=="deb"{for(i=2;i<=NF;i++) if ($i ~ /:\/\//) {print $i; exit}}' | grep -v security | head -n1)
  fi
  [ -n "$uri" ] || { log "cannot find a Debian mirror in the apt configuration"; return 1; }
  printf '%s\n' "${uri%/}"
}
prepare_private_apt() {
  [ -f "$APT_DIR/.updated" ] && [ -n "$(find "$APT_DIR/.updated" -mmin -1440 2>/dev/null)" ] && return 0
  mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" "$APT_DIR/parts.d"
  local mirror keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  mirror=$(system_mirror)
  {
    printf 'deb-src [signed-by=%s] %s sid main\n' "$keyring" "$mirror"
    [ -n "$SYSTEM_SUITE" ] && printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$mirror" "$SYSTEM_SUITE"
  } > "$APT_DIR/sources.list"
  log "reading source package lists of sid${SYSTEM_SUITE:+ and $SYSTEM_SUITE} from $mirror"
  apt_private apt-get update -qq
  touch "$APT_DIR/.updated"
}
# fetch_source NAME DESTDIR [SUITE...]: downloads and unpacks Debian's source package NAME into
# DESTDIR, printing the unpacked directory. Without suites it takes the newest version; with
# suites it tries them in order (a mirror may lag behind the lists of the development suite).
fetch_source() {
  local name="$1" dest="$2"; shift 2
  local wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=("")
  prepare_private_apt
  for suite in "${wanted[@]}"; do
    rm -rf "$dest"; mkdir -p "$dest"
    if (cd "$dest" && apt_private apt-get source -qq "$name${suite:+/$suite}" >/dev/null 2>&1); then
      find "$dest" -mindepth 1 -maxdepth 1 -type d | head -n1
      return 0
    fi
  done
  log "could not fetch the source package $name"
  return 1
}
source_version() {
  prepare_private_apt
  apt_private apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/{print $2}' | sort -V | tail -n1
}

version_ge() { [ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -n1)" = "$2" ]; }

# ---------------------------------------------------------------- FLINT
mkdir -p "$PREFIX"
export PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
flint_ok() {
  local v; v=$(pkg-config --modversion flint 2>/dev/null) || return 1
  version_ge "$v" "$FLINT_MIN"
}
if ! flint_ok; then
  log "FLINT >= $FLINT_MIN not found; building it from Debian's source package (a few minutes)"
  ver=$(source_version flint)
  [ -n "$ver" ] || { log "no flint source package found"; exit 1; }
  version_ge "${ver%%-*}" "$FLINT_MIN" || { log "Debian's newest flint ($ver) is older than $FLINT_MIN"; exit 1; }
  work="$CACHE_ROOT/build/flint"
  src=$(fetch_source flint "$work")
  (
    cd "$src"
    [ -x configure ] || ./bootstrap.sh >/dev/null 2>&1
    # Without debug information (FLINT's default adds -g): a seventh less compile time on a
    # fresh machine, and the symbol table still names FLINT's functions in stack traces.
    ./configure --prefix="$PREFIX" --with-gmp=/usr --with-mpfr=/usr --disable-static --enable-shared \
                --disable-debug >/dev/null
    make -j"$JOBS" >/dev/null 2>&1
    make install >/dev/null 2>&1
  )
  rm -rf "$work"
  flint_ok || { log "FLINT build did not produce a usable installation"; exit 1; }
  log "FLINT $(pkg-config --modversion flint) installed in $PREFIX"
fi

# ---------------------------------------------------------------- asmjit
# Debian's binary package ships a static library without position-independent code, which
# cannot go into a Python extension; build the same source as a PIC static library.
if [ ! -f "$PREFIX/lib/libasmjit.a" ] || [ ! -d "$PREFIX/lib/cmake/asmjit" ]; then
  log "building asmjit (static, position independent) from Debian's source package"
  work="$CACHE_ROOT/build/asmjit"
  src=$(fetch_source asmjit "$work" sid ${SYSTEM_SUITE:+"$SYSTEM_SUITE"})
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DASMJIT_STATIC=ON \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DASMJIT_TEST=OFF -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DCMAKE_INSTALL_LIBDIR=lib -Wno-dev >/dev/null 2>&1
  cmake --build "$work/build" -j"$JOBS" >/dev/null
  cmake --install "$work/build" >/dev/null
  rm -rf "$work"
fi

if [ -n "${TALVORO_DEPS_FILE:-}" ]; then printf '%s\n' "$PREFIX" > "$TALVORO_DEPS_FILE"; fi
printf '%s\n' "$PREFIX"
