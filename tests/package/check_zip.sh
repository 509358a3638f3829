#!/usr/bin/env bash
# Checks the texts of the Windows ZIP: README.txt and the manual texts have Windows line
# ends on every line, README.txt names the version and both programs' end prompts, and the
# manual texts carry no section about Linux alone.
#
# Usage: tests/package/check_zip.sh ZIP   (needs unzip)
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }
[[ $# -eq 1 && -f $1 ]] || { echo "usage: $0 ZIP" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$1" -d "$work"
top=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
version=$(basename "$top" | sed -n 's/^ordtools-\([0-9.]*\)-windows-x64$/\1/p')
[[ -n $version ]] || fail "the ZIP's folder is $(basename "$top")"

texts=("$top/README.txt" "$top"/manual/*.txt)
[[ ${#texts[@]} -eq 4 ]] || fail "expected README.txt and three manual texts, found ${#texts[@]}"
for text in "${texts[@]}"; do
  [[ -s $text ]] || fail "$text is empty"
  if grep -qv $'\r$' "$text"; then fail "$(basename "$text") has a line without CR LF"; fi
done
pass "README.txt and the manual texts end every line with CR LF"

readme=$(tr -d '\r' <"$top/README.txt")
grep -q "^ordtools $version for Windows$" <<<"$readme" || fail "README.txt does not name version $version"
grep -q '"Press any key to return to system"' <<<"$readme" || fail "README.txt lacks ordsetup's end prompt"
grep -q '"Hit any key to return to system"' <<<"$readme" || fail "README.txt lacks ordupgrade's end prompt"
grep -q 'credit.cnf.bak' <<<"$readme" || fail "README.txt does not say where credit.cnf.bak goes"
pass "README.txt names $version, both end prompts and credit.cnf.bak"

for text in "$top"/manual/*.txt; do
  if grep -q 'ulimit\|setfacl\|chattr' "$text" &&
     ! grep -q 'This page is shared with the Linux programs' "$text"; then
    fail "$(basename "$text") names Linux commands without the note that they do not apply"
  fi
  grep -q "ordtools $version" "$text" || fail "$(basename "$text") does not say ordtools $version"
done
pass "the manual texts say $version and mark what is about Linux alone"
