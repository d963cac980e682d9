#!/bin/sh
# regsvr32 on the codec in the build's prefix, in its own bitness's view of
# the registry: the keys WIC and the shell read are there afterwards, for the
# decoder and for the property and preview handlers, and regsvr32 /u takes
# away exactly what it wrote, values of others in the same keys left alone,
# handlers another program registered first among them. Ends with the codec
# registered, for the host.
set -eu
wine=$1 dll=$2 bits=$3 work=$4
mkdir -p "$work"
clsid='{54CEFB27-8DE7-4DC9-8BE1-63585E452DCB}'
properties='{97D990CF-097E-44A9-B883-7D14EF5A0282}'
preview='{4BD57AAD-E622-4190-A9DF-E3701D385866}'
classes='HKLM\Software\Classes'
version='HKLM\Software\Microsoft\Windows\CurrentVersion'
property_slot="$version\\PropertySystem\\PropertyHandlers\\.qln"
preview_slot='.qln\ShellEx\{8895b1c6-b41f-4c1c-a562-0d564250836f}'
thumbnail_slot='.qln\ShellEx\{e357fccd-a995-4576-b01f-234630154e96}'

. "$(dirname "$0")/../wine/wine_run.sh"
snapshot() {  # the classes of this view, and where the shell lists handlers, as text
  wine_run "reg export ($1)" "$wine" reg export "$classes" "$work/$1.reg" /reg:$bits /y
  iconv -f UTF-16 -t UTF-8 "$work/$1.reg" > "$work/$1.txt"
  wine_run "reg export ($1, CurrentVersion)" "$wine" reg export "$version" "$work/$1.reg" /reg:$bits /y
  iconv -f UTF-16 -t UTF-8 "$work/$1.reg" >> "$work/$1.txt"
}
same() {
  if ! diff -u "$work/$1.txt" "$work/$2.txt" > "$work/$2.diff"; then
    echo "$3:"; head -n 40 "$work/$2.diff"; exit 1
  fi
}
query() {  # key under the classes (or from HKLM on), then reg query's own value arguments
  key=$1; shift
  case $key in HKLM*) ;; *) key="$classes\\$key" ;; esac
  wine_run "reg query $key" "$wine" reg query "$key" "$@" /reg:$bits
  printf '%s\n' "$out" | tr -d '\r'
}
add() {  # key, then reg add's own value arguments
  key=$1; shift
  case $key in HKLM*) ;; *) key="$classes\\$key" ;; esac
  wine_run "reg add $key" "$wine" reg add "$key" "$@" /f /reg:$bits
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

# Another program's property handler, and where the 64-bit DLL sets .qln up
# for the shell (the system's bitness here), its preview handler and the
# same thumbnail handler as ours, a codec's: registering replaces none of
# them, and unregistering leaves them as they were.
foreign='{11111111-2222-3333-4444-555555555555}'
add "$property_slot" /ve /d "$foreign"
if [ "$bits" = 64 ]; then
  add .qln /ve /d Other.Painting
  add "$preview_slot" /ve /d "$foreign"
  add "$thumbnail_slot" /ve /d '{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}'
fi
snapshot foreign
register
expect "the other program's property handler" "$(query "$property_slot" /ve)" "$foreign"
text=$(query "CLSID\\$properties\\InprocServer32" /ve)
expect "our property handler, registered all the same" "$text" "OXLUNCodec.dll"
if [ "$bits" = 64 ]; then
  expect "the other program's .qln" "$(query .qln /ve)" "Other.Painting"
  expect "the other program's preview handler" "$(query "$preview_slot" /ve)" "$foreign"
fi
unregister
snapshot foreign-after
same foreign foreign-after "regsvr32 /u beside another program's handlers"
wine_run "reg delete PropertyHandlers" "$wine" reg delete "$property_slot" /f /reg:$bits
if [ "$bits" = 64 ]; then wine_run "reg delete .qln" "$wine" reg delete "$classes\\.qln" /f /reg:64; fi

register
decoder=$(query "CLSID\\$clsid" /s)
path=$(printf '%s\n' "$decoder" | sed -n '/InprocServer32$/,/^$/s/.*(Default) *REG_SZ *//p')
expect "InprocServer32" "$path" "OXLUNCodec.dll"
expect "ThreadingModel" "$decoder" "ThreadingModel *REG_SZ *Both"
expect "the pattern" "$decoder" "Pattern *REG_BINARY *5155494C444F43"
expect "the pixel format" "$decoder" "Formats.{6FDDC324-4E03-4BFE-B185-3D77768DC90C}"
text=$(query "CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\$clsid" /v CLSID)
expect "the decoder category" "$text" "$clsid"
# The property handler, left to the property-handler host's isolation, in
# this bitness's view; the preview handler in the preview surrogate of this
# bitness (the 32-bit one here runs in the 64-bit system's 32-bit prevhost).
handler=$(query "CLSID\\$properties" /s)
expect "the property handler's server" "$handler" "OXLUNCodec.dll"
expect "the property handler's threading" "$handler" "ThreadingModel *REG_SZ *Both"
if printf '%s\n' "$handler" | grep -q -i DisableProcessIsolation; then
  echo "the property handler opts out of process isolation"; exit 1
fi
expect "the property handler for .qln" "$(query "$property_slot" /ve)" "$properties"
handler=$(query "CLSID\\$preview" /s)
expect "the preview handler's server" "$handler" "OXLUNCodec.dll"
expect "the preview handler's threading" "$handler" "ThreadingModel *REG_SZ *Apartment"
if [ "$bits" = 64 ]; then host='{6d2b5079-2f0b-48dd-ab7f-97cec514d30b}'; else host='{534A1E02-D58F-44f0-B58B-36CBED287C7C}'; fi
expect "the preview handler's surrogate" "$handler" "AppID *REG_SZ *$host"
shell=$( (query .qln /s) 2>/dev/null || true)
if [ "$bits" = 64 ]; then
  expect "PerceivedType" "$shell" "PerceivedType *REG_SZ *image"
  expect "Content Type" "$shell" "Content Type *REG_SZ *image/x-quillborn-qln"
  expect "thumbnail handler" "$shell" "{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}"
  expect "preview handler" "$(query "$preview_slot" /ve)" "$preview"
  expect "the approved preview handlers" "$(query "$version\\PreviewHandlers" /v "$preview")" "Quillborn"
  details=$(query 'SystemFileAssociations\.qln' /s)
  for list in PreviewDetails InfoTip FullDetails; do
    expect "the $list list" "$details" "$list *REG_SZ *prop:.*System.Image.Dimensions"
  done
  expect "the full details" "$details" "FullDetails.*System.Image.HorizontalSize;System.Image.VerticalSize;System.Image.BitDepth"
elif printf '%s\n' "$shell" | grep -q -i PerceivedType; then
  echo "the 32-bit DLL in a 64-bit system set .qln up"; exit 1
fi
printf 'registered: %s\n' "$path"
