# bash completion for sfxpack. The options are read from sfxpack's own help
# (sfxpack help SUBCOMMAND), so they are always the installed program's.
_sfxpack() {
  local current="${COMP_WORDS[COMP_CWORD]}" previous="${COMP_WORDS[COMP_CWORD-1]}"
  local commands="build list test extract run help"
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$current")
    return
  fi
  local command="${COMP_WORDS[1]}"
  case "$previous" in
    --codepage|--level|-j|--jobs|--temp-length|--timeout|--mtime|--product|--setup|--source-root|--password|--exclude|--include|--file-version|--product-version|--version-text)
      return ;;
    --elevation)
      mapfile -t COMPREPLY < <(compgen -W "asInvoker highestAvailable requireAdministrator" -- "$current")
      return ;;
  esac
  if [ "$command" = help ]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$current")
    return
  fi
  if [[ "$current" == -* ]]; then
    local options
    options="$("${COMP_WORDS[0]}" help "$command" 2>/dev/null | grep -oE -- '(^|[ ,])--?[A-Za-z][-A-Za-z]*' | tr -d ' ,' | sort -u)"
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$current")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$current")
  compopt -o filenames 2>/dev/null
}
complete -F _sfxpack sfxpack
