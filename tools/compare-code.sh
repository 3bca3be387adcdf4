#!/usr/bin/env bash
# Whether a change leaves the codec's machine code as it was: every source
# of a revision's build settings and of the working tree's, compiled as
# those settings say, disassembled, and compared function by function,
# with addresses and symbol names set aside (a renamed function, or one
# that moved in its file, compares equal; its instructions, its jumps
# within itself and what it loads from which table do not).
#
#   tools/compare-code.sh [REV]          REV defaults to HEAD
#
# Each object is named by its source's base name, so a file moved to
# another folder is compared with itself. Prints one line an object and
# exits 1 if any differs; the differing listings stay in the folder it
# names. CXX picks the compiler (default c++), CXXFLAGS adds to its flags.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rev=${1:-HEAD}
cxx=${CXX:-c++}
work=$(mktemp -d)

mkdir "$work/old"
git -C "$root" archive "$rev" codec | tar -x -C "$work/old"

# One listing an object: each function's instructions, without addresses
# or names, the functions sorted so that their order in the file does not
# count.
listing() {
  objdump -d -r --no-show-raw-insn "$1" | awk '
    /^[0-9a-f]+ <.*>:$/ { if (body != "") print body; body = "function"; next }
    /^ *[0-9a-f]+:\t/ || /^\t+[0-9a-f]+: R_/ {
      line = $0
      sub(/^[ \t]*[0-9a-f]+:[ \t]*/, "", line)
      # A jump within the function keeps its offset, a call loses its name.
      gsub(/[0-9a-f]+ <[^>+]*\+/, "<+", line)
      gsub(/[0-9a-f]+ <[^>+]*>/, "<>", line)
      # A relocation against a symbol, not a section, loses the name.
      if (line ~ /^R_/ && line !~ /[ \t]\./) sub(/[ \t][^ \t]*$/, " SYMBOL", line)
      if (line ~ /^R_/) gsub(/[ \t]\.[^-+ \t]*/, " SECTION", line)
      body = body "\002  " line
    }
    END { if (body != "") print body }' | sort | tr '\002' '\n'
}

objects() {
  local tree=$1 side=$2 source name flags branch
  setting() { sed -n "s/^$1 = //p" "$tree/codec/build_settings.txt"; }
  flags="-std=c++$(setting standard) $(setting optimize) $(setting flags)"
  for branch in $(setting branch_alignment); do
    if echo 'int f;' | "$cxx" "$branch" -x c++ -c -o /dev/null - 2>/dev/null; then
      flags="$flags $branch"
      break
    fi
  done
  mkdir -p "$work/$side"
  for source in $(setting sources); do
    name=$(basename "$source" .cpp)
    [ "$name" = cpu_x86 ] && name=cpu
    # shellcheck disable=SC2086
    "$cxx" $flags ${CXXFLAGS:-} -I"$tree/codec/include" -c "$tree/codec/$source" \
      -o "$work/$side/$name.o"
    listing "$work/$side/$name.o" >"$work/$side/$name.txt"
  done
}

objects "$work/old" old-objects
objects "$root" new-objects
status=0
for old in "$work"/old-objects/*.txt; do
  name=$(basename "$old" .txt)
  new=$work/new-objects/$name.txt
  if [ ! -f "$new" ]; then
    echo "$name: not in the working tree"
    status=1
  elif cmp -s "$old" "$new"; then
    echo "$name: same code ($(grep -c '^function' "$new") functions)"
  else
    echo "$name: DIFFERS (diff $old $new)"
    status=1
  fi
done
for new in "$work"/new-objects/*.txt; do
  [ -f "$work/old-objects/$(basename "$new")" ] || { echo "$(basename "$new" .txt): new"; status=1; }
done
if [ $status -eq 0 ]; then rm -rf "$work"; else echo "listings in $work"; fi
exit $status
