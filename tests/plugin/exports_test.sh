#!/usr/bin/env bash
# The plug-in's dynamic symbol table holds the five entry points the host
# resolves and nothing else: no class, function or template of its own or of
# the C++ library that a host loading other plug-ins could clash with.
#   exports_test.sh PLUGIN.so
set -euo pipefail
plugin="$1"
expected="createInstance
getAvailHW
getDeviceAttributes
initializeAdaptor
uninitializeAdaptor"
actual="$(nm -D --defined-only "$plugin" | awk '{print $NF}' | sort)"
if [ "$actual" != "$expected" ]; then
    echo "exports of $plugin are not the five entry points:" >&2
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    exit 1
fi
echo "exports of $plugin: the five entry points and nothing else"
