# Sourced by the shell scripts of tools/: a script's usage is the comment
# block at its top (from its second line to the first line that is not a
# comment), so that --help says what the header says.
#   ka_usage SCRIPT           prints the block
#   ka_refuse SCRIPT TEXT     prints TEXT and the block on stderr, exits 2
ka_usage() {
  sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$1"
}
ka_refuse() {
  {
    echo "$(basename "$1"): $2"
    ka_usage "$1"
  } >&2
  exit 2
}
