#!/bin/sh
# What `ctest -T memcheck` runs in valgrind's place. It passes --log-file=LOG
# first; a traced child would write over its parent's log there, so every
# process gets a log of its own, LOG.PID, and ctest reads them joined in LOG.
log=${1#--log-file=}
shift
rm -f "$log" "$log".*
valgrind --log-file="$log.%p" "$@"
status=$?
cat "$log".* > "$log" 2>/dev/null
rm -f "$log".*
exit $status
