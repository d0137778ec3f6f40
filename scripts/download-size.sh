#!/usr/bin/env bash
# What scripts/install-deps.sh GROUP... would download and install on a
# fresh Debian 12 with git: apt-get, simulating against a package database
# that holds only the packages of priority required and important (what
# debootstrap installs) and git, from this machine's package lists.
# Needs no root and changes nothing.
#
# usage: scripts/download-size.sh GROUP|PACKAGE...
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/archives/partial"
apt=(-o "Dir::State::status=$work/status" -o "Dir::Cache::archives=$work/archives"
     -o Debug::NoLocking=1 --no-install-recommends)

# The base system: required and important packages and git, with what they
# depend on, resolved against an empty package database.
mapfile -t base < <(apt-cache dumpavail |
  awk '/^Package: /{p=$2} /^Priority: (required|important)$/{print p}' | sort -u)
: >"$work/status"
mapfile -t base < <(apt-get -s "${apt[@]}" install "${base[@]}" git | awk '/^Inst /{print $2}')
apt-cache show --no-all-versions "${base[@]}" |
  sed 's/^Package: .*/&\nStatus: install ok installed/' >"$work/status"
echo "base system: ${#base[@]} packages"

mapfile -t packages < <(bash scripts/install-deps.sh --print "$@")
apt-get -s "${apt[@]}" install "${packages[@]}" | grep -c '^Inst ' | sed 's/$/ packages/'
apt-get --print-uris -y "${apt[@]}" install "${packages[@]}" |
  grep -E '^(Need to get|After this operation)'
