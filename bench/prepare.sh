# Sourced by the benchmark scripts: installs with apt-get what a new machine may lack (when it is
# missing and we may), then builds the bench preset. Expects $root.
missing=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
command -v hyperfine >/dev/null || missing+=(hyperfine)
[[ -x /usr/bin/time ]] || missing+=(time)
command -v python3 >/dev/null || missing+=(python3)
have_pkg libbenchmark-dev || missing+=(libbenchmark-dev)
have_pkg libcli11-dev || missing+=(libcli11-dev)
# What one script needs beyond these: bench_needs=(PACKAGE...) set before sourcing this.
for p in ${bench_needs[@]+"${bench_needs[@]}"}; do have_pkg "$p" || missing+=("$p"); done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null; then
    echo "bench needs: ${missing[*]} (apt-get install ${missing[*]})" >&2
    exit 2
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "building (preset bench) ..."
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
