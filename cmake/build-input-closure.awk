# Reads dpkg-query -W -f='${Package}\t${Architecture}\t${Version}\t${db:Status-Abbrev}\t${Provides}\t${Pre-Depends}, ${Depends}\n'
# and prints, sorted by the caller, "package:architecture version" for every
# installed package that the packages in `roots` (blank-separated, a name
# alone meaning the machine's own architecture `native`) depend on, directly
# or through others, themselves included. Every installed alternative of an
# "a | b" counts, and a virtual package stands for each installed package
# that provides it: what the build may have read is over-counted rather
# than missed.
BEGIN { FS = "\t" }

$4 ~ /^i/ {
  key = $1 ":" $2
  version[key] = $3
  arch[key] = $2
  depends[key] = $6
  add_name($1, key)
  n = split($5, provided, /, */)
  for (i = 1; i <= n; i++) {
    p = provided[i]
    sub(/ .*/, "", p)
    if (p != "") add_name(p, key)
  }
}

# The installed packages (and providers) a name stands for, by architecture.
function add_name(name, key) { by_name[name] = by_name[name] " " key }

# Queues what one `dependency` (a Depends entry) of a package of architecture `from`
# may mean: a name of the same architecture or architecture-free, any
# architecture for name:any, the one named for name:arch.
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
        (qualifier == "" && (a == from || a == "all"))) {
      if (!(key in seen)) { seen[key] = 1; queue[++queued] = key }
    }
  }
}

END {
  n = split(roots, root, " ")
  for (i = 1; i <= n; i++) want(root[i], native)
  for (done = 1; done <= queued; done++) {
    key = queue[done]
    m = split(depends[key], clause, /, */)
    for (j = 1; j <= m; j++) {
      k = split(clause[j], alternative, /\|/)
      for (l = 1; l <= k; l++) want(alternative[l], arch[key])
    }
  }
  for (key in seen) print key " " version[key]
}
