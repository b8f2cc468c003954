# The completions of dirozevi and q57, each line as bash hands it to the function.
# Usage: bash completion_test.bash BASH_COMPLETION COMPLETIONS_DIR WORK_DIR
set -u
bash_completion=$1 completions=$2 work=$3
if [[ ! -r $bash_completion ]]; then
    echo "[  SKIPPED ] bash-completion is not installed (Debian package bash-completion)"
    exit 0
fi
source "$bash_completion"
source "$completions/dirozevi"
source "$completions/q57"

[[ -n $work ]] || exit 2
rm -rf -- "$work" && mkdir -p -- "$work/sub" "$work/other" && cd -- "$work" || exit 2
touch PROG1.QDX job.par sub/inner.par ./-odd

# compopt works only inside a real completion; here it notes what was asked for.
options=''
compopt() { options+=" $*"; }

# Splits a command line into words as bash does for a completion: at blanks, and with a
# run of "=" or ":" as a word of its own; the last word is the one completed.
complete_line()
{
    local line=$1 word='' c i
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == [[:blank:]] ]]; then
            [[ $word ]] && COMP_WORDS+=("$word")
            word=''
        elif [[ $c == [=:] ]]; then
            if [[ $word && $word != *[=:] ]]; then
                COMP_WORDS+=("$word")
                word=''
            fi
            word+=$c
        else
            [[ $word == *[=:] ]] && COMP_WORDS+=("$word") && word=''
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    options=''
    "_${COMP_WORDS[0]}"
}

failures=0
# expect LINE REPLIES [nospace]: REPLIES in any order, blank-separated.
expect()
{
    local line=$1 want got
    complete_line "$line"
    want=$(tr ' ' '\n' <<<"$2" | sed '/^$/d' | LC_ALL=C sort)
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort)
    if [[ $got != "$want" ]]; then
        echo "FAILED: '$line' gives [${got//$'\n'/ }], expected [${want//$'\n'/ }]"
        ((failures++))
    fi
    if [[ ${3-} == nospace && $options != *nospace* ]] || [[ ${3-} != nospace && $options == *nospace* ]]; then
        echo "FAILED: '$line' has options [$options], expected ${3:-no nospace}"
        ((failures++))
    fi
}

# dirozevi: the prefixes in the case typed, and after each the names it takes.
expect 'dirozevi ' '= PARAMIN- SOURCEPATH- VERSION- PROG1.QDX job.par sub other -odd'
expect 'dirozevi par' 'paramin-' nospace
expect 'dirozevi So' 'Sourcepath-' nospace
expect 'dirozevi P' 'PARAMIN- PROG1.QDX'
expect 'dirozevi PR' 'PROG1.QDX'
expect 'dirozevi PARAMIN-j' 'PARAMIN-job.par'
expect 'dirozevi paramin-s' 'paramin-sub/' nospace
expect 'dirozevi paramin-sub/' 'paramin-sub/inner.par'
expect 'dirozevi SOURCEPATH-' 'SOURCEPATH-sub/ SOURCEPATH-other/'
expect 'dirozevi sourcepath-o' 'sourcepath-other/' nospace
expect 'dirozevi =' 'PROG1.QDX job.par sub other -odd'
expect 'dirozevi =j' 'job.par'
expect 'dirozevi =out =s' 'sub'
expect 'dirozevi VERSION-1' ''
expect 'dirozevi --' '--help --version'
expect 'dirozevi =out --' ''

# q57: the command, its own options (each once), FILE, and DIR for extract.
expect 'q57 ' 'list verify extract --help -h --version'
expect 'q57 e' 'extract'
expect 'q57 list -' '--json --help'
expect 'q57 list --json -' '--help'
expect 'q57 extract -' '--force --strip-pad --help'
expect 'q57 extract --force -' '--strip-pad --help'
expect 'q57 verify -' '--help'
expect 'q57 verify j' 'job.par'
expect 'q57 extract x.Q57 ' 'sub other'
expect 'q57 extract --force x.Q57 o' 'other'
expect 'q57 list x.Q57 ' ''
expect 'q57 extract -- -' '-odd'
expect 'q57 bogus ' ''

if ((failures)); then
    echo "$failures completion(s) wrong"
    exit 1
fi
echo "every completion as expected"
