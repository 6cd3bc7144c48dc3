#!/bin/sh
# Runs a test program with ZV_FULL_DISK naming a small tmpfs of its own in a private mount
# namespace, so that its tests can fill a real file system up. Needs root (CI runs as root);
# elsewhere it says so and counts as skipped (exit 77).
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null 2>&1; then
  echo "needs root and unshare: skipped"
  exit 77
fi
exec unshare -m --propagation private sh -c '
  d=$(mktemp -d) || exit 1
  mount -t tmpfs -o size=4m zv-full "$d" || { echo "no tmpfs: skipped"; exit 77; }
  ZV_FULL_DISK="$d" "$@"
' full_filesystem "$@"
