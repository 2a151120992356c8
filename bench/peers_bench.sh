#!/usr/bin/env bash
# Side-by-side crawl benchmark: Orvale (its defaults, and one connection
# without keep-alive), GNU Wget, Wget2 (its defaults), HTTrack (8 sockets) and
# a bare C fetcher (HTTP/1.0, a connection per request; the same with the
# calls `connections 1` makes per connection and per file; and one kept-alive
# HTTP/1.1 connection), in one run with the tools taken in turn, on
#   1. the generated site served by nginx on 127.0.0.1,
#   2. a smaller site through a relay that delays every byte 20 ms each way,
#   3. Orvale alone at 2000, 8000 and 16000 addresses (time per resource),
#   4. Orvale's update of an unchanged copy against its rebuild (share of 304).
# Time per resource = wall time / requests nginx logged for that run, so a tool
# that also fetches the query links or robots.txt is compared fairly.
#
#   bench/peers_bench.sh                       # the whole run (a few minutes)
#   REPS=3 RELAY_REPS=3 SCALES="2000 8000" bench/peers_bench.sh   # quicker
#   TOOLS="orvale orvale-c1 wget2" bench/peers_bench.sh           # some tools only
#   ORVALE_CLI=build-bench/orvale-cli bench/peers_bench.sh        # a given binary
#
# Other knobs: PAGES (2000), IMAGES (PAGES/4), RELAY_PAGES (80), DELAY_MS (20),
# HANDSHAKE (1: a new connection's first bytes also wait one round trip, as
# the TCP handshake would), SCALE_REPS (3), UPDATE_REPS (5), PHASES
# ("loopback relay scale update"), KEEP_WORK=1 (keep the scratch folder),
# TMPDIR (where the scratch folder goes: /tmp by default; /dev/shm leaves the
# disk out, fsync included).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PAGES=${PAGES:-2000}
IMAGES=${IMAGES:-$((PAGES / 4))}
REPS=${REPS:-5}
RELAY_PAGES=${RELAY_PAGES:-80}
RELAY_IMAGES=${RELAY_IMAGES:-$((RELAY_PAGES / 4))}
RELAY_REPS=${RELAY_REPS:-5}
DELAY_MS=${DELAY_MS:-20}
HANDSHAKE=${HANDSHAKE:-1}
SCALES=${SCALES:-"2000 8000 16000"}
SCALE_REPS=${SCALE_REPS:-3}
UPDATE_REPS=${UPDATE_REPS:-5}
PHASES=${PHASES:-"loopback relay scale update"}
TOOLS=${TOOLS:-"orvale orvale-c1 wget wget2 httrack loop10 loop10p loop11"}

NGINX=$(command -v nginx || echo /usr/sbin/nginx)
missing=
for tool in "$NGINX" python3 cc /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ -z "$missing" ] || { echo "peers_bench: missing:$missing (scripts/setup.sh installs them)" >&2; exit 1; }
# The peers are the bench's own business: install them here, or leave them out.
want() { case " $TOOLS " in *" $1 "*) return 0 ;; esac; return 1; }
for peer in wget wget2 httrack; do
  if want "$peer" && ! command -v "$peer" >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
      apt-get install -y "$peer" >/dev/null 2>&1 || true
    fi
    command -v "$peer" >/dev/null 2>&1 || {
      echo "peers_bench: $peer is missing (apt-get install $peer); left out" >&2
      TOOLS=$(echo " $TOOLS " | sed "s/ $peer / /")
    }
  fi
done

CLI=${ORVALE_CLI:-}
if [ -z "$CLI" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORVALE_GUI=OFF -DORVALE_TESTS=OFF >/dev/null
  cmake --build build-bench -j4 --target orvale-cli >/dev/null
  CLI=$ROOT/build-bench/orvale-cli
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-peers-XXXXXX")
NGINX_PID=
RELAY_PID=
cleanup() {
  [ -n "$RELAY_PID" ] && kill "$RELAY_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "scratch folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

mkdir -p "$WORK/bin"
cc -O2 -Wall -Wextra -o "$WORK/bin/http10_loop" bench/http10_loop.c
cc -O2 -Wall -Wextra -o "$WORK/bin/delay_relay" bench/delay_relay.c

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx with its defaults (keep-alive, if_modified_since exact, ETag) and an
# unbuffered access log of "status uri", one server per "PORT:ROOT" argument.
LOG=$WORK/nginx/access.log
start_nginx() {
  local dir=$WORK/nginx servers= spec
  mkdir -p "$dir"
  for spec in "$@"; do
    servers="$servers  server { listen 127.0.0.1:${spec%%:*}; root ${spec#*:}; }
"
  done
  cat >"$dir/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $dir/nginx.pid; error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  types { text/html htm html; image/gif gif; }
  log_format brief '\$status \$request_uri';
  access_log $LOG brief;
  client_body_temp_path $dir/b; proxy_temp_path $dir/p; fastcgi_temp_path $dir/f;
  uwsgi_temp_path $dir/u; scgi_temp_path $dir/s;
$servers}
CONF
  "$NGINX" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
  NGINX_PID=$!
  local first=${1%%:*}
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$first") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "peers_bench: nginx did not start" >&2; cat "$dir/error.log" >&2; exit 1
}
stop_nginx() {
  kill "$NGINX_PID" 2>/dev/null || true
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=
}
log_lines() { if [ -f "$LOG" ]; then wc -l <"$LOG"; else echo 0; fi; }

# measure LOGBASE COMMAND...: runs under /usr/bin/time -v; sets WALL, RSS_KB, REQS, STATUS
measure() {
  local base=$1; shift
  local before after
  before=$(log_lines)
  STATUS=0
  /usr/bin/time -v "$@" >"$base.out" 2>"$base.time" || STATUS=$?
  after=$(log_lines)
  REQS=$((after - before))
  WALL=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$base.time" |
         awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  RSS_KB=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$base.time")
  FIRST_LOG_LINE=$((before + 1))
}

# orvale_project DIR PORT [option value]...: a fresh project copying the site
orvale_project() {
  local dir=$1 port=$2; shift 2
  rm -rf "$dir"; mkdir -p "$dir"
  "$CLI" --prefs "$dir/prefs.cfg" prefs set download-dir "$dir/copy" >/dev/null
  "$CLI" --prefs "$dir/prefs.cfg" prefs set min-disk-space 0 >/dev/null
  "$CLI" --prefs "$dir/prefs.cfg" new "$dir/site.ORV" >/dev/null
  "$CLI" --prefs "$dir/prefs.cfg" add "$dir/site.ORV" "http://127.0.0.1:$port/index.htm" --levels 99 --images >/dev/null
  while [ $# -ge 2 ]; do
    "$CLI" --prefs "$dir/prefs.cfg" set "$dir/site.ORV" "$1" "$2" >/dev/null
    shift 2
  done
}

# run_tool TOOL PORT DIR: one copy of the site at 127.0.0.1:PORT into DIR
run_tool() {
  local tool=$1 port=$2 dir=$3 url="http://127.0.0.1:$2/index.htm"
  case $tool in
    orvale)    orvale_project "$dir" "$port"
               measure "$dir/run" "$CLI" --prefs "$dir/prefs.cfg" rebuild "$dir/site.ORV" ;;
    orvale-c1) orvale_project "$dir" "$port" connections 1 keep-alive off
               measure "$dir/run" "$CLI" --prefs "$dir/prefs.cfg" rebuild "$dir/site.ORV" ;;
    wget)      rm -rf "$dir"; mkdir -p "$dir"
               measure "$dir/run" wget -q -r -l inf -k -p -nH -P "$dir/copy" "$url" ;;
    wget2)     rm -rf "$dir"; mkdir -p "$dir"
               measure "$dir/run" wget2 -q -r -l inf -k -p -nH -P "$dir/copy" "$url" ;;
    httrack)   rm -rf "$dir"; mkdir -p "$dir"
               measure "$dir/run" httrack "$url" -O "$dir/copy" -q -%v0 --sockets=8 \
                 --connection-per-second=0 --max-rate=0 --disable-security-limits ;;
    loop10)    rm -rf "$dir"; mkdir -p "$dir/copy"
               measure "$dir/run" "$WORK/bin/http10_loop" 127.0.0.1 "$port" "$LIST" "$dir/copy" ;;
    loop10p)   rm -rf "$dir"; mkdir -p "$dir/copy"
               measure "$dir/run" "$WORK/bin/http10_loop" 127.0.0.1 "$port" "$LIST" "$dir/copy" parts ;;
    loop11)    rm -rf "$dir"; mkdir -p "$dir/copy"
               measure "$dir/run" "$WORK/bin/http10_loop" 127.0.0.1 "$port" "$LIST" "$dir/copy" keep ;;
  esac
  [ "$STATUS" = 0 ] || echo "peers_bench: $tool exited with $STATUS (see $dir/run.out)" >&2
}

# Samples are kept as lines "PHASE TOOL WALL RSS_KB REQS" in $SAMPLES.
SAMPLES=$WORK/samples
: >"$SAMPLES"
record() { echo "$1 $2 $WALL $RSS_KB $REQS" >>"$SAMPLES"; }

# summary PHASE REFTOOL: min and median ms per resource of each tool, its ratio
# to REFTOOL's median, median wall, requests and the largest peak memory
summary() {
  printf "%-10s %6s %5s %9s %9s %9s %8s %8s\n" tool reqs reps min_ms med_ms x_$2 wall_s peak_MB
  awk -v phase="$1" -v ref="$2" -v order="$TOOLS" '
    function median(list, n,   a, i, j, t) {
      n = split(list, a, " ")
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
      return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    $1 == phase && $5 > 0 {
      per = 1000 * $3 / $5
      pers[$2] = pers[$2] " " per; walls[$2] = walls[$2] " " $3; reqs[$2] = reqs[$2] " " $5
      n[$2]++; if (!($2 in lo) || per < lo[$2]) lo[$2] = per
      if ($4 > rss[$2]) rss[$2] = $4
    }
    END {
      refmed = (ref in n) ? median(pers[ref]) : 0
      k = split(order, tools, " ")
      for (i = 1; i <= k; i++) {
        t = tools[i]; if (!(t in n)) continue
        m = median(pers[t])
        printf "%-10s %6d %5d %9.3f %9.3f %9s %8.2f %8.1f\n", t, median(reqs[t]), n[t], lo[t], m,
               (refmed > 0 ? sprintf("%.2f", m / refmed) : "-"), median(walls[t]), rss[t] / 1024
      }
    }' "$SAMPLES"
}

# med PHASE TOOL: median ms per resource
med() {
  awk -v phase="$1" -v tool="$2" '$1 == phase && $2 == tool && $5 > 0 { v[++n] = 1000 * $3 / $5 }
    END { if (!n) { print 0; exit }
          for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j-1] > v[j]; j--) { t = v[j]; v[j] = v[j-1]; v[j-1] = t }
          print (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }' "$SAMPLES"
}
medwall() {
  awk -v phase="$1" -v tool="$2" '$1 == phase && $2 == tool { v[++n] = $3 }
    END { if (!n) { print 0; exit }
          for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j-1] > v[j]; j--) { t = v[j]; v[j] = v[j-1]; v[j-1] = t }
          print (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }' "$SAMPLES"
}
maxrss() { awk -v phase="$1" -v tool="$2" '$1 == phase && $2 == tool && $4 > m { m = $4 } END { print m / 1024 }' "$SAMPLES"; }
target() {  # target TEXT VALUE OP LIMIT
  awk -v t="$1" -v v="$2" -v op="$3" -v l="$4" 'BEGIN {
    ok = (op == "<=") ? (v <= l) : (v >= l)
    printf "  %-52s %8.2f %s %-6s %s\n", t, v, op, l, ok ? "met" : "NOT met" }'
}

load_now() { echo "  load average after the rounds: $(cut -d' ' -f1-3 /proc/loadavg)"; }

# rounds PHASE PORT COUNT: COUNT rounds of every tool, the order turning each round
rounds() {
  local phase=$1 port=$2 count=$3 r i tools ntools
  read -ra tools <<<"$TOOLS"
  # The floor under orvale-c1 is of interest on the loopback only: through
  # the relay every tool waits the same round trips.
  [ "$phase" = loopback ] || tools=("${tools[@]/loop10p/}")
  read -ra tools <<<"${tools[*]}"
  ntools=${#tools[@]}
  for ((r = 0; r < count; r++)); do
    for ((i = 0; i < ntools; i++)); do
      local t=${tools[$(((i + r) % ntools))]}
      run_tool "$t" "$port" "$WORK/$phase/$t"
      record "$phase" "$t"
      printf "." >&2
    done
  done
  echo >&2
}

# same_copies DIR_A DIR_B: files that differ between two Orvale copies
same_copies() {
  local a=$WORK/$1/copy b=$WORK/$2/copy
  [ -d "$a" ] && [ -d "$b" ] || return 0
  local d
  # The map file is reported apart (its size and how many bytes differ): its
  # records may carry times of the run, which differ from run to run.
  if [ -f "$a/site/file.bin" ] && [ -f "$b/site/file.bin" ]; then
    echo "  file.bin of $1 / $2: $(stat -c %s "$a/site/file.bin") / $(stat -c %s "$b/site/file.bin") bytes," \
         "$(cmp -l "$a/site/file.bin" "$b/site/file.bin" 2>/dev/null | wc -l || true) bytes differ"
  fi
  d=$(diff -rq -x file.bin "$a" "$b" 2>&1 | wc -l || true)
  if [ "$d" = 0 ]; then
    echo "  copies of $1 and $2: identical apart from file.bin ($(find "$a" -type f | wc -l) files)"
  else
    echo "  copies of $1 and $2: $d differences, e.g.:"
    diff -rq -x file.bin "$a" "$b" 2>&1 | head -5 | sed 's/^/    /' || true
  fi
}

site_list() {  # site_list SITE_DIR > LIST: every file's path, for the bare fetcher
  (cd "$1" && find . -type f | sed 's|^\.||' | sort)
}

echo "== peers bench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "   orvale-cli: $CLI ($(cd "$ROOT" && git rev-parse --short HEAD 2>/dev/null || echo '?'))," \
     "peak $(/usr/bin/time -f %M "$CLI" --version 2>&1 >/dev/null | tail -1) KB for --version alone"
for peer in wget wget2 httrack; do
  want "$peer" && echo "   $peer: $($peer --version 2>&1 | head -1)"
done

PORT_MAIN=$(free_port); PORT_RELAYED=$(free_port)
python3 bench/gen_site.py "$WORK/site" "$PAGES" "$IMAGES"
python3 bench/gen_site.py "$WORK/small" "$RELAY_PAGES" "$RELAY_IMAGES"
start_nginx "$PORT_MAIN:$WORK/site" "$PORT_RELAYED:$WORK/small"
phase() { case " $PHASES " in *" $1 "*) return 0 ;; esac; return 1; }

if phase loopback; then
  echo
  echo "== 1. loopback: $PAGES pages + $IMAGES images, nginx on 127.0.0.1, $REPS rounds"
  LIST=$WORK/site.list; site_list "$WORK/site" >"$LIST"
  rounds loopback "$PORT_MAIN" "$REPS"
  summary loopback wget2
  load_now
  same_copies loopback/orvale loopback/orvale-c1
fi

if phase relay; then
  echo
  echo "== 2. relay: $RELAY_PAGES pages + $RELAY_IMAGES images, ${DELAY_MS} ms each way (handshake round trip: $HANDSHAKE), $RELAY_REPS rounds"
  "$WORK/bin/delay_relay" 0 "$PORT_RELAYED" "$DELAY_MS" "$HANDSHAKE" >"$WORK/relay.port" &
  RELAY_PID=$!
  for _ in $(seq 100); do [ -s "$WORK/relay.port" ] && break; sleep 0.02; done
  PORT_RELAY=$(head -1 "$WORK/relay.port")
  LIST=$WORK/small.list; site_list "$WORK/small" >"$LIST"
  rounds relay "$PORT_RELAY" "$RELAY_REPS"
  summary relay wget2
  load_now
  same_copies relay/orvale relay/orvale-c1
  echo "  relay CPU time (user + system): $(awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f s", ($14 + $15) / hz}' \
       "/proc/$RELAY_PID/stat") over $(awk '$1 == "relay" {w += $3} END {printf "%.0f s", w}' "$SAMPLES") of relayed runs"
  kill "$RELAY_PID" 2>/dev/null || true; RELAY_PID=
fi

if phase scale; then
  echo
  echo "== 3. scale: orvale (defaults) at $SCALES addresses (pages:images 4:1), $SCALE_REPS rounds"
  specs=()
  for total in $SCALES; do
    pages=$((total * 4 / 5))
    python3 bench/gen_site.py "$WORK/scale$total" "$pages" "$((total - pages))"
    specs+=("$(free_port):$WORK/scale$total")
  done
  stop_nginx
  start_nginx "$PORT_MAIN:$WORK/site" "${specs[@]}"
  for ((r = 0; r < SCALE_REPS; r++)); do
    for spec in "${specs[@]}"; do
      total=${spec##*/scale}
      run_tool orvale "${spec%%:*}" "$WORK/scale/o-$total"
      record scale "o-$total"
      rm -rf "$WORK/scale/o-$total/copy"
      printf "." >&2
    done
  done
  echo >&2
  TOOLS_SAVED=$TOOLS; TOOLS=$(for total in $SCALES; do printf "o-%s " "$total"; done)
  first=${SCALES%% *}
  summary scale "o-$first"
  load_now
  TOOLS=$TOOLS_SAVED
fi

if phase update; then
  echo
  echo "== 4. update of an unchanged copy ($PAGES pages + $IMAGES images, days-update 0, nginx defaults), $UPDATE_REPS rounds"
  codes=$WORK/update.codes; : >"$codes"
  for ((r = 0; r < UPDATE_REPS; r++)); do
    dir=$WORK/update/o
    orvale_project "$dir" "$PORT_MAIN" days-update 0
    measure "$dir/rebuild" "$CLI" --prefs "$dir/prefs.cfg" rebuild "$dir/site.ORV"; record update rebuild
    measure "$dir/update" "$CLI" --prefs "$dir/prefs.cfg" update "$dir/site.ORV"; record update update
    tail -n +"$FIRST_LOG_LINE" "$LOG" | head -n "$REQS" | awk '{print $1}' >>"$codes"
    printf "." >&2
  done
  echo >&2
  TOOLS_SAVED=$TOOLS; TOOLS="rebuild update"
  summary update rebuild
  load_now
  TOOLS=$TOOLS_SAVED
  echo "  update replies: $(sort "$codes" | uniq -c | awk '{printf "%s x %s, ", $2, $1}')"
  share=$(awk '{n++} $1 == 304 {k++} END {print n ? 100 * k / n : 0}' "$codes")
fi

echo
echo "== targets (not asserted; medians per resource)"
if phase loopback && want orvale && want wget2; then
  target "loopback: orvale / wget2" "$(awk -v a="$(med loopback orvale)" -v b="$(med loopback wget2)" 'BEGIN{print b ? a/b : 0}')" "<=" 0.5
fi
if phase relay && want orvale && want wget2; then
  target "relay: orvale / wget2" "$(awk -v a="$(med relay orvale)" -v b="$(med relay wget2)" 'BEGIN{print b ? a/b : 0}')" "<=" 0.8
fi
if phase loopback && want orvale-c1 && want loop10; then
  target "loopback: orvale-c1 / loop10" "$(awk -v a="$(med loopback orvale-c1)" -v b="$(med loopback loop10)" 'BEGIN{print b ? a/b : 0}')" "<=" 1.3
  if want loop10p; then
    printf "  %-52s %8.2f (the calls of each connection and file alone)\n" "  for reference: loop10p / loop10" \
      "$(awk -v a="$(med loopback loop10p)" -v b="$(med loopback loop10)" 'BEGIN{print b ? a/b : 0}')"
  fi
fi
if phase loopback && want orvale; then
  target "peak memory, orvale defaults (MB)" "$(maxrss loopback orvale)" "<=" 8
fi
if phase scale; then
  first=${SCALES%% *}; worst=0
  for total in $SCALES; do
    worst=$(awk -v a="$(med scale "o-$total")" -v b="$(med scale "o-$first")" -v w="$worst" 'BEGIN{r = b ? a/b : 0; print (r > w ? r : w)}')
  done
  target "scale: largest ms/resource over the one at $first" "$worst" "<=" 1.1
fi
if phase update; then
  target "update: share answered 304 (%)" "$share" ">=" 95
  target "update / rebuild wall time" "$(awk -v a="$(medwall update update)" -v b="$(medwall update rebuild)" 'BEGIN{print b ? a/b : 0}')" "<=" 0.5
fi
