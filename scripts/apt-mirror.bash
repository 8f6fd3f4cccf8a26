# Sourced by scripts/install-deps and scripts/debian-chroot.bash: the Debian
# mirror this machine's apt already uses. The tree names no mirror of its
# own, so a machine behind its own mirror (or a fixed snapshot) is never
# sent elsewhere, and one without any says so instead of guessing.

# The files read, deb822 sources first (Debian 12's default), then the
# one-line form.
apt_source_files() {
  local file
  for file in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && echo "$file"
  done
}

# apt_mirror_for ARCHIVE: the first URI of an enabled source whose path ends
# in /ARCHIVE (debian, debian-security); nothing where there is none.
apt_mirror_for() {
  local archive=$1 file
  while read -r file; do
    case "$file" in
      *.sources)
        # Stanzas are separated by blank lines; "Enabled: no" switches one off.
        awk -v archive="$archive" '
          function flush() { if (enabled && uri != "") { print uri; found = 1; exit } uri = ""; enabled = 1 }
          BEGIN { enabled = 1 }
          /^[ \t]*$/ { flush(); next }
          tolower($1) == "enabled:" && tolower($2) == "no" { enabled = 0 }
          tolower($1) == "uris:" { for (i = 2; i <= NF; i++) if ($i ~ ("/" archive "/?$")) { uri = $i; break } }
          END { if (!found) flush() }' "$file" ;;
      *)
        # deb [OPTIONS] URI SUITE COMPONENT...
        awk -v archive="$archive" '
          $1 == "deb" { i = 2
                        if ($i ~ /^\[/) while (i <= NF && $i !~ /\]$/) i++
                        if ($i ~ /\]$/) i++
                        if ($i ~ ("/" archive "/?$")) { print $i; exit } }' "$file" ;;
    esac
  done < <(apt_source_files) | head -n1
}

# apt_mirror ARCHIVE: the same, or the script stops and names what it read.
apt_mirror() {
  local mirror
  mirror=$(apt_mirror_for "$1")
  if [ -z "$mirror" ]; then
    local read
    read=$(apt_source_files | paste -sd' ')
    echo "No apt source of this machine names a Debian mirror (a URI ending in /$1);" \
      "read: ${read:-none of /etc/apt/sources.list.d/*.sources, /etc/apt/sources.list, /etc/apt/sources.list.d/*.list}." \
      "Add the mirror to use there." >&2
    exit 1
  fi
  echo "$mirror"
}
