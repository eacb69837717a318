#!/usr/bin/env bash
# Runs a database test program (the arguments) on the pair of throwaway
# MariaDB servers CTest allocated to it, so that programs side by side never
# meet in a server: each pair is one slot of CTest's resource type
# "server_pairs" (scripts/test.sh starts the pairs and writes the resource
# spec file). Pair 0 is the pair the environment names
# (LUMORA_TEST_DB_PORT, LUMORA_TEST_DB2_PORT, the servers "main" and
# "second"); for each other pair test.sh leaves a file of settings that take
# their place: the two ports and the two server names, which the tests that
# restart a server pass to scripts/mariadb.sh (LUMORA_TEST_DB_NAME,
# LUMORA_TEST_DB2_NAME). Run without an allocation (by hand, or by CTest
# without a resource spec file) the program runs on the environment's pair.
set -euo pipefail

allocated="${CTEST_RESOURCE_GROUP_0_SERVER_PAIRS:-}"  # "id:<pair>,slots:1"
pair="${allocated#id:}"
pair="${pair%%,*}"
if [[ -n "$pair" && "$pair" != 0 ]]; then
  settings="${LUMORA_DB_DIR:-/tmp/lumora-db}/server-pair-$pair.env"
  if [[ ! -r "$settings" ]]; then
    echo "on-server-pair.sh: no settings for server pair $pair ($settings); scripts/test.sh writes them" >&2
    exit 1
  fi
  # shellcheck source=/dev/null
  source "$settings"
fi
exec "$@"
