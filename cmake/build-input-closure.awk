# Reads dpkg-query -W -f='${Package}\t${Architecture}\t${Version}\t${db:Status-Abbrev}\t${Multi-Arch}\t${Provides}\t${Pre-Depends}, ${Depends}\n'
# and prints, sorted by the caller, "package:architecture version" for the
# packages a build compiles and links with: the `roots` (blank-separated, a
# name alone meaning the machine's own architecture `native`) and what they
# depend on, directly or through others, for headers and libraries.
#
# A package that is not a root counts when dpkg's list of its files (in
# `info`, dpkg's info folder) has a header, a library or a pkg-config file:
# a file below one of the compiler's include folders (`headers`), a shared
# or static library or an object directly in one of the linker's folders
# (`libraries`), a .pc directly in one of pkg-config's (`pkgconfig`), each
# a blank-separated list. One that has none (a server, a tool, data, a
# sound font) is left out, and so is what only it depends on: those are
# what an upgrade touches most and what the build never reads.
#
# Where the database cannot tell which one the build read, both count:
# every installed alternative of an "a | b" that has headers or libraries,
# and every installed provider of a virtual package.
BEGIN {
  FS = "\t"
  split(headers, header_folder, " ")
  split(libraries, folder_list, " ")
  for (i in folder_list) library_folder[folder_list[i]] = 1
  split(pkgconfig, folder_list, " ")
  for (i in folder_list) pkgconfig_folder[folder_list[i]] = 1
}

# Its files are on the disk: unpacked, configured or on the way between
# (not "n", not installed, nor "c", only its configuration files left). The
# wanted state, the first letter, says nothing about that: a held package
# ("hi") is as installed as any.
substr($4, 2, 1) !~ /[nc]/ {
  key = $1 ":" $2
  package[key] = $1
  version[key] = $3
  arch[key] = $2
  multi_arch[key] = $5
  depends[key] = $7
  add_name($1, key)
  n = split($6, provided, /, */)
  for (i = 1; i <= n; i++) {
    p = provided[i]
    sub(/ .*/, "", p)
    if (p != "") add_name(p, key)
  }
}

# The installed packages (and providers) a name stands for, by architecture.
function add_name(name, key) { by_name[name] = by_name[name] " " key }

# Queues what one `dependency` (a Depends entry) of a package of architecture
# `from` may mean, as dpkg resolves it: a name of the same architecture or
# architecture-free, or of any architecture where that package is
# Multi-Arch: foreign; any architecture for name:any, the one named for
# name:arch.
function want(dependency, from,    name, qualifier, n, keys, i, key, a) {
  if (from == "all") from = native
  sub(/^ +/, "", dependency)
  sub(/[ (].*/, "", dependency)
  if (dependency == "") return
  name = dependency
  qualifier = ""
  if (index(dependency, ":")) { name = substr(dependency, 1, index(dependency, ":") - 1); qualifier = substr(dependency, index(dependency, ":") + 1) }
  n = split(by_name[name], keys, " ")
  for (i = 1; i <= n; i++) {
    key = keys[i]
    a = arch[key]
    if (qualifier == "any" || (qualifier != "" && a == qualifier) ||
        (qualifier == "" && (a == from || a == "all" || multi_arch[key] == "foreign"))) {
      if (!(key in seen)) { seen[key] = 1; queue[++queued] = key }
    }
  }
}

# Whether the package's files hold a header, a library or a pkg-config file.
# dpkg names the list of a Multi-Arch: same package with its architecture.
function builds_with(key,    list, path, folder, file, i, found) {
  list = info "/" package[key] (multi_arch[key] == "same" ? ":" arch[key] : "") ".list"
  found = 0
  while (!found && (getline path < list) > 0) {
    for (i in header_folder)
      if (index(path, header_folder[i] "/") == 1) found = 1
    folder = path
    sub(/\/[^\/]*$/, "", folder)
    file = substr(path, length(folder) + 2)
    if (folder in library_folder && file ~ /\.(so|a|o)$|\.so\./) found = 1
    if (folder in pkgconfig_folder && file ~ /\.pc$/) found = 1
  }
  close(list)
  return found
}

END {
  n = split(roots, root, " ")
  for (i = 1; i <= n; i++) want(root[i], native)
  roots_queued = queued
  for (done = 1; done <= queued; done++) {
    key = queue[done]
    if (done > roots_queued && !builds_with(key)) continue
    print key " " version[key]
    m = split(depends[key], clause, /, */)
    for (j = 1; j <= m; j++) {
      k = split(clause[j], alternative, /\|/)
      for (l = 1; l <= k; l++) want(alternative[l], arch[key])
    }
  }
}
