# bash completion for sfxpack. The options are read from sfxpack's own help
# (sfxpack help SUBCOMMAND), so they are always the installed program's:
# from its "Options:" section alone, the names that begin each entry there.
# The rest of the help (the notes at its end) speaks of the stub's own
# options (-s, -f2..., -p..., -sms), which are none of sfxpack's.
_sfxpack_options() { # program, subcommand
  "$1" help "$2" 2>/dev/null | awk '
    tolower($0) ~ /^options:/ { listing = 1; next }
    listing && /^([^ ]|$)/ { listing = 0 }
    listing && /^ +-/ {
      split($1, names, ",")
      for (i in names) if (names[i] ~ /^--?[A-Za-z0-9]/) print names[i]
    }' | sort -u
}

_sfxpack() {
  local current="${COMP_WORDS[COMP_CWORD]}" previous="${COMP_WORDS[COMP_CWORD-1]}"
  local commands="build list test extract run help"
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$current")
    return
  fi
  local command="${COMP_WORDS[1]}"
  case "$previous" in
    --codepage|--level|-j|--jobs|--temp-length|--timeout|--mtime|--product|--setup|--source-root|--password|--exclude|--include|--env|--file-version|--product-version|--version-text)
      return ;;
    --elevation)
      mapfile -t COMPREPLY < <(compgen -W "asInvoker highestAvailable requireAdministrator" -- "$current")
      return ;;
  esac
  if [ "$command" = help ]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$current")
    return
  fi
  # After "--" come the package's own arguments, not sfxpack's options.
  local i after_dashes=0
  for ((i = 2; i < COMP_CWORD; i++)); do
    [ "${COMP_WORDS[i]}" = "--" ] && after_dashes=1
  done
  if [[ "$current" == -* && $after_dashes -eq 0 ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_sfxpack_options "${COMP_WORDS[0]}" "$command")" -- "$current")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$current")
  compopt -o filenames 2>/dev/null
}
complete -F _sfxpack sfxpack
