#!/usr/bin/env bash
# Installs (apt-get, as root or through sudo) what is not on the machine yet.
#   install_deps.sh        what the build, the wizard and the tests need: the compilers and
#                          client libraries, both database servers (their packages only: no
#                          server is started or set up), GoogleTest, Google Benchmark, Qt 6, a
#                          font, and the de_DE.UTF-8 locale (enabled in /etc/locale.gen), under
#                          which some tests check that value texts do not follow the locale
#   install_deps.sh demo   what the demo needs: the compilers, the client libraries and both
#                          database servers; no locale is changed
set -euo pipefail
demo=0
[ "${1:-}" = demo ] && demo=1
pkgs=(cmake g++ make pkg-config libpqxx-dev libpq-dev libmariadb-dev libmariadb-dev-compat
      mariadb-server mariadb-client postgresql postgresql-client)
[ "$demo" = 1 ] || pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev postgresql-15-postgis-3
                          locales qt6-base-dev fonts-dejavu-core)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
[ "$demo" = 1 ] && exit 0
# Value texts must not follow the locale: the tests run some cases under de_DE.UTF-8.
if ! locale -a 2>/dev/null | grep -qi '^de_DE.utf8$'; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  if [ -f /etc/locale.gen ]; then
    $sudo_cmd sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    $sudo_cmd locale-gen >/dev/null 2>&1 || true
  fi
fi
