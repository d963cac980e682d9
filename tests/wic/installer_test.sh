#!/bin/sh
# OXLUN-setup.exe /S in a fresh 64-bit Wine prefix: afterwards the imaging
# factory of each bitness lists exactly our decoder for .qln, registered from
# the install folder, the shell's handlers are where Explorer looks and do
# their work for a client of each bitness, and Programs and Features has the
# uninstaller; after uninstall.exe /S (and the restart that removes the
# uninstaller's own temporary copy) no decoder is listed, and files and
# registry are as before. Then once more where another program registered
# handlers for .qln first: they stay as they were, before and after.
set -eu
wine32=$1 wine64=$2 setup=$3 list32=$4 list64=$5 shell32=$6 shell64=$7 work=$8
clsid='{54CEFB27-8DE7-4DC9-8BE1-63585E452DCB}'
properties='{97D990CF-097E-44A9-B883-7D14EF5A0282}'
preview='{4BD57AAD-E622-4190-A9DF-E3701D385866}'
foreign='{11111111-2222-3333-4444-555555555555}'
property_slot='HKLM\Software\Microsoft\Windows\CurrentVersion\PropertySystem\PropertyHandlers\.qln'
preview_slot='HKLM\Software\Classes\.qln\ShellEx\{8895b1c6-b41f-4c1c-a562-0d564250836f}'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OXLUN'
folder='C:\Program Files\OXLUN'
export WINEPREFIX="$work/prefix"
rm -rf "$work"
mkdir -p "$work"

. "$(dirname "$0")/../wine/wine_run.sh"
fail() { echo "$*"; exit 1; }
settle() { wineserver -w; }
snapshot() {  # files of drive C, and the whole registry as Wine keeps it
  settle
  (cd "$WINEPREFIX/drive_c" && find . | sort) > "$work/$1.files"
  # HKLM\Software in both views, and the user's keys; the times at which
  # keys last changed are left out. (Wine's restart rewrites the hardware
  # keys of HKLM\System.)
  for hive in system user; do
    sed -e 's/^\(\[.*\]\) [0-9]*$/\1/' -e '/^#time=/d' "$WINEPREFIX/$hive.reg" |
      awk -v hive=$hive '/^\[/ { keep = hive == "user" || $0 ~ /^\[Software/ } keep' > "$work/$1.$hive"
  done
}
same() {
  for kind in files system user; do
    diff -u "$work/$1.$kind" "$work/$2.$kind" > "$work/$2.$kind.diff" ||
      { echo "$3 ($kind):"; head -n 40 "$work/$2.$kind.diff"; exit 1; }
  done
}
listed() {  # bits, the list program's output: its lines as "bits: line"
  [ -z "$2" ] || printf '%s\n' "$2" | tr -d '\r' | sed "s/^/$1: /"
}
decoders() {  # the .qln decoders a program of each bitness sees
  wine_run "the 32-bit decoder list" "$wine32" "$list32"
  listed 32 "$out"
  wine_run "the 64-bit decoder list" "$wine64" "$list64"
  listed 64 "$out"
}
query() { wine_run "reg query $1" "$wine64" reg query "$@"; printf '%s\n' "$out" | tr -d '\r'; }
add() { wine_run "reg add $1" "$wine64" reg add "$@" /f; }
expect() {  # what, text, pattern
  printf '%s\n' "$2" | grep -q -i -- "$3" || { echo "$1: no \"$3\" in:"; printf '%s\n' "$2"; exit 1; }
}
handlers() {  # the shell's handlers through a client of each bitness
  for bits in 32 64; do
    program=$([ $bits = 32 ] && echo "$shell32" || echo "$shell64")
    wine=$([ $bits = 32 ] && echo "$wine32" || echo "$wine64")
    wine_run "the $bits-bit shell client" "$wine" "$program"
    printf '%s\n' "$out" | tr -d '\r' | grep '^\[  PASSED' | sed "s/^/$bits-bit handlers: /"
  done
}
uninstall() {
  "$wine32" "$folder\\uninstall.exe" /S || fail "uninstall.exe /S failed with $?"
  settle
  found=$(decoders)
  [ -z "$found" ] || fail "decoders left after uninstalling: $found"
  # The uninstaller's copy of itself goes at the next start, as on Windows.
  wine_run "wineboot -r" "$wine64" wineboot -r
}

# Restarted once, so that the snapshot before install follows a restart as
# the one after uninstall does.
wine_run "wineboot -i" "$wine64" wineboot -i
# Windows without a display, for the preview handler: Wine's null driver,
# which the desktop process takes at its next start.
add 'HKCU\Software\Wine\Drivers' /v Graphics /d null
settle
wine_run "wineboot -r" "$wine64" wineboot -r
snapshot before
found=$(decoders)
[ -z "$found" ] || fail "a fresh prefix already lists a .qln decoder: $found"

"$wine32" "$setup" /S || fail "OXLUN-setup.exe /S failed with $?"
settle
found=$(decoders)
printf 'after install:\n%s\n' "$found"
want=$(printf '32: %s Quillborn QLN Decoder\n64: %s Quillborn QLN Decoder' "$clsid" "$clsid")
[ "$found" = "$want" ] || fail "expected exactly one decoder for each bitness"
for name in OXLUN.spi OXLUN.sph readme.txt uninstall.exe x86/OXLUNCodec.dll x64/OXLUNCodec.dll; do
  [ -f "$WINEPREFIX/drive_c/Program Files/OXLUN/$name" ] || fail "not installed: $name"
done
for bits in 32 64; do
  arch=$([ $bits = 32 ] && echo x86 || echo x64)
  server=$(query "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" /ve /reg:$bits)
  printf '%s\n' "$server" | grep -q -F "$folder\\$arch\\OXLUNCodec.dll" ||
    fail "the $bits-bit view names another DLL: $server"
done
shell=$(query 'HKLM\Software\Classes\.qln' /s /reg:64)
printf '%s\n' "$shell"
printf '%s\n' "$shell" | grep -q 'PerceivedType *REG_SZ *image' || fail ".qln is not a picture type"
printf '%s\n' "$shell" | grep -q -i '{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}' || fail "no thumbnail handler"
entry=$(query "$uninstall_key" /reg:64)
printf '%s\n' "$entry"
for value in DisplayName DisplayVersion UninstallString; do
  printf '%s\n' "$entry" | grep -q "^ *$value " || fail "the Uninstall key has no $value"
done
printf '%s\n' "$entry" | grep -q -F "UninstallString    REG_SZ    \"$folder\\uninstall.exe\"" ||
  fail "UninstallString names another program"
for bits in 32 64; do
  expect "the $bits-bit property handler" "$(query "$property_slot" /ve /reg:$bits)" "$properties"
done
expect "the preview handler" "$(query "$preview_slot" /ve /reg:64)" "$preview"
handlers

uninstall
snapshot after
same before after "uninstalling left a difference"
echo "after uninstall: no decoder, files and HKLM\\Software as before"

# Another program's property handlers, preview handler, content type, and
# the thumbnail handler a codec of its own would name, which is ours too:
# one reg import, in Wine's Z: drive, which is the root.
cat > "$work/foreign.reg" <<EOF
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\.qln]
@="$foreign"

[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\.qln]
@="$foreign"

[HKEY_LOCAL_MACHINE\\Software\\Classes\\.qln]
"Content Type"="image/x-other"

[HKEY_LOCAL_MACHINE\\Software\\Classes\\.qln\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}]
@="$foreign"

[HKEY_LOCAL_MACHINE\\Software\\Classes\\.qln\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}]
@="{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}"
EOF
wine_run "reg import" "$wine64" reg import "Z:$work/foreign.reg" /reg:64
snapshot foreign
"$wine32" "$setup" /S || fail "OXLUN-setup.exe /S beside another program's handlers failed with $?"
for bits in 32 64; do
  expect "the other $bits-bit property handler" "$(query "$property_slot" /ve /reg:$bits)" "$foreign"
  expect "our $bits-bit property handler, registered all the same" \
    "$(query "HKLM\\Software\\Classes\\CLSID\\$properties\\InprocServer32" /ve /reg:$bits)" "OXLUNCodec.dll"
done
expect "the other preview handler" "$(query "$preview_slot" /ve /reg:64)" "$foreign"
expect "the other content type" "$(query 'HKLM\Software\Classes\.qln' /v 'Content Type' /reg:64)" "image/x-other"
uninstall
snapshot foreign-after
same foreign foreign-after "uninstalling beside another program's handlers left a difference"
echo "beside another program's handlers: none replaced, and all as they were after uninstall"
