# Sourced by deps/build.sh: the flavour's settings, read from deps/flavours.

# The settings a flavour may have; a row of any other is an error, so that a
# misspelt one is not silently left out.
_flavour_settings=(cc ar ranlib nm configure configure.libogg configure.opus configure.opusfile
                   cflags cflags.libogg cflags.opus cflags.opusfile cflags-after.opusfile cppflags ldflags
                   musl pgo train-cflags own-ldflags)
declare -A _flavour_rows=() _flavour_sets=()

# flavour_read FILE: loads the table.
flavour_read() {
    local file=$1 who setting value n=0
    while read -r who setting value; do
        n=$((n + 1))
        case $who in ''|'#'*) continue ;; esac
        if [ "$who" = set ]; then
            _flavour_sets[$setting]=$value
            continue
        fi
        [[ " ${_flavour_settings[*]} " = *" $setting "* ]] ||
            { echo "deps: ${file#"$ROOT"/}:$n: no setting $setting" >&2; return 1; }
        [ -z "${_flavour_rows[$who|$setting]+set}" ] ||
            { echo "deps: ${file#"$ROOT"/}:$n: $who's $setting given twice" >&2; return 1; }
        _flavour_rows[$who|$setting]=$value
    done <"$file"
    # Every value filled in once here, so that a set no row gives stops the
    # recipe before any flavour is read.
    local key
    for key in "${!_flavour_rows[@]}"; do
        flavour_value "${key%%|*}" "${key#*|}" >/dev/null || return 1
    done
}

# flavour_names: every flavour of the table, in no order.
flavour_names() {
    local key
    for key in "${!_flavour_rows[@]}"; do
        [ "${key%%|*}" = '*' ] || echo "${key%%|*}"
    done | sort -u
}

# flavour_value FLAVOUR SETTING: its value, {NAME} and {root} filled in.
flavour_value() {
    local value name re='\{([a-z0-9_-]+)\}'
    if [ -n "${_flavour_rows[$1|$2]+set}" ]; then value=${_flavour_rows[$1|$2]}
    else value=${_flavour_rows[*|$2]:-}; fi
    while [[ $value =~ $re ]]; do
        name=${BASH_REMATCH[1]}
        if [ "$name" = root ]; then value=${value//\{root\}/$ROOT}; continue; fi
        [ -n "${_flavour_sets[$name]+set}" ] ||
            { echo "deps: deps/flavours: $1's $2 names {$name}, which no set row gives" >&2; return 1; }
        value=${value//\{$name\}/${_flavour_sets[$name]}}
    done
    printf '%s\n' "$value"
}

# flavour_load FLAVOUR: the settings of FLAVOUR as the recipe's variables.
# A package's flags are its own row's, else the flavour's for all three.
flavour_load() {
    local f=$1 p
    CC=$(flavour_value "$f" cc) AR=$(flavour_value "$f" ar)
    RANLIB=$(flavour_value "$f" ranlib) NM=$(flavour_value "$f" nm)
    read -r -a host_args <<<"$(flavour_value "$f" configure)"
    declare -gA cflags_of=() configure_of=()
    for p in libogg opus opusfile; do
        cflags_of[$p]=$(flavour_value "$f" "cflags.$p")
        [ -n "${cflags_of[$p]}" ] || cflags_of[$p]=$(flavour_value "$f" cflags)
        configure_of[$p]=$(flavour_value "$f" "configure.$p")
    done
    opusfile_extra=$(flavour_value "$f" cflags-after.opusfile)
    cppflags=$(flavour_value "$f" cppflags)
    ldflags=$(flavour_value "$f" ldflags)
    math_cflags=$(flavour_value "$f" musl)
    with_math=0
    [ -z "$math_cflags" ] || with_math=1
    pgo_loader=$(flavour_value "$f" pgo)
    with_pgo=0
    [ -z "$pgo_loader" ] || [ "${KMP_DEPS_PGO:-1}" != 1 ] || with_pgo=1
    train_cflags=$(flavour_value "$f" train-cflags)
    own_ldflags=$(flavour_value "$f" own-ldflags)
}
