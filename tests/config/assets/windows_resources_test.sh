#!/usr/bin/env bash
# Compiles the Windows resource script into the COFF object that the executable links, reads
# the object back with windres and checks the version block, the icon group and the manifest.
#   windows_resources_test.sh WINDRES SOURCE_ROOT WORK_DIR
set -euo pipefail
windres="$1"
root="$2"
work="$3"
mkdir -p "$work"

# No MinGW compiler is installed here, so the host's C preprocessor reads the script.
"$windres" --preprocessor=cpp --include-dir="$root" --output-format=coff \
  --input="$root/config/windows/snipfold.rc" --output="$work/snipfold_res.o"
"$windres" --input-format=coff --input="$work/snipfold_res.o" --output-format=rc \
  >"$work/decompiled.rc"

failures=0
expect() {
  local description="$1" pattern="$2"
  if ! grep -qF -- "$pattern" "$work/decompiled.rc"; then
    echo "missing: $description ($pattern)"
    failures=$((failures + 1))
  fi
}

expect "fixed file version" "FILEVERSION 0, 1, 0, 0"
expect "fixed product version" "PRODUCTVERSION 0, 1, 0, 0"
expect "file version text" 'VALUE "FileVersion", "0.1.0"'
expect "product version text" 'VALUE "ProductVersion", "0.1.0"'
expect "product name" 'VALUE "ProductName", "snipfold"'
expect "file description" 'VALUE "FileDescription", "snipfold"'
expect "company name" 'VALUE "CompanyName", "ostrevane"'

expect "icon group 32512" "32512 14 /* RT_GROUP_ICON */"
expect "four images in the group" "0, 1, 4,"
expect "16 px, 32 bits" '"\020\020\000\000", 1, 32,'
expect "32 px, 32 bits" '"\040\040\000\000", 1, 32,'
expect "128 px, 32 bits" '"\200\200\000\000", 1, 32,'
expect "256 px, 32 bits" '"\000\000\000\000", 1, 32,'

# Images 1 to 3 are bitmaps (a 40-byte header first), image 4 is a PNG stream.
first_word() {
  awk -v id="$1" '$1 == id && $2 == 3 { getline; getline; split($1, w, ","); print w[1]; exit }' \
    "$work/decompiled.rc"
}
for id in 1 2 3; do
  [[ "$(first_word "$id")" == "0x28L" ]] || { echo "icon image $id is not a bitmap"; failures=$((failures + 1)); }
done
[[ "$(first_word 4)" == "0x474e5089L" ]] || { echo "icon image 4 is not a PNG"; failures=$((failures + 1)); }

expect "manifest resource" "1 24 /* RT_MANIFEST */"
expect "common controls dependency" 'name=""Microsoft.Windows.Common-Controls""'
expect "common controls version" 'version=""6.0.0.0""'
expect "any processor" 'processorArchitecture=""*""'
expect "any language" 'language=""*""'

if ((failures)); then
  echo "$failures check(s) failed; decompiled resources in $work/decompiled.rc"
  exit 1
fi
echo "Windows resources: version block, icon group 32512 and manifest present"
