# Sourced by the shell driver tests: the bundled test server on a free
# loopback port, tied to the test's process so that it dies with the test.
# hs2server_start <source tree> <port file> [server options...] starts it
# in the background ($server) and waits for the port it prints ($port); a
# server that does not start fails the test.
hs2server_start() {
    hs2_src=$1
    hs2_portfile=$2
    shift 2
    setpriv --pdeathsig KILL /usr/bin/python3 "$hs2_src/tools/hs2server/hs2server" --port 0 "$@" \
        >"$hs2_portfile" 2>/dev/null &
    server=$!
    hs2_tries=0
    while [ ! -s "$hs2_portfile" ] && [ $hs2_tries -lt 1200 ]; do
        sleep 0.1
        hs2_tries=$((hs2_tries + 1))
    done
    port=$(head -n 1 "$hs2_portfile")
    [ -n "$port" ] || { echo "the test server did not start" >&2; exit 1; }
}
