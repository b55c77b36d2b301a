#!/usr/bin/env bash
# Runs a command (a test suite) in network and process namespaces of its own. Its servers take the
# ports the build expects on a loopback of their own, so a `make run` or another suite on this
# machine neither blocks nor answers them; and when the command ends, however it ends (a time
# limit, a kill, a failure), every process it started ends with it, because they all end with
# the namespace's first process.
# Where namespaces are not allowed, it says so loudly and runs the command in a session of its
# own, whose process group it ends afterwards; ports taken by others then fail the suite.
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }

# Runs the command as a child and passes it the signals this process gets, by `forward`; answers
# its status.
forward() { kill -TERM -- "$child" 2>/dev/null; }
supervise() {
  "$@" &
  child=$!
  trap forward TERM INT HUP
  while :; do
    wait "$child"
    status=$?
    # A signal caught ends the wait early: wait again until the command has ended.
    kill -0 "$child" 2>/dev/null || break
  done
  return "$status"
}

case "${TARVEL_ISOLATED:-}" in
  init)
    # The namespace's first process: it reaps the orphans, and its end ends them all.
    ip link set lo up || exit 1
    export TARVEL_ISOLATED=1
    supervise "$@"
    exit $?
    ;;
  1)
    # Already inside one: a suite run by another one's command.
    exec "$@"
    ;;
esac

if why=$(unshare --net --pid --fork --kill-child --mount-proc true 2>&1); then
  # unshare itself ignores the signals: they go to the namespace's first process. Should this
  # script be killed outright, unshare is killed with it, and the namespace with unshare.
  forward() { kill -TERM $(pgrep -P "$child") 2>/dev/null; }
  supervise setpriv --pdeathsig KILL unshare --net --pid --fork --kill-child --mount-proc env TARVEL_ISOLATED=init "$0" "$@"
  exit $?
fi

{
  echo "!!! ${why:-unshare failed}"
  echo "!!! No namespaces here: \"$*\" shares this machine's ports and processes. A server already on"
  echo "!!! a port the build expects fails the suite; what the suite leaves running is ended by its process group."
} >&2
forward() { kill -TERM -- "-$child" 2>/dev/null; }
supervise setsid "$@"
status=$?
kill -KILL -- "-$child" 2>/dev/null
exit "$status"
