# Sourced by the test scripts that drive Wine programs from the shell.
#
# wine_run WHAT COMMAND...: runs a Wine program, its output in $out; a failure
# names WHAT and shows the status and output. Now and then a Wine process of
# any kind exits 1 without a word (3 times in some 17,000 here); that alone is
# tried again. Nothing of ours ends that way: regsvr32 says 3 to 5 when our
# DLL fails, the decoder list 2 when the factory does.
#
# The output goes through a file, not a pipe: the wineserver and Wine's
# services that a command starts keep its descriptors open after it ended,
# and reading a pipe to its end waited for them, some 2.5 s a command.
wine_run() {
  what=$1; shift
  wine_out=$(mktemp "${TMPDIR:-/tmp}/wine_run.XXXXXX")
  for try in 1 2; do
    status=0
    "$@" > "$wine_out" 2>&1 || status=$?
    out=$(cat "$wine_out")
    if [ "$status" = 0 ]; then rm -f "$wine_out"; return 0; fi
    printf '%s, try %s: exit status %s\n%s\n' "$what" "$try" "$status" "$out" >&2
    { [ "$status" = 1 ] && [ -z "$out" ] && [ "$try" = 1 ]; } || { rm -f "$wine_out"; exit 1; }
  done
}
