# apt-get with a private configuration, sourced by the fetch scripts: the system's deb entries
# (as deb, or as deb-src for source packages) in a private sources list, and a private state
# folder for the package lists, so that the system's apt configuration stays as it is.
# private_apt_setup STATE TYPE [ARCH] fills the array private_apt (apt-get's options) and
# updates the lists once a day.
private_apt_setup() {
  local state=$1 type=$2 arch=${3:-}
  mkdir -p "$state/sources.list.d" "$state/lists/partial"
  rm -f "$state/sources.list.d"/*
  : > "$state/sources.list"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    sed -e "s/^Types:.*/Types: $type/" "$f" > "$state/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -n "s/^deb /$type /p" "$f" >> "$state/sources.list"
  done
  private_apt=(-o "Dir::Etc::SourceList=$state/sources.list"
    -o "Dir::Etc::SourceParts=$state/sources.list.d" -o "Dir::State::Lists=$state/lists")
  if [[ -n $arch ]]; then
    # Another architecture's packages, known only to this private state: nothing installs them.
    private_apt+=(-o "APT::Architectures::=$arch" -o "APT::Architecture=$arch"
      -o "Dir::State::status=$state/status")
    : > "$state/status"
  fi
  local stamp=$state/updated-$(date +%F)
  if [[ ! -f $stamp ]]; then
    apt-get "${private_apt[@]}" update -qq
    touch "$stamp"
  fi
}
