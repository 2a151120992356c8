#!/usr/bin/env bash
# Copy-integrity figures: how the references of a copy open (locally, online,
# missing) as `orvale-cli verify` counts them, for Orvale's copy at 99 levels
# and for wget's copy (`wget -r -l inf -k -p`) of the same site, and whether
# one more level ever gives less (every page and every working link of the
# copy at N levels is in the copy at N+1).
#
#   bench/integrity_bench.sh                        # 2000 pages + 500 images, plain and mixed
#   PAGES=300 LEVELS="2 3 4" bench/integrity_bench.sh
#   ORVALE_CLI=build/orvale-cli bench/integrity_bench.sh
#
# Two sites from bench/gen_site.py: the plain tree and the mixed one (a long
# chain with a shortcut, 404s, query links, other hosts, network-path and
# colon-path links, a stylesheet, a case-sensitive pair), served by nginx on
# 127.0.0.1. Links to the other host are never fetched (other hosts are off
# for Orvale; wget does not span hosts).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PAGES=${PAGES:-2000}
IMAGES=${IMAGES:-$((PAGES / 4))}
LEVELS=${LEVELS:-"2 3 4 5 6 7"}
for tool in nginx wget python3; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || {
    echo "integrity_bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
CLI=${ORVALE_CLI:-}
if [ -z "$CLI" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORVALE_GUI=OFF -DORVALE_TESTS=OFF >/dev/null
  cmake --build build-bench -j"$(nproc)" --target orvale-cli >/dev/null
  CLI=$ROOT/build-bench/orvale-cli
fi

WORK=$(mktemp -d /tmp/orv-integrity-XXXXXX)
NGINX_PID=
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
PREFS=$WORK/prefs.cfg
"$CLI" --prefs "$PREFS" prefs set min-disk-space 0 >/dev/null
"$CLI" --prefs "$PREFS" prefs set download-dir "$WORK/copy" >/dev/null

start_nginx() {  # start_nginx ROOT
  local dir=$WORK/nginx
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $dir/nginx.pid; error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  types { text/html htm; image/gif gif png; text/css css; }
  access_log off;
  client_body_temp_path $dir/b; proxy_temp_path $dir/p; fastcgi_temp_path $dir/f;
  uwsgi_temp_path $dir/u; scgi_temp_path $dir/s;
  server { listen 127.0.0.1:$PORT; root $1; }
}
CONF
  "$NGINX" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
  NGINX_PID=$!
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && return 0
    sleep 0.05
  done
  echo "integrity_bench: nginx did not start" >&2; exit 1
}
stop_nginx() { kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=; }

# verify_line LABEL PROJECT DOWNLOAD_DIR SECONDS: one row of verify's counts
verify_line() {
  "$CLI" --prefs "$PREFS" verify "$2" --json --download-dir "$3" >"$WORK/verify.json" || true
  python3 - "$1" "$4" "$WORK/verify.json" <<'PY'
import json, sys
label, seconds, path = sys.argv[1], float(sys.argv[2]), sys.argv[3]
v = json.load(open(path))
print("%-18s %6d %6d %9d %8d %8d %8d %8.2f" % (label, v["pages"], v["stylesheets"], v["references"],
      v["local"], v["online"], v["missing"], seconds))
PY
}

# orvale NAME LEVELS: a rebuild into $WORK/copy/NAME; prints the verify row
orvale() {
  local project=$WORK/$1.ORV
  "$CLI" --prefs "$PREFS" new "$project" --force >/dev/null
  "$CLI" --prefs "$PREFS" add "$project" "http://127.0.0.1:$PORT/index.htm" --levels "$2" --images >/dev/null
  "$CLI" --prefs "$PREFS" set "$project" robots off >/dev/null
  local start end
  start=$(date +%s.%N)
  "$CLI" --prefs "$PREFS" -q rebuild "$project" >"$WORK/$1.out" 2>"$WORK/$1.err" || true
  end=$(date +%s.%N)
  verify_line "orvale $2 levels" "$project" "$WORK/copy" "$(awk "BEGIN {print $end - $start}")"
}

# wget_copy NAME: wget's copy of the site in $WORK/wcopy/NAME, checked by the same verify
wget_copy() {
  local start end
  start=$(date +%s.%N)
  wget -q -r -l inf -k -p -nH -P "$WORK/wcopy/$1" "http://127.0.0.1:$PORT/index.htm" || true
  end=$(date +%s.%N)
  "$CLI" --prefs "$PREFS" new "$WORK/$1.ORV" --force >/dev/null
  verify_line "wget" "$WORK/$1.ORV" "$WORK/wcopy" "$(awk "BEGIN {print $end - $start}")"
}

# more_levels_give_more A B: pages and working links of copy A missing from
# copy B, by address (file.bin's records name each file's address: the same
# page may have another local name when more levels meet its neighbours first)
more_levels_give_more() {
  python3 - "$WORK/copy/$1" "$WORK/copy/$2" "$1 -> $2" <<'PY'
import os, re, struct, sys
VALUE = re.compile(r'(?:href|src)\s*=\s*(?:"([^"]*)"|\'([^\']*)\'|([^\s>]+))', re.I)
def names(d):  # file.bin: int16 count, then (int16 length + address, int16 length + name, 8 bytes) each
    data = open(os.path.join(d, "file.bin"), "rb").read()
    count, at, out = struct.unpack_from("<h", data, 0)[0], 2, {}
    for _ in range(count):
        texts = []
        for _ in range(2):
            n = struct.unpack_from("<h", data, at)[0]
            texts.append(data[at + 2:at + 2 + n].decode("latin-1"))
            at += 2 + n
        at += 8
        out[texts[1]] = texts[0]
    return out
def working(d):
    address = names(d)
    out = {}
    for name in os.listdir(d):
        if name not in address or not os.path.isfile(os.path.join(d, name)):
            continue
        links = out.setdefault(address[name], set())
        if not name.endswith((".htm", ".html")):
            continue
        text = open(os.path.join(d, name), encoding="latin-1").read()
        for m in VALUE.finditer(text):
            link = next(g for g in m.groups() if g is not None).split("#")[0]
            if link in address and os.path.isfile(os.path.join(d, link)):
                links.add(address[link])
    return out
a, b = working(sys.argv[1]), working(sys.argv[2])
lost_pages = [p for p in a if p not in b]
lost_links = sum(len(l - b.get(p, set())) for p, l in a.items())
print("%-18s resources %5d -> %5d, working links %6d -> %6d, resources lost %d, links lost %d" % (
    sys.argv[3], len(a), len(b), sum(map(len, a.values())), sum(map(len, b.values())), len(lost_pages), lost_links))
PY
}

header() { printf "%-18s %6s %6s %9s %8s %8s %8s %8s\n" copy pages sheets refs local online missing wall_s; }

for kind in plain mixed; do
  rm -rf "$WORK/site"
  if [ "$kind" = mixed ]; then
    python3 bench/gen_site.py "$WORK/site" "$PAGES" "$IMAGES" --mixed "127.0.0.1:$PORT"
  else
    python3 bench/gen_site.py "$WORK/site" "$PAGES" "$IMAGES"
  fi
  start_nginx "$WORK/site"
  echo "== $kind site: $PAGES pages + $IMAGES images on 127.0.0.1 (nginx)"
  header
  orvale "$kind-99" 99
  wget_copy "$kind-wget"
  for n in $LEVELS; do orvale "$kind-$n" "$n"; done
  prev=
  for n in $LEVELS; do
    [ -n "$prev" ] && more_levels_give_more "$kind-$prev" "$kind-$n"
    prev=$n
  done
  stop_nginx
  echo
done
