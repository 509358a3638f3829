#!/usr/bin/env bash
# Makes the Debian package in a configured build folder, installs it, tries the installed
# programs and manual pages, removes it and checks that nothing of it stays behind.
#
# Usage, as root on a Debian system with dpkg-dev (for dpkg-shlibdeps) and man-db:
#   tests/package/check_package.sh BUILD_FOLDER [ARCHITECTURE]
#
# ARCHITECTURE is the Debian architecture the package must be for, this machine's by default.
# A cross build's package (arm64 on amd64) is installed as a foreign-architecture package
# of dpkg's multiarch: that architecture must have been added (dpkg --add-architecture) and
# the libraries the package depends on installed for it. Its programs then run under
# qemu-user (qemu-aarch64 for arm64), which also proves they are built for that
# architecture; everything else is checked as for a native package.
set -euo pipefail

package=ordtools
programs=(ordsetup ordupgrade)
pages=(/usr/share/man/man1/ordsetup.1.gz /usr/share/man/man1/ordupgrade.1.gz
       /usr/share/man/man5/credit.cnf.5.gz)
docs=(/usr/share/doc/$package/changelog.gz /usr/share/doc/$package/copyright)

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

[[ $# -eq 1 || $# -eq 2 ]] || { echo "usage: $0 BUILD_FOLDER [ARCHITECTURE]" >&2; exit 2; }
[[ -f $1/CPackConfig.cmake ]] || fail "$1 is not a configured build folder"
build=$(cd "$1" && pwd)
[[ $(id -u) -eq 0 ]] || fail "dpkg -i needs root"

architecture=${2:-$(dpkg --print-architecture)}
emulator=()
installed_name=$package  # how dpkg -S names the package of a file
if [[ $architecture != "$(dpkg --print-architecture)" ]]; then
  dpkg --print-foreign-architectures | grep -qx "$architecture" ||
    fail "dpkg does not take $architecture packages here (dpkg --add-architecture $architecture)"
  cpu=$(dpkg-architecture -a "$architecture" -qDEB_HOST_GNU_CPU 2>/dev/null) ||
    fail "dpkg-architecture does not know $architecture"
  qemu=$(command -v "qemu-$cpu") || fail "qemu-$cpu (from qemu-user) is needed to run $architecture programs"
  emulator=("$qemu")
  installed_name=$package:$architecture
fi

# Runs an installed program found on PATH, through the emulator for a foreign architecture,
# and gives up after 30 s.
run_installed() {
  local program
  program=$(command -v "$1") || { echo "$1: not found"; return 127; }
  shift
  timeout 30 "${emulator[@]}" "$program" "$@"
}

# The test removes the package at the end, so it must not find one installed already, nor
# files of the same names from elsewhere that the removal would take away with it.
if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed; then
  fail "$package is already installed; remove it first"
fi
for file in "${programs[@]/#//usr/bin/}" "${pages[@]}" "${docs[@]}"; do
  [[ ! -e $file ]] || fail "$file exists before the installation"
done

work=$(mktemp -d)
installed=false
cleanup() {
  if $installed; then dpkg -r "$package" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Writes each argument as one line with the CR LF line end of credit.cnf.
crlf() { printf '%s\r\n' "$@"; }

### The package file

(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$work/cpack.log")
[[ -f $deb ]] || { cat "$work/cpack.log"; fail "cpack named no .deb"; }
pass "cpack made $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == "$package" ]] || fail "Package is '$(field Package)'"
version=$(field Version)
[[ -n $version ]] || fail "no Version"
[[ $(field Architecture) == "$architecture" ]] || fail "Architecture is '$(field Architecture)', not $architecture"
# dpkg-shlibdeps found the C and C++ libraries the programs link against.
[[ $(field Depends) == *libc6* && $(field Depends) == *libstdc++6* ]] ||
  fail "Depends is '$(field Depends)'"
for name in Maintainer Description Section Priority; do
  [[ -n $(field "$name") ]] || fail "no $name"
done
[[ $(basename "$deb") == "${package}_${version}_$(field Architecture).deb" ]] ||
  fail "file name $(basename "$deb") is not Debian's"
pass "control: $package $version $(field Architecture), Depends: $(field Depends)"

# Exactly the two programs, three pages, the changelog and the copyright file, nothing else
# (directories aside).
expected=$(printf '%s\n' "${programs[@]/#//usr/bin/}" "${pages[@]}" "${docs[@]}" | sort)
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort)
[[ $actual == "$expected" ]] || fail "package holds:"$'\n'"$actual"
pass "contents: ${#programs[@]} programs, ${#pages[@]} manual pages, changelog and copyright"

# The changelog's newest entry is this version, in Debian's format.
newest=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/$package/changelog.gz | gzip -dc | sed -n 1p)
[[ $newest == "$package ($version) unstable; urgency=medium" ]] || fail "the changelog starts with '$newest'"
pass "changelog: $newest"

### Installed

dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
installed=true
pass "dpkg -i"

hash -r
for program in "${programs[@]}"; do
  found=$(command -v "$program") || fail "$program is not on PATH"
  [[ $(dpkg -S "$found" 2>/dev/null) == "$installed_name: $found" ]] || fail "$found is not from $installed_name"
done
pass "command -v: $(command -v "${programs[@]}" | tr '\n' ' ')"

# A Docker-style dpkg configuration may keep manual pages off the disk; the package still
# holds them (checked above), and the rest of the test does not depend on them.
if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  echo "note: dpkg excludes /usr/share/man here; installed pages not checked"
else
  if command -v man >/dev/null; then
    located=$(man -w ordsetup ordupgrade; man -w 5 credit.cnf) || fail "man -w"
    [[ $(sort <<<"$located") == "$(printf '%s\n' "${pages[@]}" | sort)" ]] ||
      fail "man -w found:"$'\n'"$located"
    pass "man -w finds the three pages"
  fi
  for page in "${pages[@]}"; do
    [[ -f $page ]] || fail "$page missing"
    # The page must format without a single warning and carry the package's version.
    text=$(zcat "$page") || fail "$page is not gzip"
    warnings=$(groff -man -Tutf8 -ww -z 2>&1 <<<"$text") || fail "groff failed on $page"
    [[ -z $warnings ]] || fail "groff warns on $page:"$'\n'"$warnings"
    grep -q "^\.TH .*\"$package $version\"" <<<"$text" || fail "$page does not say $package $version"
  done
  pass "the pages format cleanly and say $package $version"
fi

# The upgrade, piped as a sysop's script runs it, on an old-layout file with two options.
settings=("Jane Sysop" "Example BBS" "C:\\BBS\\WELCOME.ANS" "C:\\BBS\\MENU.ANS" "C:\\BBS\\INV\\"
          "C:\\BBS\\DL\\" "   %4 Credit Card Order Processing Fee:" 4 100
          "   %8.25 NY State Sales Tax:" 825 10000 NY Y Y N)
options=(G "C:\\BBS\\GOLD.ANS" 50 365 25.00 S "C:\\BBS\\SILVER.ANS" 30 30 "")
mkdir "$work/board"
cd "$work/board"
crlf "${settings[@]}" "${options[@]}" '***' >credit.cnf
cp credit.cnf "$work/old.cnf"
crlf "${settings[@]}" '$' "${options[@]}" '***' >"$work/expected.cnf"
[[ $(wc -l <credit.cnf) -eq 27 && $(wc -l <"$work/expected.cnf") -eq 28 ]] || fail "sample sizes"

status=0
output=$(printf '$\n' | run_installed ordupgrade 2>&1) || status=$?
[[ $status -eq 0 ]] || fail "ordupgrade ended with status $status: $output"
[[ -z $output ]] || fail "ordupgrade printed: $output"
cmp credit.cnf "$work/expected.cnf" || fail "the upgraded file differs from the expected one"
# The file the sysop had stays beside it, as the README promises after every upgrade.
cmp credit.cnf.bak "$work/old.cnf" || fail "credit.cnf.bak is not the old file"
pass "printf '\$\\n' | ordupgrade: 27 old-layout lines became 28 (the old ones kept in credit.cnf.bak), status 0, nothing printed"

# Run again, it finds the new layout and must leave the file alone, without waiting for a key,
# and end well with one line, so that a loop over the nodes can run again.
status=0
output=$(printf '$\n' | run_installed ordupgrade 2>&1) || status=$?
[[ $status -eq 0 ]] || fail "second ordupgrade ended with status $status: $output"
[[ $output == "credit.cnf: already in the new layout, nothing changed" ]] ||
  fail "second ordupgrade printed: $output"
[[ $output != *"Hit any key"* ]] || fail "piped ordupgrade asked for a key"
cmp credit.cnf "$work/expected.cnf" || fail "the refused file was changed"
cmp credit.cnf.bak "$work/old.cnf" || fail "the refusal changed credit.cnf.bak"
left=$(find . -mindepth 1 -printf '%P\n' | sort | paste -sd ' ')
[[ $left == "credit.cnf credit.cnf.bak" ]] || fail "files left in the folder: $left"
pass "a second run leaves the new layout as it was, with one line and status 0"

# ordsetup needs a terminal: without one it must start (its libraries load), refuse and
# write nothing.
status=0
output=$(run_installed ordsetup </dev/null 2>&1) || status=$?
[[ $status -ne 0 && $status -ne 124 && $status -ne 127 ]] || fail "ordsetup without a terminal: status $status"
[[ $output == *ordsetup* ]] || fail "ordsetup without a terminal printed: $output"
# ... and it was the program that refused, not the emulator that could not load it.
[[ ${#emulator[@]} -eq 0 || $output != *"${emulator[0]##*/}"* ]] ||
  fail "the emulator could not run ordsetup: $output"
cmp credit.cnf "$work/expected.cnf" || fail "ordsetup without a terminal touched credit.cnf"
pass "ordsetup without a terminal refuses with status $status"
cd /

### Removed

dpkg -r "$package" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
installed=false
if dpkg -L "$package" >/dev/null 2>&1; then fail "dpkg -L still lists $package"; fi
hash -r
for program in "${programs[@]}"; do
  if command -v "$program" >/dev/null; then fail "$program still on PATH"; fi
done
for file in "${programs[@]/#//usr/bin/}" "${pages[@]}" /usr/share/doc/$package; do
  [[ ! -e $file ]] || fail "$file left behind"
done
pass "dpkg -r: package unknown to dpkg -L, programs and pages gone"

echo "PASS: $(basename "$deb")"
