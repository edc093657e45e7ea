#!/usr/bin/env bash
# Checks the relative links of README.md and docs/*.md: each file a link names
# exists, and each #anchor into a Markdown page is one of its headings (as
# GitHub makes anchors of them). Links to the web are not followed.
#
#   tests/docs/check_links.sh SOURCE_DIR
set -uo pipefail
root=${1:?usage: check_links.sh SOURCE_DIR}
cd "$root" || exit 1

# The anchors of a page's headings: lower case, punctuation dropped, blanks
# as hyphens.
anchors() {
  grep -E '^#{1,6} ' "$1" | sed -E 's/^#+ +//' | tr 'A-Z' 'a-z' |
    sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

status=0
for page in README.md docs/*.md; do
  [ -f "$page" ] || continue
  dir=$(dirname "$page")
  # Indented lines are code, whose brackets are no links.
  while IFS= read -r link; do
    target=${link%%#*}
    anchor=
    [ "$target" != "$link" ] && anchor=${link#*#}
    case "$target" in http://*|https://*|mailto:*) continue ;; esac
    if [ -z "$target" ]; then file=$page; else file=$dir/$target; fi
    if [ ! -e "$file" ]; then
      echo "$page: the link ($link) names $file, which does not exist"
      status=1
      continue
    fi
    if [ -n "$anchor" ] && [[ "$file" == *.md ]] && ! anchors "$file" | grep -qxF -- "$anchor"; then
      echo "$page: the link ($link) names #$anchor, which is no heading of $file"
      status=1
    fi
  done < <(grep -vE '^    ' "$page" | grep -oE '\]\([^)]+\)' | sed -E 's/^\]\((.*)\)$/\1/')
done
[ $status = 0 ] && echo "every relative link of README.md and docs/*.md leads somewhere"
exit $status
