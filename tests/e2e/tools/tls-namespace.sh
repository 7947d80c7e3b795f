#!/bin/sh
# Runs a command in a private mount namespace whose CA bundle and hosts file are the test's own:
# the program trusts only the test's certificate authority and finds the test's host names,
# while nothing changes for any other process on the machine. Needs root (as CI runs).
# Usage: tls-namespace.sh CA_BUNDLE HOSTS_FILE COMMAND [ARGUMENTS...]
set -e
ca=$1
hosts=$2
shift 2
exec unshare --mount --propagation private sh -c '
  mount --bind "$1" /etc/ssl/certs/ca-certificates.crt
  mount --bind "$2" /etc/hosts
  shift 2
  exec "$@"
' tls-namespace "$ca" "$hosts" "$@"
