#!/usr/bin/env bash
# The library as another project meets it, installed from the build tree into a fresh prefix:
#   check-package.sh headers BUILD_DIR SOURCE_DIR
#     compiles every installed header on its own (the C interface's also as C) and checks that
#     none pulls in ACE; and the ways a host makes and holds a session with its header alone;
#   check-package.sh consumer BUILD_DIR SOURCE_DIR
#     builds and runs the consumer example through find_package, then through a plain compile
#     line fed by pkg-config; and a caller of what came with 3.4 (own_client/), which asks for
#     that version through find_package and pkg-config;
#   check-package.sh released BUILD_DIR SOURCE_DIR
#     builds and runs a caller of the last release's interface (released/query_caller.cpp), and
#     a host built against an earlier session header (released/session_caller.cpp), and checks
#     that they take those calls from the library under the release's symbol version, so that a
#     program built against the release loads with this library;
#   check-package.sh schemas BUILD_DIR SOURCE_DIR
#     checks that every schema file of the sources is installed, unchanged, beside the message
#     headers, and that C# message classes are made from that folder alone as the C interface's
#     header says;
#   check-package.sh python BUILD_DIR SOURCE_DIR
#     imports the Python module (PYTHON names the interpreter) from the installed tree, moved
#     elsewhere, through the path the README gives, with nothing of the build tree in reach.
# CXX, CC, CXXFLAGS and LDFLAGS name the build's compilers and flags (a sanitizer build's library
# needs its consumers built alike); PROTOC the schema compiler.
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)
CXX=${CXX:-g++}
CXXFLAGS=${CXXFLAGS:-}
LDFLAGS=${LDFLAGS:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name kvr_gateway_client.pc)
[ -n "$pc" ] || { echo "no kvr_gateway_client.pc installed" >&2; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")

case $mode in
headers)
  # One translation unit per header, holding nothing but that header.
  check_header() {
    local header=$1 deps
    deps=$(mktemp -p "$work")
    # shellcheck disable=SC2086
    if ! echo "#include <$header>" | "$CXX" -std=c++17 -Wall -Wextra $CXXFLAGS \
         $(pkg-config --cflags kvr_gateway_client) -fsyntax-only -MD -MF "$deps" -x c++ -; then
      echo "FAIL: $header does not compile on its own" >&2
      return 1
    fi
    if grep -q '/ace/' "$deps"; then
      echo "FAIL: $header includes ACE headers" >&2
      return 1
    fi
  }
  export -f check_header
  export work CXX CXXFLAGS
  headers=$(cd "$prefix/include" && find . -name '*.h' | sed 's|^\./||; s|^kvr_gateway/protobuf/||')
  echo "$headers" | xargs -P "${KVR_PACKAGE_JOBS:-4}" -I{} bash -c 'check_header "$1"' _ {}
  echo "ok: $(echo "$headers" | wc -l) installed headers compile on their own, none includes ACE"
  # A session as C++ makes and holds any object: in storage of the host's own, without throwing,
  # and in a std::unique_ptr, with nothing included but the session's header (and <new>, which
  # placement and nothrow new need).
  # shellcheck disable=SC2086
  "$CXX" -std=c++17 -Wall -Wextra $CXXFLAGS $(pkg-config --cflags kvr_gateway_client) \
    -fsyntax-only -x c++ - <<'FORMS' || { echo "FAIL: a session cannot be made or held so" >&2; exit 1; }
#include <kvr_gateway/net_wrapper.h>
#include <new>

namespace gw = com::zarq::kvr::gateway;

alignas(gw::NetWrapper) unsigned char storage[sizeof(gw::NetWrapper)];

void forms() {
  gw::NetWrapper* placed = new (storage) gw::NetWrapper(false);
  placed->~NetWrapper();
  delete new (std::nothrow) gw::NetWrapper(false);
  std::unique_ptr<gw::NetWrapper> held(new gw::NetWrapper(false));
}
FORMS
  echo "ok: a session is made in place, without throwing and held by a std::unique_ptr"
  # The headers beside the folders are the C interface's: C hosts include them too.
  for header in "$prefix"/include/*.h; do
    echo "#include <$(basename "$header")>" |
      "${CC:-gcc}" -std=c11 -Wall -Wextra -fsyntax-only -I"$prefix/include" -x c - ||
      { echo "FAIL: $(basename "$header") does not compile as C" >&2; exit 1; }
  done
  ;;
consumer)
  cmake -S "$source_dir/examples/consumer" -B "$work/consumer" -G Ninja \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$CXX" \
        -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >/dev/null
  cmake --build "$work/consumer" >/dev/null
  "$work/consumer/kvr_consumer"
  # shellcheck disable=SC2086
  "$CXX" -std=c++17 $CXXFLAGS "$source_dir/examples/consumer/consumer.cpp" -o "$work/plain" \
    $(pkg-config --cflags --libs kvr_gateway_client) $LDFLAGS \
    -Wl,-rpath,"$(pkg-config --variable=libdir kvr_gateway_client)"
  "$work/plain"
  cmake -S "$source_dir/tests/package/own_client" -B "$work/own_client" -G Ninja \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$CXX" \
        -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >/dev/null
  cmake --build "$work/own_client" >/dev/null
  "$work/own_client/kvr_own_client_caller"
  pkg-config --atleast-version=3.4 kvr_gateway_client ||
    { echo "FAIL: pkg-config gives kvr_gateway_client $(pkg-config --modversion \
        kvr_gateway_client), older than 3.4" >&2; exit 1; }
  ;;
released)
  # shellcheck disable=SC2086
  "$CXX" -std=c++17 $CXXFLAGS "$source_dir/tests/package/released/query_caller.cpp" \
    -o "$work/released" $(pkg-config --cflags --libs kvr_gateway_client) $LDFLAGS \
    -Wl,-rpath,"$(pkg-config --variable=libdir kvr_gateway_client)"
  for symbol in 'query::QueryClientFactory::CreateClient(std::__cxx11::basic_string' \
                'query::set_query_ssl(bool)' 'query::is_query_ssl()'; do
    objdump -T -C "$work/released" | grep -F "$symbol" | grep -qw 'KVR_GATEWAY_CLIENT_3' ||
      { echo "FAIL: $symbol is not taken under KVR_GATEWAY_CLIENT_3" >&2; exit 1; }
  done
  "$work/released"
  # A host built against the earlier session header, which declared NetWrapper's own operator new
  # and delete: they are still there, under the same version, also for a host whose symbols are
  # all bound at load.
  # shellcheck disable=SC2086
  "$CXX" -std=c++17 $CXXFLAGS -I"$source_dir/tests/package/released/include" \
    "$source_dir/tests/package/released/session_caller.cpp" -o "$work/released_session" \
    $(pkg-config --cflags --libs kvr_gateway_client) $LDFLAGS \
    -Wl,-rpath,"$(pkg-config --variable=libdir kvr_gateway_client)"
  for symbol in 'gateway::NetWrapper::operator new(unsigned long)' \
                'gateway::NetWrapper::operator delete(void*)'; do
    objdump -T -C "$work/released_session" | grep -F "$symbol" | grep -qw 'KVR_GATEWAY_CLIENT_3' ||
      { echo "FAIL: $symbol is not taken under KVR_GATEWAY_CLIENT_3" >&2; exit 1; }
  done
  LD_BIND_NOW=1 "$work/released_session"
  ;;
schemas)
  installed=$prefix/include/kvr_gateway/protobuf
  count=0
  for schema in "$source_dir"/kvr_gateway_client/protobuf/*.proto \
                "$source_dir"/vantrel_query_client/protobuf/*.proto; do
    cmp -s "$schema" "$installed/$(basename "$schema")" ||
      { echo "FAIL: $(basename "$schema") is not installed as it is" >&2; exit 1; }
    count=$((count + 1))
  done
  # The header's recipe: every schema file, from the installed folder alone, then the one
  # property that protoc 3.21 names like a method of every message.
  mkdir "$work/cs"
  (cd "$installed" && "${PROTOC:-protoc}" --csharp_out="$work/cs" -I. ./*.proto)
  sed -i -E 's/\bEquals\b([^(A-Za-z0-9_]|$)/Equals_\1/g' "$work/cs/ADUpsDownsAnalysis.cs"
  classes=$(find "$work/cs" -name '*.cs' | wc -l)
  [ "$classes" -eq "$count" ] ||
    { echo "FAIL: $classes C# files from $count schema files" >&2; exit 1; }
  if grep -qE '\bEquals\b[^(]' "$work/cs/ADUpsDownsAnalysis.cs"; then
    echo "FAIL: a property named Equals is left" >&2
    exit 1
  fi
  echo "ok: $count schema files installed, C# classes made from them"
  ;;
python)
  python=${PYTHON:-/usr/bin/python3}
  site=$("$python" -c 'import sys; print("lib/python%d.%d/dist-packages" % sys.version_info[:2])')
  [ -f "$prefix/$site/kvr_gateway_client.py" ] && [ -f "$prefix/$site/_kvr_gateway_client.so" ] ||
    { echo "FAIL: the module is not installed in $site" >&2; exit 1; }
  # The module finds the library from its own place.
  mv "$prefix" "$work/moved"
  cd "$work"
  env -u LD_LIBRARY_PATH PYTHONPATH="$work/moved/$site" "$python" - "$work/moved" <<'CHECK'
import sys

import _kvr_gateway_client as native
import kvr_gateway_client as kvr

prefix = sys.argv[1] + "/"
assert kvr.__file__.startswith(prefix) and native.__file__.startswith(prefix), kvr.__file__
with open("/proc/self/maps") as maps:
    libraries = {line.split()[-1] for line in maps if "libkvr_gateway_client.so" in line}
assert libraries and all(path.startswith(prefix) for path in libraries), libraries
assert kvr.python_get_version() == "python_4.4.0_2023/05/31"
print("ok: the installed module imports and runs from", prefix)
CHECK
  ;;
*)
  echo "usage: check-package.sh headers|consumer|released|schemas|python BUILD_DIR SOURCE_DIR" >&2
  exit 2
  ;;
esac
