#!/usr/bin/env bash
# No tracked file names a package mirror's host: the scripts take the
# mirror from apt's own sources, and the documents say "the configured
# Debian mirror". A host written down ends in someone's copy of a command
# or a measurement as if it were the one to use.
set -uo pipefail
src=${1:?source folder}
cd "$src" || exit 1
# Debian's and Ubuntu's mirror and archive hosts, any country's; the
# copyright format's address (www) is a document, no mirror.
hosts='(deb|ftp[.a-z0-9-]*|httpredir|security|snapshot|archive|cdn-fastly\.deb|mirrors?)\.debian\.org'
hosts+='|([a-z]{2}\.)?(archive|ports|security|old-releases)\.ubuntu\.com'
if git rev-parse --git-dir >/dev/null 2>&1; then
  files() { git ls-files -z; }
else
  files() { find . -path ./build -prune -o -path ./dist -prune -o -type f -print0; }
fi
found=$(files | xargs -0 grep -IEnio "$hosts" -- 2>/dev/null)
if [ -n "$found" ]; then
  echo "a mirror's host named (say \"the configured Debian mirror\", or read it from apt's sources):"
  echo "$found"
  exit 1
fi
# The pattern finds the hosts it is for (written with "@" for their last
# dot, so that this file names none of them).
for sample in "http://deb.debian@org/debian" "ftp.de.debian@org" "http://security.ubuntu@com/ubuntu" \
              "https://deb.debian@org/debian-security"; do
  grep -qEi "$hosts" <<<"deb ${sample/@/.} bookworm main" || { echo "the pattern misses ${sample/@/.}"; exit 1; }
done
grep -qEi "$hosts" <<<"Format: https://www.debian.org/doc/" && { echo "the pattern takes www for a mirror"; exit 1; }
echo "no mirror host named"
