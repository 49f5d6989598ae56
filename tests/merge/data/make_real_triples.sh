#!/usr/bin/env bash
# Makes real_triples.bundle: real files as base, ours and theirs, taken from
# diverging lines of a repository's history at a fixed commit. For every
# merge, each file both lines changed gives the merge base, the two parents,
# and the first change of each line against the other's tip.
#   make_real_triples.sh SOURCE_REPO COMMIT OUT.bundle
# The bundle holds one repository with branches base, ours and theirs; file
# NNNN-<path> of each is one side of triple NNNN, and triples.txt names
# where each came from. Only git is needed, so the set can be remade
# anywhere the source history is.
set -euo pipefail
src=$1 at=$2 out=$3
g() { git -C "$src" "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
list=$work/list
: >"$list"
for m in $(g rev-list --merges --topo-order --reverse "$at"); do
  p1=$(g rev-parse "$m^1") p2=$(g rev-parse "$m^2")
  b=$(g merge-base "$p1" "$p2") || continue
  comm -12 <(g diff --name-only --diff-filter=M "$b" "$p1" | sort) \
           <(g diff --name-only --diff-filter=M "$b" "$p2" | sort) |
  while read -r f; do
    f1=$(g rev-list --reverse "$b..$p1" -- "$f" | sed -n 1p)
    f2=$(g rev-list --reverse "$b..$p2" -- "$f" | sed -n 1p)
    for pair in "$p1 $p2" "$f1 $p2" "$p1 $f2"; do
      set -- $pair
      ids="$(g rev-parse "$b:$f" "$1:$f" "$2:$f" | tr '\n' ' ')"
      set -- $ids
      # Each side must differ from base and from the other.
      [ "$1" != "$2" ] && [ "$1" != "$3" ] && [ "$2" != "$3" ] || continue
      echo "$1 $2 $3 $f"
    done
  done >>"$list"
done
# One line a distinct triple of blobs, in the order first met.
awk '!seen[$1 FS $2 FS $3]++' "$list" >"$work/triples"

repo=$work/repo
git init -q -b base "$repo"
r() { git -C "$repo" -c user.name=triples -c user.email=triples@localhost "$@"; }
commit_side() {  # side column (1 base, 2 ours, 3 theirs), branch name
  r rm -rq --cached . >/dev/null 2>&1 || true
  find "$repo" -mindepth 1 -maxdepth 1 ! -name .git -exec rm -rf {} +
  local k=0
  while read -r bb oo tt f; do
    local ids=("$bb" "$oo" "$tt")
    g cat-file blob "${ids[$(($1 - 1))]}" >"$repo/$(printf '%04d' "$k")-$(echo "$f" | tr / _)"
    k=$((k + 1))
  done <"$work/triples"
  awk '{ printf "%04d %s\n", NR - 1, $4 }' "$work/triples" >"$repo/triples.txt"
  r add -A
  r commit -q --date=2000-01-01T00:00:00Z -m "$2"
}
export GIT_COMMITTER_DATE=2000-01-01T00:00:00Z
commit_side 1 base
r checkout -q -b ours
commit_side 2 ours
r checkout -q -b theirs base
commit_side 3 theirs
r bundle create -q "$out" base ours theirs
echo "$(wc -l <"$work/triples") triples, $(du -h "$out" | cut -f1)"
