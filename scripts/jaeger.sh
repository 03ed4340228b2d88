#!/usr/bin/env bash
# Local Jaeger all-in-one for the exporter's tests and demo.
#
#   scripts/jaeger.sh build    build the binary into .cache/jaeger/ (once; from the Go module proxy)
#   scripts/jaeger.sh start    build if needed, start on loopback, wait until OTLP and query answer
#   scripts/jaeger.sh stop     stop the instance started by `start` (by its process id)
#   scripts/jaeger.sh status   say whether it runs
#
# Ports (loopback only): OTLP/HTTP 4318, OTLP/gRPC 4317, query API and UI 16686,
# query gRPC 16685. Storage is in memory. Several instances can run side by
# side: JAEGER_INSTANCE names one (default "jaeger"; it keys the pid, config and
# log files), and JAEGER_OTLP_PORT, JAEGER_GRPC_PORT, JAEGER_QUERY_PORT and
# JAEGER_QUERY_GRPC_PORT move its ports.
#
# The binary built from the Go module has no UI assets (the UI page is a
# placeholder; the query API is complete). JAEGER_UI_ASSETS=/path/to/build
# serves a built Jaeger UI from that folder.
set -euo pipefail

version=1.76.0
root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/.cache/jaeger"
bin="$cache/jaeger"
stamp="$cache/jaeger.version"
instance=${JAEGER_INSTANCE:-jaeger}
pidfile="$cache/$instance.pid"
logfile="$cache/$instance.log"
config="$cache/$instance.yaml"
otlp_port=${JAEGER_OTLP_PORT:-4318}
grpc_port=${JAEGER_GRPC_PORT:-4317}
query_port=${JAEGER_QUERY_PORT:-16686}
query_grpc_port=${JAEGER_QUERY_GRPC_PORT:-$((query_port - 1))}

go_bin() {
  if command -v go >/dev/null 2>&1; then command -v go
  elif [ -x /usr/local/go/bin/go ]; then echo /usr/local/go/bin/go
  else echo "jaeger.sh: no Go toolchain (looked on PATH and in /usr/local/go/bin)" >&2; exit 1
  fi
}

build() {
  [ -x "$bin" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$version" ] && return 0
  local go; go=$(go_bin)
  local mod="$cache/module"
  mkdir -p "$mod"
  echo "jaeger.sh: building Jaeger $version (cached at $bin afterwards)" >&2
  local started=$SECONDS
  (
    cd "$mod"
    [ -f go.mod ] || "$go" mod init vantel.local/jaeger-build >/dev/null 2>&1
    export GOFLAGS="${GOFLAGS:--p=4}"
    "$go" get -tool "github.com/jaegertracing/jaeger/cmd/jaeger@v$version"
    "$go" build -o "$bin.tmp" github.com/jaegertracing/jaeger/cmd/jaeger
  )
  mv "$bin.tmp" "$bin"
  echo "$version" >"$stamp"
  echo "jaeger.sh: built in $((SECONDS - started)) s" >&2
}

write_config() {
  local ui=""
  if [ -n "${JAEGER_UI_ASSETS:-}" ] && ! [ -f "$JAEGER_UI_ASSETS/index.html" ]; then
    echo "jaeger.sh: JAEGER_UI_ASSETS=$JAEGER_UI_ASSETS has no index.html (it should be a built Jaeger UI)" >&2
    exit 1
  fi
  [ -n "${JAEGER_UI_ASSETS:-}" ] && ui=$'\n    ui:\n      assets_path: '"$JAEGER_UI_ASSETS"
  cat >"$config" <<YAML
service:
  extensions: [jaeger_storage, jaeger_query]
  pipelines:
    traces:
      # No batching stage: a request is answered once its spans are stored.
      receivers: [otlp]
      exporters: [jaeger_storage_exporter]
  telemetry:
    metrics:
      level: none
    logs:
      level: warn

extensions:
  jaeger_query:
    storage:
      traces: memstore$ui
    http:
      endpoint: 127.0.0.1:$query_port
    grpc:
      endpoint: 127.0.0.1:$query_grpc_port
  jaeger_storage:
    backends:
      memstore:
        memory:
          max_traces: 1000000

receivers:
  otlp:
    protocols:
      grpc:
        endpoint: 127.0.0.1:$grpc_port
      http:
        endpoint: 127.0.0.1:$otlp_port

exporters:
  jaeger_storage_exporter:
    trace_storage: memstore
YAML
}

# Whether the recorded process is alive and still our Jaeger (a pid left by
# a Jaeger that died may have been given to another program since).
running() {
  [ -f "$pidfile" ] || return 1
  local pid; pid=$(cat "$pidfile")
  kill -0 "$pid" 2>/dev/null || return 1
  [ ! -e "/proc/$pid/exe" ] || [ "$(readlink "/proc/$pid/exe")" = "$(readlink -f "$bin")" ]
}

answers() {
  # An HTTP request on a fresh connection: the port is open and the server
  # speaks HTTP. (bash's /dev/tcp: no client tool needed.)
  local port=$1 path=$2 line
  (
    exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
    printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$path" >&3
    IFS= read -r -t 2 line <&3 && [[ $line == HTTP/* ]]
  ) 2>/dev/null
}

start() {
  build
  if running; then echo "jaeger.sh: already running (pid $(cat "$pidfile"))" >&2; return 0; fi
  write_config
  "$bin" --config "$config" >"$logfile" 2>&1 &
  local pid=$!
  echo "$pid" >"$pidfile"
  local deadline=$((SECONDS + 60))
  until answers "$otlp_port" /v1/traces && answers "$query_port" /api/services; do
    # Only whether it lives: until the forked shell has exec'd the binary,
    # the process is not yet "our Jaeger" by `running`'s test.
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "jaeger.sh: Jaeger exited during start; log:" >&2; tail -n 30 "$logfile" >&2; rm -f "$pidfile"; exit 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      echo "jaeger.sh: Jaeger did not answer within 60 s; log:" >&2; tail -n 30 "$logfile" >&2; stop; exit 1
    fi
    sleep 0.2
  done
  local where="query API http://127.0.0.1:$query_port/api (no UI: the page there is a placeholder)"
  [ -n "${JAEGER_UI_ASSETS:-}" ] && where="query API and UI http://127.0.0.1:$query_port"
  echo "jaeger.sh: running (pid $(cat "$pidfile")): OTLP http://127.0.0.1:$otlp_port, $where" >&2
}

stop() {
  [ -f "$pidfile" ] || return 0
  local pid; pid=$(cat "$pidfile")
  if running; then
    kill "$pid"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
  fi
  rm -f "$pidfile"
}

case "${1:-}" in
  build) build ;;
  start) start ;;
  stop) stop ;;
  status) if running; then echo "running (pid $(cat "$pidfile"))"; else echo "not running"; exit 1; fi ;;
  *) echo "usage: $0 build|start|stop|status" >&2; exit 2 ;;
esac
