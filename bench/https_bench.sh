#!/usr/bin/env bash
# HTTPS benchmark: generates a site, serves it with nginx over TLS on
# 127.0.0.1 (a CA and certificate made for the run with openssl), and copies
# it with `orvale-cli rebuild --ca-file` and with `wget -r -l inf -k -p
# --ca-certificate`, then the same site in the clear, reporting the time per
# resource of each. Orvale resumes its TLS session with the host, so a copy
# pays one full handshake.
#
#   bench/https_bench.sh                # 2000 pages + 500 images
#   PAGES=500 bench/https_bench.sh      # a quicker run
#   ORVALE_CLI=build/orvale-cli bench/https_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PAGES=${PAGES:-2000}
IMAGES=${IMAGES:-$((PAGES / 4))}
for tool in nginx wget python3 openssl /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || [ -x "/usr/sbin/$tool" ] || {
    echo "https_bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

CLI=${ORVALE_CLI:-}
if [ -z "$CLI" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORVALE_GUI=OFF -DORVALE_TESTS=ON >/dev/null
  cmake --build build-bench -j"$(nproc)" --target orvale-cli >/dev/null
  CLI=$ROOT/build-bench/orvale-cli
fi

WORK=$(mktemp -d /tmp/orv-https-bench-XXXXXX)
NGINX_PID=
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PORT=$(free_port)
TLS_PORT=$(free_port)

# The same site as crawl_bench.sh.
python3 bench/gen_site.py "$WORK/site" "$PAGES" "$IMAGES"

PKI=$WORK/pki
mkdir -p "$PKI"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Bench CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
  -keyout "$PKI/ca.key" -out "$PKI/ca.crt" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$PKI/server.key" -out "$PKI/server.csr" 2>/dev/null
printf "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" >"$PKI/ext.cnf"
openssl x509 -req -in "$PKI/server.csr" -CA "$PKI/ca.crt" -CAkey "$PKI/ca.key" -CAcreateserial -days 2 \
  -extfile "$PKI/ext.cnf" -out "$PKI/server.crt" 2>/dev/null

dir=$WORK/nginx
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
  ssl_session_cache shared:bench:10m;
  server { listen 127.0.0.1:$PORT; root $WORK/site; }
  server { listen 127.0.0.1:$TLS_PORT ssl; root $WORK/site;
           ssl_certificate $PKI/server.crt; ssl_certificate_key $PKI/server.key; }
}
CONF
"$NGINX" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
NGINX_PID=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/$TLS_PORT) 2>/dev/null && break
  sleep 0.05
done

# measure LOG COMMAND...: prints the wall time in seconds
measure() {
  local log=$1; shift
  /usr/bin/time -v "$@" >"$log.out" 2>"$log.time" || true
  awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log.time" |
    awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }'
}

run_orvale() {  # run_orvale NAME URL [WORDS...] -> "wall resources"
  local base=$WORK/$1 url=$2; shift 2
  local prefs=$base.cfg
  mkdir -p "$base"
  "$CLI" --prefs "$prefs" prefs set download-dir "$base/copy" >/dev/null
  "$CLI" --prefs "$prefs" prefs set min-disk-space 0 >/dev/null
  "$CLI" --prefs "$prefs" new "$base/site.ORV" >/dev/null
  "$CLI" --prefs "$prefs" add "$base/site.ORV" "$url" --levels 99 --images >/dev/null
  local w
  w=$(measure "$base/orvale" "$CLI" --prefs "$prefs" rebuild "$base/site.ORV" "$@")
  echo "$w $(awk '/^resources processed:/ {print $3}' "$base/orvale.out" | tail -1)"
}

run_wget() {  # run_wget NAME URL [WORDS...] -> "wall resources"
  local dir=$WORK/$1 url=$2; shift 2
  mkdir -p "$dir"
  local w
  w=$(measure "$dir/wget" wget -q -r -l inf -k -p -nH -P "$dir/copy" "$@" "$url")
  echo "$w $(find "$dir/copy" -type f | wc -l)"
}

row() {  # row TOOL WALL RESOURCES
  awk -v t="$1" -v w="$2" -v n="$3" 'BEGIN {
    per = (n > 0) ? 1000 * w / n : 0; printf "%-14s %10d %9.2f %12.3f\n", t, n, w, per }'
}

echo "== https crawl: $PAGES pages + $IMAGES images on 127.0.0.1 (nginx, TLS), $(nproc) cores"
printf "%-14s %10s %9s %12s\n" tool resources wall_s ms/resource
read -r w n <<<"$(run_orvale o-https "https://127.0.0.1:$TLS_PORT/index.htm" --ca-file "$PKI/ca.crt")"
row orvale-https "$w" "$n"
read -r w n <<<"$(run_wget w-https "https://127.0.0.1:$TLS_PORT/index.htm" --ca-certificate="$PKI/ca.crt")"
row wget-https "$w" "$n"
read -r w n <<<"$(run_orvale o-http "http://127.0.0.1:$PORT/index.htm")"
row orvale-http "$w" "$n"
read -r w n <<<"$(run_wget w-http "http://127.0.0.1:$PORT/index.htm")"
row wget-http "$w" "$n"
