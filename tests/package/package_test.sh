#!/usr/bin/env bash
# lumo as a user gets it: the Debian package made from this build, installed by apt into a
# minimal Debian root (mmdebstrap, variant apt) that holds nothing but what the package declares it
# needs. There, from the installed paths: a run beside lumo_app, one on each clock that preloads a
# library into it, and a sweep of 4 runs; then a purge that leaves nothing of the package behind.
# Skips (77) where this machine cannot: not root, no mmdebstrap, no mount namespace, no mirror.
#   package_test.sh BUILD_DIR CACHE_DIR
# CACHE_DIR keeps the bootstrapped root (made again after a week, or when the apt sources change)
# and the packages apt fetched, between runs.
source "$(dirname "$0")/../support/prologue.sh"
build=$(realpath "$1")
cache=$2
started=$SECONDS

skip() { echo "skipped: $*"; exit 77; }

# ---- Inside a mount namespace of our own: the root's /proc, /dev and apt cache are mounted in it
# alone, and go with it.
inside() {
  local root=$LUMO_PACKAGE_ROOT
  mount -t proc proc "$root/proc" || { fail "cannot mount /proc in the root"; return; }
  mount -t tmpfs -o mode=755 tmpfs "$root/dev" && mkdir "$root/dev/shm" "$root/dev/pts" \
    && mount -t tmpfs tmpfs "$root/dev/shm" || { fail "cannot make the root's /dev"; return; }
  local node
  for node in null zero full random urandom tty; do
    touch "$root/dev/$node" && mount --bind "/dev/$node" "$root/dev/$node" \
      || { fail "cannot bind /dev/$node"; return; }
  done
  ln -s /proc/self/fd "$root/dev/fd"
  mkdir -p "$cache/archives/partial"
  mount --bind "$cache/archives" "$root/var/cache/apt/archives" \
    || { fail "cannot bind the apt cache"; return; }
  cp /etc/resolv.conf "$root/etc/resolv.conf"

  local in_root=(chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
    DEBIAN_FRONTEND=noninteractive)
  apt_get() { "${in_root[@]}" apt-get -q -y -o APT::Sandbox::User=root "$@" >>"$dir/apt.log" 2>&1; }
  apt_failed() { fail "apt-get $*"; tail -n 20 "$dir/apt.log"; }
  # Every path of the root but the state and logs of apt and dpkg, and /tmp.
  files() {
    (cd "$root" && find . -xdev \( -path ./tmp -o -path ./var/lib/apt -o -path ./var/lib/dpkg \
      -o -path ./var/cache -o -path ./var/log \) -prune -o -print | sort)
  }

  files >"$dir/before"
  apt_get update || { apt_failed update; return; }
  local deb
  deb=$(basename "$LUMO_PACKAGE_DEB")
  cp "$LUMO_PACKAGE_DEB" "$root/tmp/$deb"
  apt_get install --no-install-recommends "/tmp/$deb" || { apt_failed install "$deb"; return; }
  ok "apt installed $deb with no more than its dependencies:" \
    "$("${in_root[@]}" dpkg-query -W -f '${Depends}' lumo)"
  "${in_root[@]}" dpkg -L lumo | grep -vx /. | sort >"$dir/listed"

  local missing="" path
  for path in /usr/bin/lumo_sim /usr/bin/lumo_app /usr/share/doc/lumo/README.md \
    /usr/share/doc/lumo/docs/reference.md /usr/share/lumo/maps/living_room.txt \
    /usr/share/lumo/examples/house.yaml /usr/share/lumo/examples/python/lumo_controller.py; do
    [ -f "$root$path" ] || missing="$missing $path"
  done
  local libs
  libs=$(grep -E '^/usr/lib/([^/]+/)?lumo/liblumo_(vclock|dilate)\.so$' "$dir/listed" | tr '\n' ' ')
  [ -z "$missing" ] && [ "$(wc -w <<<"$libs")" -eq 2 ] \
    && ok "installed: the programs in /usr/bin, the clock libraries in their own folder ($libs)," \
      "the maps and examples in /usr/share/lumo, the docs in /usr/share/doc/lumo" \
    || fail "installed layout: missing$missing; clock libraries: $libs"

  # lumo_sim sees no build tree here: the clock libraries are found from its own folder or not at
  # all. It listens on 127.0.0.1, in a network of its own.
  local run=/tmp/run.json
  if own_network "${in_root[@]}" lumo_sim --headless --autostart --duration 5 --app /usr/bin/lumo_app \
    --summary "$run" >"$dir/run.txt" 2>&1 \
    && jq -e '.started and .wire.connections == 1 and .clock == "real"' "$root$run" >/dev/null
  then
    ok "a 5 s run beside lumo_app: $(jq -r .reachable_coverage_percent "$root$run") % of the reachable floor cleaned"
  else
    fail "the run:"; cat "$dir/run.txt"
  fi
  run=/tmp/virtual.json
  own_network "${in_root[@]}" lumo_sim --headless --autostart --duration 5 --clock virtual \
    --app /usr/bin/lumo_app --summary "$run" >"$dir/virtual.txt" 2>&1 \
    && jq -e '.started and .clock == "virtual"' "$root$run" >/dev/null \
    && ok "a run on the virtual clock, its library found from /usr/bin/lumo_sim" \
    || { fail "the run on the virtual clock:"; cat "$dir/virtual.txt"; }

  local out=/tmp/sweep
  if "${in_root[@]}" lumo_sim sweep --maps living_room --seeds 1-4 --duration 5 --out "$out" \
    >"$dir/sweep.txt" 2>&1 \
    && jq -e -s 'length == 4 and ([.[].seed] | sort) == [1, 2, 3, 4]
                 and all(.[]; .started and .connections == 1 and (.error | not))' \
      "$root$out/runs.jsonl" >/dev/null
  then
    ok "a sweep of 4 runs with the lumo_app beside lumo_sim, each in its own namespaces"
  else
    fail "the sweep:"; cat "$dir/sweep.txt"; cat "$root$out/runs.jsonl" 2>/dev/null
  fi
  "${in_root[@]}" lumo_sim report "$out" >"$dir/report.txt" 2>&1 && [ -s "$root$out/report.html" ] \
    && ok "its report" || { fail "the report:"; cat "$dir/report.txt"; }

  # What the package recommends: libfaketime, for --speed alone.
  local recommends
  recommends=$("${in_root[@]}" dpkg-query -W -f '${Recommends}' lumo | sed 's/([^)]*)//g; s/[,|]/ /g')
  run=/tmp/speed.json
  if [ -z "$recommends" ]; then
    fail "the package recommends nothing; --speed needs libfaketime"
  # Installed with lumo, as apt does by default, so that the autoremove below takes them too.
  elif ! apt_get install $recommends \
    || ! "${in_root[@]}" apt-mark auto $recommends >>"$dir/apt.log" 2>&1; then
    apt_failed install "$recommends"
  elif own_network "${in_root[@]}" lumo_sim --headless --autostart --duration 5 --speed 5 \
    --app /usr/bin/lumo_app --summary "$run" >"$dir/speed.txt" 2>&1 \
    && jq -e '.started and .speed == 5' "$root$run" >/dev/null; then
    ok "with what it recommends ($recommends), a run 5 times real time"
  else
    fail "the run at --speed 5:"; cat "$dir/speed.txt"
  fi

  apt_get purge lumo || { apt_failed purge lumo; return; }
  apt_get autoremove --purge || { apt_failed autoremove; return; }
  local left=""
  while read -r path; do
    [ -e "$root$path" ] && ! grep -qxF ".$path" "$dir/before" && left="$left $path"
  done <"$dir/listed"
  [ -z "$left" ] && ok "apt purge lumo removed every path it installed" \
    || fail "left by the purge:$left"
  files >"$dir/after"
  diff "$dir/before" "$dir/after" >"$dir/diff" \
    && ok "after the purge and autoremove the root holds what it held before the install" \
    || { fail "the root is not as before the install:"; head -n 20 "$dir/diff"; }
}

if [ -n "${LUMO_PACKAGE_ROOT:-}" ]; then
  inside
  finish
  exit
fi

# ---- Outside: whether this machine can, the package, and the root.
[ "$(id -u)" -eq 0 ] || skip "installing into a Debian root needs root"
for tool in mmdebstrap dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps test installs it)"
done
unshare --mount true 2>/dev/null || skip "no mount namespace can be made here"
mirror=$(apt-get indextargets --format '$(BASE_URI)' 'Identifier: Packages' 2>/dev/null | head -n 1)
[ -n "$mirror" ] || skip "this machine has no apt sources"
timeout 30 /usr/lib/apt/apt-helper download-file "${mirror}InRelease" "$dir/InRelease" \
  >/dev/null 2>&1 || skip "the Debian mirror is not reachable: ${mirror}InRelease"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$dir/package" >"$dir/cpack.txt" 2>&1 \
  || { cat "$dir/cpack.txt"; echo "FAIL: cpack"; exit 1; }
deb=$(echo "$dir"/package/lumo_*.deb)
[ -f "$deb" ] || { cat "$dir/cpack.txt"; echo "FAIL: cpack made no lumo_*.deb"; exit 1; }
ok "cpack made $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
mkdir "$dir/unpacked" && dpkg-deb -x "$deb" "$dir/unpacked"
rpaths=$(find "$dir/unpacked" -type f -exec sh -c \
  'readelf -d "$1" 2>/dev/null | grep -E "\((RPATH|RUNPATH)\)" | sed "s|^|$1: |"' sh {} \;)
[ -z "$rpaths" ] && ok "no installed program or library carries an RPATH" \
  || fail "RPATHs in the package: $rpaths"

# The root as mmdebstrap makes it from this machine's apt sources, with the package lists kept so
# that each run's apt-get update fetches only what changed.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
. /etc/os-release
mkdir -p "$cache"
tarball=$cache/root-$VERSION_CODENAME-$(dpkg --print-architecture)-$(cat "${sources[@]}" \
  | sha256sum | cut -c 1-12).tar
(
  flock 9
  find "$cache" -maxdepth 1 -name 'root-*.tar' -mtime +6 -delete
  [ -f "$tarball" ] && exit
  bootstrap_started=$SECONDS
  rm -f "$tarball.part"
  mmdebstrap --variant=apt --format=tar --skip=cleanup/apt/lists "$VERSION_CODENAME" \
    "$tarball.part" \
    "${sources[@]}" >"$dir/mmdebstrap.txt" 2>&1 \
    || { tail -n 20 "$dir/mmdebstrap.txt"; rm -f "$tarball.part"; exit 1; }
  mv "$tarball.part" "$tarball"
  echo "ok: bootstrapped $(basename "$tarball") in $((SECONDS - bootstrap_started)) s"
) 9>"$cache/lock" || { echo "FAIL: mmdebstrap could not make the root"; exit 1; }

mkdir "$dir/root" && tar -C "$dir/root" --exclude="./dev/*" -xf "$tarball" \
  || { echo "FAIL: cannot unpack $tarball"; exit 1; }
LUMO_PACKAGE_ROOT=$dir/root LUMO_PACKAGE_DEB=$deb unshare --mount --propagation private \
  bash "$0" "$build" "$cache"
status=$?
echo "took $((SECONDS - started)) s"
[ "$failures" -eq 0 ] || exit 1
exit "$status"
