#!/bin/sh
# regsvr32 on the codec in the build's prefix, in its own bitness's view of
# the registry: the keys WIC and the shell read are there afterwards, and
# regsvr32 /u takes away exactly what it wrote, values of others in the same
# keys left alone. Ends with the codec registered, for the host.
set -eu
wine=$1 dll=$2 bits=$3 work=$4
mkdir -p "$work"
clsid='{54CEFB27-8DE7-4DC9-8BE1-63585E452DCB}'
classes='HKLM\Software\Classes'

. "$(dirname "$0")/../wine/wine_run.sh"
snapshot() {  # the classes of this view as text
  wine_run "reg export ($1)" "$wine" reg export "$classes" "$work/$1.reg" /reg:$bits /y
  iconv -f UTF-16 -t UTF-8 "$work/$1.reg" > "$work/$1.txt"
}
same() {
  if ! diff -u "$work/$1.txt" "$work/$2.txt" > "$work/$2.diff"; then
    echo "$3:"; head -n 40 "$work/$2.diff"; exit 1
  fi
}
query() {  # key, then reg query's own value arguments
  key=$1; shift
  wine_run "reg query $key" "$wine" reg query "$classes\\$key" "$@" /reg:$bits
  printf '%s\n' "$out" | tr -d '\r'
}
expect() {  # what, text, pattern
  if ! printf '%s\n' "$2" | grep -q -i -- "$3"; then
    echo "$1: no \"$3\" in:"; printf '%s\n' "$2"; exit 1
  fi
}
register() { wine_run "regsvr32" "$wine" regsvr32 "$dll"; }
unregister() { wine_run "regsvr32 /u" "$wine" regsvr32 /u "$dll"; }

(unregister) 2>/dev/null || true
snapshot clean
register
unregister
snapshot unregistered
same clean unregistered "regsvr32 /u left behind or took away"

# The 64-bit DLL is the system's bitness here, so it also sets .qln up for
# the shell: keys another program wrote there survive its removal.
if [ "$bits" = 64 ]; then
  wine_run "reg add .qln" "$wine" reg add "$classes\\.qln" /ve /d Other.Painting /f /reg:64
  wine_run "reg add ShellEx" "$wine" reg add "$classes\\.qln\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}" /ve \
    /d '{11111111-2222-3333-4444-555555555555}' /f /reg:64
  snapshot foreign
  register
  text=$(query .qln /ve)
  expect "the other program's .qln" "$text" "Other.Painting"
  unregister
  snapshot foreign-after
  same foreign foreign-after "regsvr32 /u beside another program's .qln"
  wine_run "reg delete .qln" "$wine" reg delete "$classes\\.qln" /f /reg:64
fi

register
decoder=$(query "CLSID\\$clsid" /s)
path=$(printf '%s\n' "$decoder" | sed -n '/InprocServer32$/,/^$/s/.*(Default) *REG_SZ *//p')
expect "InprocServer32" "$path" "OXLUNCodec.dll"
expect "ThreadingModel" "$decoder" "ThreadingModel *REG_SZ *Both"
expect "the pattern" "$decoder" "Pattern *REG_BINARY *5155494C444F43"
expect "the pixel format" "$decoder" "Formats.{6FDDC324-4E03-4BFE-B185-3D77768DC90C}"
text=$(query "CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\$clsid" /v CLSID)
expect "the decoder category" "$text" "$clsid"
shell=$( (query .qln /s) 2>/dev/null || true)
if [ "$bits" = 64 ]; then
  expect "PerceivedType" "$shell" "PerceivedType *REG_SZ *image"
  expect "Content Type" "$shell" "Content Type *REG_SZ *image/x-quillborn-qln"
  expect "thumbnail handler" "$shell" "{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}"
elif printf '%s\n' "$shell" | grep -q -i PerceivedType; then
  echo "the 32-bit DLL in a 64-bit system set .qln up"; exit 1
fi
printf 'registered: %s\n' "$path"
