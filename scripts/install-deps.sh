#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, tests and runs with.
# Only missing packages are installed, so a second run is quick and needs no
# network. The system's own MariaDB service is never started: the project runs
# its own throwaway servers (scripts/mariadb.sh).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libboost-dev rapidjson-dev libmariadb-dev libssl-dev
  libcurl4-openssl-dev libzip-dev qt6-base-dev
  libgtest-dev libgmock-dev
  mariadb-server mariadb-client
  wrk
  python3 python3-pyftpdlib openssl
  iproute2  # ip: a network namespace a test makes a database host in
  haproxy   # a proxy in front of the test databases, as a bank runs one
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  status="$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)"
  [[ "$status" == installed ]] || missing+=("$pkg")
done

if (( ${#missing[@]} == 0 )); then
  echo "install-deps: all packages present"
  exit 0
fi

if (( EUID != 0 )); then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run this script as root to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"

# Keep package scripts from starting services (mariadb-server would start the
# system's server otherwise). An existing policy is left as it is.
POLICY=/usr/sbin/policy-rc.d
if [[ ! -e "$POLICY" ]]; then
  printf '#!/bin/sh\nexit 101\n' >"$POLICY"
  chmod 755 "$POLICY"
  trap 'rm -f "$POLICY"' EXIT
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
