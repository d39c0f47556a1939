#!/usr/bin/env bash
# The manual pages (section 1, and 8 for the CUPS filter) render without a warning, and dolm.1
# documents every option of every command that dolm's usage texts list (tests/data/help), with
# the usage texts' defaults.
# Usage: man_pages_test.sh SOURCE_DIR
set -euo pipefail
source=$1
fail=0
for page in "$source"/docs/man/*.[18]; do
  warnings=$(groff -ww -z -man "$page" 2>&1 || echo "groff failed")
  if [ -n "$warnings" ]; then echo "FAIL: groff warns on $page: $warnings"; fail=1; fi
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || echo "man failed")
  if [ -n "$warnings" ]; then echo "FAIL: man warns on $page: $warnings"; fail=1; fi
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^\.SH \"*$section\"*\$" "$page" || { echo "FAIL: $page has no $section"; fail=1; }
  done
done

# The rendered page, one paragraph a line.
rendered=$(MANWIDTH=2000 man -l "$source/docs/man/dolm.1" 2>/dev/null | col -b | expand)
# Each usage topic and the subsection of OPTIONS that documents its options.
declare -A sections=([prn]="Graphic printing" [raw]="Raw printing (-raw)" [xml]="XML (-xml)"
                     [info]="Information (-info)" [service]="Print server")
for topic in prn raw xml info service; do
  body=$(awk -v title="   ${sections[$topic]}" '
    $0 == title { inside = 1; next }
    inside && /^   [^ ]/ { exit }
    inside && /^[^ ]/ { exit }
    inside { print }' <<<"$rendered")
  [ -n "$body" ] || { echo "FAIL: dolm.1 has no subsection ${sections[$topic]}"; fail=1; continue; }
  # Option lines of the usage text: "-len    : ... (default: 66)".
  while IFS= read -r line; do
    option=${line%% *}
    default=$(sed -n 's/.*(default: \([0-9:a-z]*\)).*/\1/p' <<<"$line")
    # The option's entry: its tag line, then the paragraph below it.
    entry=$(awk -v option="$option" '
      found { print; exit }
      { sub(/^ +/, "") }
      $1 == option { found = 1; print }' <<<"$body")
    if [ -z "$entry" ]; then
      echo "FAIL: dolm.1 ${sections[$topic]}: no entry for $option"; fail=1; continue
    fi
    if [ -n "$default" ] && [[ $default =~ ^[0-9:lt]+$ ]] && ! grep -q "(default: $default)" <<<"$entry"; then
      echo "FAIL: dolm.1 ${sections[$topic]}: $option lacks (default: $default): $entry"; fail=1
    fi
  done < <(grep -E '^-[a-z]+ +:' "$source/tests/data/help/$topic.txt")
  # Commands of the service topic: "  dolm -install [host:port]".
  while IFS= read -r command; do
    grep -qE "^ *$command( |\$)" <<<"$body" || {
      echo "FAIL: dolm.1 ${sections[$topic]}: no entry for $command"; fail=1; }
  done < <(grep -oE '^  dolm -[a-z-]+' "$source/tests/data/help/$topic.txt" | grep -v -- '-raw\|-xml\|-info' | awk '{print $2}')
done
# Every DOLM_* and LORVIN_* setting the README or the settings header names has its entry in a
# page's ENVIRONMENT section.
settings=$(cat "$source/README.md" "$source"/dolm/platform/settings.h 2>/dev/null |
           grep -oE '\b(DOLM|LORVIN)_[A-Z_]+' | sort -u)
for variable in $settings; do
  grep -qxE "\.B(R)? $variable( .*)?" "$source"/docs/man/*.[18] ||
    { echo "FAIL: no manual page has an entry for $variable"; fail=1; }
done
for variable in DOLM_PAPER DOLM_SERVICE_DIR DOLM_UNIT_DIR CUPS_SERVER LPDEST PRINTER; do
  grep -qE "^       ([A-Z_]+, )*$variable( |,|\$)" <<<"$rendered" || { echo "FAIL: dolm.1 ENVIRONMENT lacks $variable"; fail=1; }
done
grep -q '^       LORVIN_INI' <(MANWIDTH=2000 man -l "$source/docs/man/lorvin.1" 2>/dev/null | col -b) ||
  { echo "FAIL: lorvin.1 ENVIRONMENT lacks LORVIN_INI"; fail=1; }
exit $fail
