#!/usr/bin/env bash
# libcurl is loaded only when a program needs the network: neither program
# links it, a command-line run that never touches a URL does not load it, and
# the first web address merbit-key checks does (which shows the check sees a
# load when there is one).
#
#   curl_on_demand.sh <Merbit> <merbit-key>
set -euo pipefail
merbit=${1:?usage: curl_on_demand.sh <Merbit> <merbit-key>}
key=${2:?usage: curl_on_demand.sh <Merbit> <merbit-key>}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Whether the dynamic loader opened libcurl during one run (LD_DEBUG=files);
# the run's own status does not matter here.
loads_curl() {
  local input=$1 trace
  shift
  trace=$(printf '%s' "$input" | LD_DEBUG=files "$@" 2>&1 >/dev/null || true)
  [[ $trace == *file=*libcurl* ]]
}

for program in "$merbit" "$key"; do
  needed=$(readelf -d "$program")
  if [[ $needed == *NEEDED*libcurl* ]]; then
    fail "$program links libcurl"
  fi
done

# Command-line runs that never touch a URL.
no_bus=unix:path=/nonexistent/bus
if loads_curl '' env HOME="$home" "$merbit" --access-words; then
  fail "Merbit --access-words loaded libcurl"
fi
if loads_curl '' env DBUS_SESSION_BUS_ADDRESS=$no_bus "$key" has --service app.merbit.connector \
  --account nothing-here; then
  fail "merbit-key has loaded libcurl"
fi
local_spec='{"v":1,"kind":"stdio","key":"k","command":"/bin/true","keyEnv":"KEY"}'
if loads_curl "$local_spec" env DBUS_SESSION_BUS_ADDRESS=$no_bus "$key" store --service \
  app.merbit.connector.test-curl --account nothing-here; then
  fail "merbit-key store of a local connector loaded libcurl"
fi

# A web address is checked by libcurl's parser; this one is refused before the keyring is touched.
web_spec='{"v":1,"kind":"http","key":"k","url":"http://h.example/mcp","header":"Authorization","scheme":"bearer"}'
if ! loads_curl "$web_spec" env DBUS_SESSION_BUS_ADDRESS=$no_bus "$key" store --service \
  app.merbit.connector.test-curl --account nothing-here; then
  fail "merbit-key store of a web connector did not load libcurl"
fi

((failures == 0)) && echo "libcurl is loaded on demand only"
exit $((failures > 0))
