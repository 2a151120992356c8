#!/usr/bin/env bash
# Crawl benchmark: generates a site, serves it with nginx on 127.0.0.1 and
# copies it with `orvale-cli rebuild` and with `wget -r -l inf -k -p`, side by
# side, reporting resources per second, wall time and peak memory of each;
# then repeats the Orvale run for growing sites to show how its time scales.
#
#   bench/crawl_bench.sh                 # 2000 pages + 500 images, then 2000/8000/16000 addresses
#   PAGES=500 SCALES="1000 2000" bench/crawl_bench.sh   # a quicker run
#   ORVALE_CLI=build/orvale-cli bench/crawl_bench.sh   # use a given binary
#
# Each site page links its parent, its four children in a tree, the home page,
# one image and one query link (page.htm?from=N). Orvale leaves query links
# alone; wget fetches them too, so compare the time per resource.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PAGES=${PAGES:-2000}
IMAGES=${IMAGES:-$((PAGES / 4))}
SCALES=${SCALES:-"2000 8000 16000"}
for tool in nginx wget python3 /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || [ -x "/usr/sbin/$tool" ] || {
    echo "crawl_bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

CLI=${ORVALE_CLI:-}
if [ -z "$CLI" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORVALE_GUI=OFF -DORVALE_TESTS=ON >/dev/null
  cmake --build build-bench -j"$(nproc)" --target orvale-cli >/dev/null
  CLI=$ROOT/build-bench/orvale-cli
fi

WORK=$(mktemp -d /tmp/orv-bench-XXXXXX)
NGINX_PID=
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# gen_site DIR PAGES IMAGES
gen_site() { python3 bench/gen_site.py "$@"; }

start_nginx() {  # start_nginx ROOT
  local dir=$WORK/nginx
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $dir/nginx.pid; error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  types { text/html htm; image/gif gif; }
  access_log off; keepalive_timeout 0;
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
  echo "crawl_bench: nginx did not start" >&2; cat "$dir/error.log" >&2; exit 1
}

stop_nginx() {
  kill "$NGINX_PID" 2>/dev/null || true
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=
}

# measure LABEL LOG COMMAND...: runs under /usr/bin/time -v; prints "wall rss_kb"
measure() {
  local log=$1; shift
  /usr/bin/time -v "$@" >"$log.out" 2>"$log.time" || true
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log.time" |
         awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log.time")
  echo "$wall $rss"
}

run_orvale() {  # run_orvale NAME -> "wall rss resources"
  local base=$WORK/$1 prefs=$WORK/$1.cfg
  mkdir -p "$base"
  "$CLI" --prefs "$prefs" prefs set download-dir "$base/copy" >/dev/null
  "$CLI" --prefs "$prefs" prefs set min-disk-space 0 >/dev/null
  "$CLI" --prefs "$prefs" new "$base/site.ORV" >/dev/null
  "$CLI" --prefs "$prefs" add "$base/site.ORV" "http://127.0.0.1:$PORT/index.htm" --levels 99 --images >/dev/null
  local m
  m=$(measure "$base/orvale" "$CLI" --prefs "$prefs" rebuild "$base/site.ORV")
  local n
  n=$(awk '/^resources processed:/ {print $3}' "$base/orvale.out" | tail -1)
  echo "$m ${n:-0}"
}

run_wget() {  # run_wget NAME -> "wall rss resources"
  local dir=$WORK/$1-wget
  mkdir -p "$dir"
  local m
  m=$(measure "$dir/wget" wget -q -r -l inf -k -p -nH -P "$dir/copy" "http://127.0.0.1:$PORT/index.htm")
  echo "$m $(find "$dir/copy" -type f | wc -l)"
}

row() {  # row TOOL WALL RSS_KB RESOURCES
  awk -v t="$1" -v w="$2" -v r="$3" -v n="$4" 'BEGIN {
    rate = (w > 0) ? n / w : 0; per = (n > 0) ? 1000 * w / n : 0;
    printf "%-8s %10d %9.2f %12.1f %10.3f %10.1f\n", t, n, w, rate, per, r / 1024 }'
}

echo "== crawl: $PAGES pages + $IMAGES images on 127.0.0.1 (nginx), $(nproc) cores"
gen_site "$WORK/site" "$PAGES" "$IMAGES"
start_nginx "$WORK/site"
printf "%-8s %10s %9s %12s %10s %10s\n" tool resources wall_s resources/s ms/resource peak_MB
read -r w r n <<<"$(run_orvale main)"; row orvale "$w" "$r" "$n"
read -r w r n <<<"$(run_wget main)";   row wget "$w" "$r" "$n"
stop_nginx

echo
echo "== crawl scaling (orvale-cli rebuild; addresses = pages + images, 4:1)"
printf "%-8s %10s %9s %12s %10s %10s\n" tool resources wall_s resources/s ms/resource peak_MB
for total in $SCALES; do
  pages=$((total * 4 / 5)); images=$((total - pages))
  rm -rf "$WORK/site"
  gen_site "$WORK/site" "$pages" "$images"
  start_nginx "$WORK/site"
  read -r w r n <<<"$(run_orvale "scale$total")"; row "o-$total" "$w" "$r" "$n"
  rm -rf "$WORK/scale$total"
  stop_nginx
done
