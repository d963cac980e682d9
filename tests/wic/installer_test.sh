#!/bin/sh
# OXLUN-setup.exe /S in a fresh 64-bit Wine prefix: afterwards the imaging
# factory of each bitness lists exactly our decoder for .qln, registered from
# the install folder, and Programs and Features has the uninstaller; after
# uninstall.exe /S (and the restart that removes the uninstaller's own
# temporary copy) no decoder is listed, and files and registry are as before.
set -eu
wine32=$1 wine64=$2 setup=$3 list32=$4 list64=$5 work=$6
clsid='{54CEFB27-8DE7-4DC9-8BE1-63585E452DCB}'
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

# Restarted once, so that the snapshot before install follows a restart as
# the one after uninstall does.
wine_run "wineboot -i" "$wine64" wineboot -i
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

"$wine32" "$folder\\uninstall.exe" /S || fail "uninstall.exe /S failed with $?"
settle
found=$(decoders)
[ -z "$found" ] || fail "decoders left after uninstalling: $found"
# The uninstaller's copy of itself goes at the next start, as on Windows.
wine_run "wineboot -r" "$wine64" wineboot -r
snapshot after
same before after "uninstalling left a difference"
echo "after uninstall: no decoder, files and HKLM\\Software as before"
