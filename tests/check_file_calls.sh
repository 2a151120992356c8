#!/bin/sh
# Files are reached through platform/files.h only: no code outside platform/
# opens, writes, renames or removes a file with a raw call. Tests, fuzz
# harnesses and benchmarks set up their own files and are left out.
#   tests/check_file_calls.sh [SOURCE_DIR]
# Exit status 0 when clean, 1 with one line per offence otherwise.
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
pattern='(::|std::|[^A-Za-z0-9_.>:])(open|openat|creat|fopen|freopen|rename|renameat|unlink|unlinkat|remove|mkstemp|mkostemp|mkdir|rmdir|link|symlink|truncate|ftruncate|write|pwrite|writev)[[:space:]]*\(|std::(o|i)?fstream|std::filesystem::(remove|rename|copy|create)'
status=0
for f in $(find base url model net winkit crawl cli app \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null |
           grep -Ev '_(test|fuzz|bench)\.cpp$' | sort); do
  # Comments are left out; the one write the allocation rule makes goes to
  # the standard error stream.
  hits=$(sed 's|//.*||' "$f" | grep -nE "$pattern" | grep -v '::write(STDERR_FILENO')
  if [ -n "$hits" ]; then
    [ $status -eq 0 ] && echo "raw file calls outside platform/ (use platform/files.h):"
    echo "$hits" | sed "s|^|$f:|"
    status=1
  fi
done
exit $status
