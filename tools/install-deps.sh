#!/usr/bin/env bash
# Installs the Debian packages of tools/deps.txt that are missing, for the sets
# named on the command line (run, service, test; all of them when none is
# named). Run as root (or with sudo available) on Debian 12.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
sets=("$@")
[ ${#sets[@]} -eq 0 ] && sets=(run service test)
wanted=()
while read -r pkg tags; do
  case "$pkg" in ''|'#'*) continue ;; esac
  if [ -z "$tags" ]; then wanted+=("$pkg"); continue; fi
  for s in "${sets[@]}"; do
    case " $tags " in *" $s "*) wanted+=("$pkg"); break ;; esac
  done
done < "$here/deps.txt"
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
