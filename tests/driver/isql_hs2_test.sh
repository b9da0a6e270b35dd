#!/bin/sh
# isql connects through unixODBC to the bundled HiveServer2 test server,
# which the script starts on a free loopback port, by data source and by
# DRIVER= string; a refused login ends with 28000 and the server's message.
# The forms docs/clients.md and the odbc.ini template give: iusql by data
# source, user and password (not by connection string); a data source's
# LogonID and Password serve SQLDriverConnect (isql -k "DSN=...") but not
# SQLConnect (isql -v DSN), which takes the command line's alone.
# Usage: isql_hs2_test.sh <driver library> <source tree> [ASan runtime to preload]
set -u
lib=$1
src=$2
asan=${3:-}
dir=$(mktemp -d "${TMPDIR:-/tmp}/isql_hs2_test.XXXXXX") || exit 1
. "$(dirname "$0")/hs2server.sh"
server=
trap '[ -z "$server" ] || { kill $server 2>/dev/null; wait $server 2>/dev/null; }; rm -rf "$dir"' EXIT
hs2server_start "$src" "$dir/port" --synthetic-rows 100 --user ann --password pw
cat > "$dir/odbcinst.ini" <<INI
[VYspark28]
Description=Driver under test
Driver=$lib
INI
cat > "$dir/odbc.ini" <<INI
[hs2]
Driver=VYspark28
HostName=127.0.0.1
PortNumber=$port
LoginTimeout=20

[hs2cred]
Driver=VYspark28
HostName=127.0.0.1
PortNumber=$port
LoginTimeout=20
LogonID=ann
Password=pw
INI
export ODBCSYSINI="$dir" ODBCINSTINI=odbcinst.ini ODBCINI="$dir/odbc.ini"
if [ -n "$asan" ]; then
    # The sanitized driver needs its runtime first in a process that is not.
    export LD_PRELOAD="$asan"
fi
fail=0
check() {
    # $1 what, $2 expected text, $3 output
    case $3 in
    *AddressSanitizer*|*"runtime error"*)
        echo "$1: the sanitizer reported a fault" >&2
        fail=1 ;;
    *"$2"*) ;;
    *)
        printf '%s: expected "%s" in:\n%s\n' "$1" "$2" "$3" >&2
        fail=1 ;;
    esac
}
out=$(echo "" | timeout 60 isql -v hs2 ann pw 2>&1)
check "by data source" "Connected!" "$out"
out=$(echo "" | timeout 60 isql -v -k "DRIVER=VYspark28;HOST=127.0.0.1;PORT=$port;UID=ann;PWD=pw" 2>&1)
check "by driver string" "Connected!" "$out"
out=$(echo "" | timeout 60 isql -v hs2 ann wrong 2>&1)
check "refused login" "[28000]" "$out"
check "refused login" "[Mirrowen][ODBC HiveServer2 driver]The server refused the login: Error validating the login" "$out"
out=$(echo "" | timeout 60 isql -v -k "DSN=hs2cred" 2>&1)
check "data source credentials through SQLDriverConnect" "Connected!" "$out"
out=$(echo "" | timeout 60 isql -v hs2cred 2>&1)
check "data source credentials through SQLConnect" "Could not SQLConnect" "$out"
# iusql copies a string onto itself with strncpy and never frees its
# buffer, which the sanitizer's runtime would stop; those faults are
# iusql's, not the driver's.
iusql_asan="detect_leaks=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0"
out=$(echo "SELECT name FROM people WHERE id = 3" | ASAN_OPTIONS=$iusql_asan timeout 60 iusql -v -b hs2 ann pw 2>&1)
# It narrows what it prints itself: é arrives as the one byte 0xE9.
check "iusql by data source" "Chlo$(printf '\351') " "$out"
out=$(echo "" | ASAN_OPTIONS=$iusql_asan timeout 60 iusql -v "DSN=hs2;UID=ann;PWD=pw" 2>&1)
check "iusql by connection string" "Data source name not found" "$out"
exit $fail
