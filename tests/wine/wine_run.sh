# Sourced by the test scripts that drive Wine programs from the shell.
#
# wine_run WHAT COMMAND...: runs a Wine program, its output in $out; a failure
# names WHAT and shows the status and output. Now and then a Wine process of
# any kind exits 1 without a word (3 times in some 17,000 here); that alone is
# tried again. Nothing of ours ends that way: regsvr32 says 3 to 5 when our
# DLL fails, the decoder list 2 when the factory does.
#
# The output goes through a file: wineserver inherits a pipe's end and holds
# it for seconds after the program is gone, and $(...) waits for that.
wine_out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$wine_out"' EXIT
wine_run() {
  what=$1; shift
  for try in 1 2; do
    status=0
    "$@" > "$wine_out" 2>&1 || status=$?
    out=$(cat "$wine_out")
    [ "$status" = 0 ] && return 0
    printf '%s, try %s: exit status %s\n%s\n' "$what" "$try" "$status" "$out" >&2
    { [ "$status" = 1 ] && [ -z "$out" ] && [ "$try" = 1 ]; } || exit 1
  done
}
