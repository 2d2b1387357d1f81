#!/usr/bin/env bash
# Runs the README's test command on a fresh Debian 12: makes a minimal bookworm with debootstrap
# in a folder of the checkout, from the Debian package source that this machine's apt uses,
# clones the checkout's HEAD into it and runs `scripts/test.sh` there as root, with nothing of
# this machine's environment. It takes tens of minutes and is run by hand, not by CI.
#
# The new system is made and used in a mount and process namespace of its own: its mounts
# (/proc, /sys, /dev with /dev/pts and /dev/shm, /run) are never seen outside it and go with it,
# and every process started in it ends with it. The folder is removed on the way out, failure
# or not.
#   scripts/check-fresh-debian.sh      (as root; uncommitted changes are not part of the check)
set -euo pipefail

suite=bookworm
# The system's suites as a Debian 12 installation lists them.
suites_pattern="^${suite}(-updates|-security)?$"
path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# Inside the namespaces (see the end of this file): $2 is the folder, $3 the mirror, $4 the
# apt sources of the new system, $5 the commit to clone.
if [[ "${1:-}" == --inside ]]; then
  folder="$2" mirror="$3" sources="$4" commit="$5"
  root="$folder/root"
  repo="$(pwd)"

  echo "== debootstrap $suite from $mirror"
  if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$folder/debootstrap.log" 2>&1; then
    tail -n 30 "$folder/debootstrap.log"
    exit 1
  fi

  # The new system's root is a mount point of its own, as that of an installed system is, so
  # that the tests can make mount namespaces inside it (unshare sets the propagation of "/").
  mount --bind "$root" "$root"

  # What the installer and the network setup of an installed system would have written.
  printf '%s\n' "$sources" >"$root/etc/apt/sources.list"
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
  cp --dereference /etc/resolv.conf "$root/etc/resolv.conf"
  # The certificate authorities this machine added locally (those of a TLS-inspecting proxy,
  # say), so that the registries are reached from inside as they are from here; the system's
  # ca-certificates package takes them in when it is installed.
  mkdir -p "$root/usr/local/share/ca-certificates"
  if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
    cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  fi

  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  # A /dev of its own: the host's device nodes it needs, bound one by one, a pseudo-terminal
  # instance and shared memory of its own.
  mount -t tmpfs -o mode=0755,nosuid dev "$root/dev"
  for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mount -t tmpfs -o mode=0755,nosuid,nodev run "$root/run"
  mkdir -m 1777 "$root/run/lock"

  echo "== cloning $commit"
  git clone --quiet --no-checkout "$repo" "$root/root/snipfold"
  git -C "$root/root/snipfold" checkout --quiet --detach "$commit"

  echo "== scripts/test.sh in the new system"
  started=$SECONDS
  status=0
  env -i HOME=/root PATH="$path" TERM="${TERM:-dumb}" \
    chroot "$root" /bin/bash -c 'cd /root/snipfold && scripts/test.sh' || status=$?
  elapsed=$((SECONDS - started))
  echo "== scripts/test.sh exited $status after $((elapsed / 60))m $((elapsed % 60))s"
  exit "$status"
fi

self="$(realpath "$0")"
cd "$(dirname "$self")/.."
if ((EUID != 0)); then
  echo "$0 must run as root (debootstrap, chroot and mounts)" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null
fi

# The Debian package source as apt itself reads its configuration (one-line and deb822 files
# alike): each source of the system's suites, with its components.
declare -A components=()
while IFS='|' read -r uri release component; do
  [[ "$release" =~ $suites_pattern ]] || continue
  key="${uri%/} $release"
  [[ " ${components[$key]:-} " == *" $component "* ]] || components[$key]+=" $component"
done < <(apt-get indextargets --format '$(REPO_URI)|$(RELEASE)|$(COMPONENT)' 'Target-Of: deb')
mirror=""
sources=""
for key in "${!components[@]}"; do
  sources+="deb ${key}${components[$key]}"$'\n'
  [[ "${key#* }" == "$suite" ]] && mirror="${key% *}"
done
if [[ -z "$mirror" ]]; then
  echo "this machine's apt has no source for Debian $suite" >&2
  exit 1
fi
sources="$(sort <<<"$sources")"

[[ -z "$(git status --porcelain --untracked-files=no)" ]] ||
  echo "note: the checkout has uncommitted changes; only its HEAD is checked"
commit="$(git rev-parse HEAD)"

folder="$(mktemp -d "$PWD/build-fresh-debian.XXXXXX")"
inside_pid=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [[ -n "$inside_pid" ]]; then
    kill -TERM "$inside_pid" 2>/dev/null || true
    wait "$inside_pid" 2>/dev/null || true
  fi
  # The mounts lived in the namespace alone; should one be seen here, the folder is kept rather
  # than removed through it.
  if awk -v f="$folder" '$5 == f || index($5, f "/") == 1 { found = 1 } END { exit !found }' \
    /proc/self/mountinfo; then
    echo "mounts under $folder are still there; it is kept" >&2
  else
    rm -rf --one-file-system "$folder"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

started=$SECONDS
# --kill-child ends the namespace's first process, and with it every process in the namespace,
# should unshare itself be ended.
unshare --mount --propagation private --pid --fork --kill-child \
  "$BASH" "$self" --inside "$folder" "$mirror" "$sources" "$commit" &
inside_pid=$!
status=0
wait "$inside_pid" || status=$?
inside_pid=""
elapsed=$((SECONDS - started))
echo "== fresh Debian $suite: exit $status after $((elapsed / 60))m $((elapsed % 60))s in all"
exit "$status"
