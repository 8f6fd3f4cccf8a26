# Sourced by the scripts that run this working tree on another Debian
# release from this machine (scripts/test-debian13, scripts/check-sid).
# debian_chroot_open SUITE makes a minbase system of that suite from the
# mirror the machine already uses, copies the tree into it and mounts what
# the tests need; in_chroot COMMAND runs a shell command in the copied tree.
# On exit, also after a failure, the system is unmounted and removed.
#
# The minbase system is made once and kept as a tarball in
# PALVERO_CHROOT_CACHE (default /var/cache/palvero-debian13), with the
# packages apt downloads there beside it; delete the folder to start afresh.
# A tarball older than a month is made anew. Each run unpacks the tarball
# into a new folder, so every run installs and builds from nothing. The
# caller is root, in the tree's root, with set -euo pipefail.

. scripts/apt-mirror.bash

chroot_cache=${PALVERO_CHROOT_CACHE:-/var/cache/palvero-debian13}
# Outside /root: the tests run the player as nobody, who must reach it.
chroot_tree=/srv/palvero
chroot_name=""
chroot_started=$(date +%s)
chroot_step_started=$chroot_started
root="" work=""

# Prints how long the part of the run since the last step took.
step() {
  local now
  now=$(date +%s)
  echo "$chroot_name: $1: $(( now - chroot_step_started )) s"
  chroot_step_started=$now
}

# wait_for_turn: where the run gives this stage a turn for its tests that
# play (PALVERO_TESTS_TURN, scripts/beside.bash), waits for it: until then,
# other tests play beside it. Run alone, it goes on at once.
wait_for_turn() {
  [ -n "${PALVERO_TESTS_TURN:-}" ] || return 0
  echo "$chroot_name: waiting for the tests' turn"
  local go
  if ! read -r go <"$PALVERO_TESTS_TURN"; then
    echo "$chroot_name: the run ended before the tests' turn" >&2
    exit 1
  fi
  step "waited for the tests' turn"
}

# The mirror the machine already uses (scripts/apt-mirror.bash), and its
# security mirror where it has one. One line a suite: a one-line source
# takes one suite, and what follows it are components.
make_minbase() {
  local suite=$1 tarball=$2 mirror security sources options=()
  mirror=$(apt_mirror debian)
  sources=("deb $mirror $suite main")
  if [ "$suite" = sid ]; then
    # sid's Release file is valid for a week only, and a mirror that is a
    # fixed snapshot (or lags) serves one that has run out; the check is
    # of the headers it holds, however old.
    options=(--aptopt='Acquire::Check-Valid-Until "false"')
  else
    sources+=("deb $mirror $suite-updates main")
    security=$(apt_mirror_for debian-security)
    [ -z "$security" ] || sources+=("deb $security $suite-security main")
  fi
  mkdir -p "$chroot_cache"
  mmdebstrap --quiet --variant=minbase --format=tar "${options[@]}" "$suite" "$tarball.part.tar" \
    "${sources[@]}"
  mv "$tarball.part.tar" "$tarball"
  step "$suite minbase system made"
}

# Ends what still runs in the system (a sound server a failed test left),
# unmounts everything and only then removes the folder: removing it with
# /dev still bound inside would empty the host's.
chroot_clean_up() {
  local status=$? pid
  if [ -n "$root" ]; then
    for pid in $(ls /proc | grep -x '[0-9]*'); do
      [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -KILL "$pid" 2>/dev/null || true
    done
    umount -R "$root" 2>/dev/null || umount -R -l "$root" 2>/dev/null || true
    if findmnt -rn -o TARGET | grep -q "^$root\(/\|$\)"; then
      echo "$chroot_name: $root is still mounted; left in place" >&2
    else
      rm -rf "$work"
    fi
  fi
  echo "$chroot_name: whole stage: $(( $(date +%s) - chroot_started )) s"
  exit $status
}

# debian_minbase SUITE: the suite's minbase tarball, made where it is missing
# or a month old, in minbase_tarball. scripts/debian-minbase makes them ahead.
minbase_tarball=""
debian_minbase() {
  local suite=$1
  minbase_tarball=$chroot_cache/$suite-minbase.tar
  if [ -z "$(find "$minbase_tarball" -mtime -30 2>/dev/null)" ]; then
    make_minbase "$suite" "$minbase_tarball"
  fi
}

debian_chroot_open() {
  local suite=$1 archives
  chroot_name=$2
  archives=$chroot_cache/archives-$suite
  trap chroot_clean_up EXIT

  scripts/install-deps chroot
  debian_minbase "$suite"
  mkdir -p "$archives/partial"

  work=$(mktemp -d "/var/tmp/palvero-$suite.XXXXXX")
  root=$work/root
  mkdir "$root"
  tar -xf "$minbase_tarball" -C "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # A system thrown away after the run need not outlive a power cut: dpkg
  # skips its syncs there.
  echo force-unsafe-io > "$root/etc/dpkg/dpkg.cfg.d/palvero-unsafe-io"

  # The system's root as a mount of its own: unshare --mount, which a test
  # runs, sets the propagation of / and fails where / is no mount point. It
  # is private, and the host's /dev a slave, so that nothing mounted inside
  # shows up on the host.
  mount --bind "$root" "$root"
  mount --make-private "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  mount -t tmpfs -o mode=755,nosuid,nodev run "$root/run"
  mkdir -p "$root/var/cache/apt/archives"
  mount --bind "$archives" "$root/var/cache/apt/archives"

  # The working tree as it is, edits included, without builds or Git's data.
  mkdir -p "$root$chroot_tree"
  # A tracked file deleted without git rm is not part of it.
  comm -z -23 <(git ls-files -z --cached --others --exclude-standard | sort -zu) \
              <(git ls-files -z --deleted | sort -zu) |
    tar --null --no-recursion -T - -cf - | tar -xf - -C "$root$chroot_tree"
  chmod -R go+rX "$root$chroot_tree"
  step "system unpacked and mounted, tree copied"
}

# The copy has no Git data: the build takes the time of the commit it came
# from as it would from Git.
in_chroot() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd $chroot_tree && $1"
}

# build_without_warning TESTS [TARGET...] configures build/linux with
# PALVERO_TESTS=TESTS and builds the targets (all without one) with the
# compiler's warnings as errors; any other warning (CMake's, the linker's)
# fails it too.
build_without_warning() {
  local tests=$1
  shift
  if ! in_chroot "cmake --preset linux -DPALVERO_TESTS=$tests -DCMAKE_COMPILE_WARNING_AS_ERROR=ON &&
                  cmake --build --preset linux ${*:+--target $*}" >"$work/build.log" 2>&1; then
    tail -n 60 "$work/build.log" >&2
    echo "$chroot_name: the build failed" >&2
    exit 1
  fi
  if grep -i 'warning' "$work/build.log" >&2; then
    echo "$chroot_name: the build warned" >&2
    exit 1
  fi
  in_chroot 'g++ --version | head -n1; cmake --version | head -n1
             echo "libavcodec $(pkg-config --modversion libavcodec)," \
                  "FluidSynth $(pkg-config --modversion fluidsynth)"'
}
