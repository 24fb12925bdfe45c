# bash completion for lumo-cli
_lumo_cli() {
  local cur prev command word i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local global="--game-dir --manifest-url --config-dir --environment --allow-unsigned --help --version"
  local commands="update verify clean uninstall packs options server multi-client wine repair-access activate login accounts hwid config news status predownload self-update migrate play logs diagnostics"

  case $prev in
    --game-dir|--config-dir|--from)
      COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --exe|--out)
      COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --environment)
      COMPREPLY=($(compgen -W "production staging dev" -- "$cur")); return ;;
    --manifest-url|--account|--screen)
      COMPREPLY=(); return ;;
  esac

  command=""
  local sub=""
  local chosen=()  # the global flags typed, for asking lumo-cli itself
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --game-dir|--manifest-url|--config-dir|--environment) chosen+=("$word" "${COMP_WORDS[i+1]}"); ((i++)) ;;
      -*) ;;
      *) if [[ -z $command ]]; then command=$word; elif [[ -z $sub ]]; then sub=$word; fi ;;
    esac
  done

  local words
  case $command in
    "") words="$global $commands" ;;
    update) words="--json --ignore-free-space --limit-rate --dry-run --help" ;;
    verify) words="--json --ignore-free-space --limit-rate --help" ;;
    clean) words="--dry-run --yes --json --help" ;;
    uninstall) words="--yes --dry-run --json --help" ;;
    packs)
      if [[ -z $sub ]]; then words="enable disable --json --help"
      else
        words="--json --help"
        # The ids of the local manifest copy: no request is made.
        if [[ $cur != -* ]]; then
          COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" "${chosen[@]}" packs --offered 2>/dev/null)" -- "$cur"))
          return 0
        fi
      fi ;;
    options)
      if [[ -z $sub ]]; then words="set fit --json --help"
      elif [[ $sub == set ]]; then
        words="resolution= fullscreen= vsync= reshade= multi-client= quality= ui-scale= fps-counter= server= defaults --json"
      else words="--screen --help"; fi ;;
    server) words="production staging dev --json --help" ;;
    multi-client) words="on off --json --help" ;;
    wine)
      case $sub in
        "") words="runners use info winecfg kill reset gamemode mangohud gamescope wrapper --help" ;;
        gamemode|mangohud) words="on off --json --help" ;;
        gamescope) words="on off 1920x1080 --json --help" ;;
        wrapper) words="--none -- --json --help" ;;
        *) words="--json --help" ;;
      esac ;;
    repair-access) words="--elevate --json --help"; COMPREPLY=($(compgen -d -- "$cur")) ;;
    login) words="--account --password-stdin --json --help" ;;
    accounts)
      if [[ -z $sub ]]; then words="list add remove --json --help"
      elif [[ $sub == add ]]; then words="--remember --password-stdin --json --help"
      else words="--json --help"; fi ;;
    play) words="--account --password-stdin --no-update --json --help" ;;
    migrate) words="--from --dry-run --install --elevate --json --help" ;;
    self-update) words="--check --exe --json --help" ;;
    predownload) words="on off now --json --help" ;;
    hwid|config|news|status) words="--json --help" ;;
    logs) words="--follow --help" ;;
    diagnostics) words="--out --json --help" ;;
    *) words="--help" ;;
  esac
  [[ $command != "" ]] && words="$words --game-dir --manifest-url --config-dir --environment"
  COMPREPLY+=($(compgen -W "$words" -- "$cur"))
  [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
  return 0
}
complete -F _lumo_cli lumo-cli
