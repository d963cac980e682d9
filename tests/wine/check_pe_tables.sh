#!/bin/sh
# objdump's view of the plug-in: the expected file format (pei-i386 for the
# 32-bit DLL, pei-x86-64 for the 64-bit one), exactly the expected export
# names, undecorated, and imports of system DLLs only: kernel32 and msvcrt,
# and those named in the fifth argument (a COM server needs ole32 and
# advapi32).
set -eu
objdump=$1 dll=$2 expected=$3 format=$4 also=${5:-}
dump=$($objdump -p "$dll")
found=$(printf '%s\n' "$dump" | sed -n 's/.*file format //p' | head -n 1)
if [ "$found" != "$format" ]; then
  echo "file format $found, expected $format"
  exit 1
fi
exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
want=$(sort "$expected")
if [ "$exports" != "$want" ]; then
  printf 'exports differ:\n%s\nexpected:\n%s\n' "$exports" "$want"
  exit 1
fi
imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p')
for name in $imports; do
  lower=$(printf '%s' "$name" | tr 'A-Z' 'a-z')
  case " kernel32.dll msvcrt.dll $also " in
    *" $lower "*) ;;
    *) echo "unexpected import: $name"; exit 1 ;;
  esac
done
echo "$format; exports: $(echo $exports); imports: $(echo $imports)"
