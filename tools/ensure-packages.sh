#!/usr/bin/env bash
# Installs the named Debian packages that are not installed yet.
set -euo pipefail
# Suites run in parallel each ask for their packages: one apt at a time, and
# each looks at what is installed only once the one before it is done.
exec 9>"${TMPDIR:-/tmp}/trelmor-ensure-packages.lock"
flock 9
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
