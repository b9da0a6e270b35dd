#!/bin/sh
# Clients that call the narrow ODBC functions (isql, Perl DBD::ODBC, PHP
# PDO_ODBC and odbc, Node's odbc, R's RODBC) against the bundled HiveServer2 test
# server, under LANG=C.UTF-8 and LANG=C, on a table and columns named with
# accents, CJK and an emoji that pyodbc (a Unicode client) made: a WHERE
# clause on 'Chloé' finds its row, the column names come back whole, and a
# catalog lookup by the table's name finds its columns. isql in a Latin-1
# locale reads and writes Latin-1.
# Usage: narrow_clients_test.sh <driver library> <source tree> <folder for npm's odbc>
#        [ASan runtime to preload]
set -u
lib=$1
src=$2
nodedir=$3
asan=${4:-}
dir=$(mktemp -d "${TMPDIR:-/tmp}/narrow_clients_test.XXXXXX") || exit 1
. "$(dirname "$0")/hs2server.sh"
server=
trap '[ -z "$server" ] || { kill $server 2>/dev/null; wait $server 2>/dev/null; }; rm -rf "$dir"' EXIT
hs2server_start "$src" "$dir/port" --user ann --password pw
cat > "$dir/odbcinst.ini" <<INI
[VYspark28]
Description=Driver under test
Driver=$lib
INI
# No IANAAppCodePage: the locale decides, UTF-8 under LANG=C. Node's odbc
# makes a buffer of each column's described size.
cat > "$dir/odbc.ini" <<INI
[hs2]
Driver=VYspark28
HostName=127.0.0.1
PortNumber=$port
LoginTimeout=20
MaxStringSize=1024
INI
unset LC_ALL LC_CTYPE LANGUAGE ODBCINST
export ODBCSYSINI="$dir" ODBCINSTINI=odbcinst.ini ODBCINI="$dir/odbc.ini"

if [ -n "$asan" ]; then
    # The sanitized driver needs its runtime first in a process that is not;
    # PHP loads its extensions with RTLD_DEEPBIND, which the runtime refuses,
    # so PHP gets it later, with the driver.
    preload="LD_PRELOAD=$asan"
    late="ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"
else
    preload="DUMMY_PRELOAD="
    late="DUMMY_ASAN="
fi
export ASAN_OPTIONS=detect_leaks=0

# The names as the server holds them, made through the Unicode functions.
env "$preload" /usr/bin/python3 - <<'PY' || { echo "pyodbc could not make the table" >&2; exit 1; }
import pyodbc
c = pyodbc.connect("DSN=hs2;UID=ann;PWD=pw", autocommit=True)
c.execute("CREATE TABLE `données` (`prénom` STRING, `城市` STRING, `emoji😀` STRING)")
c.execute("INSERT INTO `données` VALUES ('Chloé', '東京', 'x😀'), ('Zoe', 'b', 'c')")
PY

# npm's odbc, built once into its folder against the machine's Node.js
# headers.
if ! NODE_PATH="$nodedir/node_modules" node -e "require('odbc')" >/dev/null 2>&1; then
    mkdir -p "$nodedir"
    headers=""
    [ -f /usr/include/node/common.gypi ] && headers="--nodedir=/usr"
    (cd "$nodedir" && timeout 500 npm install --no-save --no-audit --no-fund $headers odbc@2.6.0 >"$dir/npm.log" 2>&1) || {
        cat "$dir/npm.log" >&2
        echo "npm could not install odbc" >&2
        exit 1
    }
fi


fail=0
check() {
    # $1 what, $2 expected lines, $3 output
    case $3 in
    *AddressSanitizer*|*"runtime error"*)
        printf '%s: the sanitizer reported a fault:\n%s\n' "$1" "$3" >&2
        fail=1 ;;
    *"$2"*) ;;
    *)
        printf '%s: expected\n%s\nin:\n%s\n' "$1" "$2" "$3" >&2
        fail=1 ;;
    esac
}

names='prénom|城市|emoji😀'
row='Chloé|東京|x😀'
query="SELECT * FROM \`données\` WHERE \`prénom\`='Chloé'"

cat > "$dir/t.pl" <<'PL'
use strict;
use DBI;
my $dbh = DBI->connect("dbi:ODBC:hs2", "ann", "pw", {RaiseError => 1, PrintError => 0});
my $sth = $dbh->prepare($ARGV[0]);
$sth->execute;
print join("|", @{$sth->{NAME}}), "\n";
while (my @r = $sth->fetchrow_array) { print join("|", @r), "\n"; }
my $c = $dbh->column_info(undef, "default", "donn\xc3\xa9es", undef);
my @cols;
while (my $r = $c->fetchrow_hashref) { push @cols, $r->{COLUMN_NAME}; }
print "columns ", join("|", @cols), "\n";
PL

cat > "$dir/t.php" <<'PHP'
<?php
$db = new PDO("odbc:hs2", "ann", "pw");
$db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$st = $db->query($argv[1]);
$names = [];
for ($i = 0; $i < $st->columnCount(); $i++) $names[] = $st->getColumnMeta($i)['name'];
echo implode("|", $names), "\n";
foreach ($st->fetchAll(PDO::FETCH_NUM) as $r) echo implode("|", $r), "\n";
$c = odbc_connect("hs2", "ann", "pw");
$r = odbc_columns($c, "", "default", "données");
$cols = [];
while ($row = odbc_fetch_array($r)) $cols[] = $row['COLUMN_NAME'];
echo "columns ", implode("|", $cols), "\n";
PHP

cat > "$dir/t.js" <<'JS'
const odbc = require('odbc');
(async () => {
  const c = await odbc.connect('DSN=hs2;UID=ann;PWD=pw');
  const r = await c.query(process.argv[2]);
  console.log(r.columns.map((x) => x.name).join('|'));
  for (const row of r) console.log(r.columns.map((x) => row[x.name]).join('|'));
  const k = await c.columns(null, 'default', 'données', null);
  console.log('columns ' + k.map((x) => x.COLUMN_NAME).join('|'));
  await c.close();
})().catch((e) => { console.log('failed', e); process.exit(1); });
JS

# R's RODBC with the settings docs/clients.md names: the data source's
# MaxStringSize bounds the described size of STRING and BINARY columns,
# which RODBC allocates for each of its 100 rows, and colQuote the back
# quote that SQL_IDENTIFIER_QUOTE_CHAR reports, for the names sqlSave
# writes. It reads every type of all_types, BINARY included, and writes a
# table with sqlSave that reads back as written.
cat > "$dir/t.R" <<'RS'
suppressMessages(library(RODBC))
ch <- odbcConnect("hs2", uid = "ann", pwd = "pw", colQuote = "`")
if (!inherits(ch, "RODBC")) stop("no connection")
d <- sqlQuery(ch, "SELECT * FROM all_types ORDER BY id", errors = TRUE)
if (!is.data.frame(d)) stop(paste(d, collapse = "\n"))
cat("all_types", nrow(d), "rows", ncol(d), "columns\n")
cat("binary", paste(as.character(d$c_binary[[1]]), collapse = " "), "\n")
cat("string", d$c_string[1], "\n")
saved <- data.frame(n = c(1L, 2L, 3L), word = c("one", "Chloé", "three"), x = c(1.5, -2, 0))
r <- sqlSave(ch, saved, tablename = "r_saved", rownames = FALSE)
if (!identical(r, 1L)) stop(paste(r, collapse = "\n"))
back <- sqlQuery(ch, "SELECT n, word, x FROM r_saved ORDER BY n", errors = TRUE, stringsAsFactors = FALSE)
if (!is.data.frame(back)) stop(paste(back, collapse = "\n"))
for (i in seq_len(nrow(back))) cat("saved", back$n[i], back$word[i], back$x[i], "\n")
odbcClose(ch)
RS
out=$(env LANG=C.UTF-8 "$preload" timeout 120 Rscript "$dir/t.R" 2>&1)
check "R RODBC" "all_types 40 rows 19 columns
binary 00 01 02 
string hello 
saved 1 one 1.5 
saved 2 Chloé -2 
saved 3 three 0 " "$out"

# Node's odbc over every type, BINARY included: with MaxStringSize it
# binds a BINARY column with that many bytes a row.
cat > "$dir/all.js" <<'JS'
const odbc = require('odbc');
(async () => {
  const c = await odbc.connect('DSN=hs2;UID=ann;PWD=pw');
  const r = await c.query('SELECT * FROM all_types ORDER BY id');
  console.log('all_types ' + r.length + ' rows ' + r.columns.length + ' columns');
  console.log('binary ' + Buffer.from(r[0].c_binary).toString('hex') + ' ' + Buffer.from(r[3].c_binary).length);
  await c.close();
})().catch((e) => { console.log('failed', e); process.exit(1); });
JS
out=$(env LANG=C.UTF-8 "$preload" NODE_PATH="$nodedir/node_modules" timeout 60 node "$dir/all.js" 2>&1)
check "Node, all_types" "all_types 40 rows 19 columns
binary 000102 256" "$out"

for lang in C.UTF-8 C; do
    out=$(echo "$query" | env LANG=$lang "$preload" timeout 60 isql -v -b -c -d'|' hs2 ann pw 2>&1)
    check "isql, LANG=$lang" "$names
$row" "$out"
    out=$(echo "help données" | env LANG=$lang "$preload" timeout 60 isql -v -b -d'|' hs2 ann pw 2>&1)
    check "isql help, LANG=$lang" "|default|données|prénom|" "$out"
    check "isql help, LANG=$lang" "|default|données|emoji😀|" "$out"
    out=$(env LANG=$lang "$preload" timeout 60 perl "$dir/t.pl" "$query" 2>&1)
    check "Perl, LANG=$lang" "$names
$row
columns $names" "$out"
    out=$(env LANG=$lang "$late" timeout 60 php "$dir/t.php" "$query" 2>&1)
    check "PHP, LANG=$lang" "$names
$row
columns $names" "$out"
    out=$(env LANG=$lang "$preload" NODE_PATH="$nodedir/node_modules" timeout 60 node "$dir/t.js" "$query" 2>&1)
    check "Node, LANG=$lang" "$names
$row
columns $names" "$out"
done

# DBD::ODBC takes a statement's column count at prepare (NUM_OF_FIELDS
# before execute): Hive's statements that give rows though they are no
# SELECT must say their columns then, with markers too.
cat > "$dir/kinds.pl" <<'PL'
use strict;
use DBI;
my $dbh = DBI->connect("dbi:ODBC:hs2", "ann", "pw", {RaiseError => 1, PrintError => 0});
for my $case (["SHOW DATABASES"], ["DESCRIBE people"], ["EXPLAIN SELECT name FROM people"],
              ["SET hive.exec.dynamic.partition"], ["FROM people SELECT name, id WHERE id < 3"],
              ["VALUES (1, 'a'), (2, 'b')"], ["DESCRIBE sales.orders PARTITION (dt = ?)", "2023-04-02"],
              ["SHOW PARTITIONS sales.orders PARTITION (dt = ?)", "2023-04-01"]) {
    my ($sql, @values) = @$case;
    my $sth = $dbh->prepare($sql);
    my $prepared = $sth->{NUM_OF_FIELDS};
    $sth->execute(@values);
    my $rows = 0;
    $rows++ while $sth->fetchrow_arrayref;
    print "$sql: $prepared/$sth->{NUM_OF_FIELDS} columns, $rows rows\n";
}
PL
out=$(env LANG=C.UTF-8 "$preload" timeout 60 perl "$dir/kinds.pl" 2>&1)
check "Perl, statements of rows" "SHOW DATABASES: 1/1 columns, 3 rows
DESCRIBE people: 3/3 columns, 6 rows
EXPLAIN SELECT name FROM people: 1/1 columns, 6 rows
SET hive.exec.dynamic.partition: 1/1 columns, 1 rows
FROM people SELECT name, id WHERE id < 3: 2/2 columns, 2 rows
VALUES (1, 'a'), (2, 'b'): 2/2 columns, 2 rows
DESCRIBE sales.orders PARTITION (dt = ?): 3/3 columns, 10 rows
SHOW PARTITIONS sales.orders PARTITION (dt = ?): 1/1 columns, 1 rows" "$out"

# A Latin-1 locale, generated for the test when the machine can (localedef
# runs without the sanitizer's runtime).
mkdir "$dir/loc"
if env -u LD_PRELOAD localedef -i en_US -f ISO-8859-1 "$dir/loc/en_US.ISO-8859-1" >/dev/null 2>&1; then
    latin=$(printf "SELECT \`pr\351nom\` FROM \`donn\351es\` WHERE \`pr\351nom\`='Chlo\351'")
    out=$(echo "$latin" | env LOCPATH="$dir/loc" LANG=en_US.ISO-8859-1 "$preload" timeout 60 isql -v -b -c -d'|' hs2 ann pw 2>&1)
    check "isql, Latin-1 locale" "$(printf 'pr\351nom\nChlo\351')" "$out"
else
    echo "no Latin-1 locale could be generated; the Latin-1 data source of hs2_narrow_test covers the mapping" >&2
fi
exit $fail
