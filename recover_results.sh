#!/usr/bin/env bash
# Puts the working folder back to one whole set of a program's seven result files after runs of
# it were killed outright (kill -9, the out-of-memory killer) and left their temporaries
# (NAME.PID.tmp) or backups (NAME.PID.bak) behind. Run in the folder:
#
#     bash recover_results.sh PROGRAM
#
# It says on standard output what it does; it touches no other program's files.
set -Eeuo pipefail
shopt -s nullglob

fail() {
    echo "recover_results.sh: $*" >&2
    exit 1
}
# A step that failed has said why; the steps before it are listed on standard output.
trap 'echo "recover_results.sh: stopped after a step failed" >&2; exit 1' ERR

case ${1-} in
    Zorvek | Malidor | Tressin | Quavel | Bendrik | Ostrane | Hulvane) program=$1 ;;
    *) fail "usage: bash recover_results.sh PROGRAM, one of Zorvek Malidor Tressin Quavel Bendrik Ostrane Hulvane" ;;
esac

# In the order a run creates and replaces them; a run creates the last name's temporary last.
suffixes=(_matrix.xls _network_0.01.sif _network_0.001.sif _network_0.0001.sif
    _network_0.01.net _network_0.001.net _network_0.0001.net)
last=$((${#suffixes[@]} - 1))

# A folder that cannot be read cannot be searched for leftovers either.
{ exec 9<.; } 2>/dev/null || fail "the working folder cannot be read, so its leftovers cannot be found; nothing is changed"
# Runs replace their files under this lock: holding it, the script never sees a replacement half
# done by a run that is still going. Where the file system gives no lock, the runs go on without
# it, and so does the script.
lock_status=0
flock -n -E 75 9 || lock_status=$?
if ((lock_status == 75)); then
    echo "recover_results.sh: waiting for the working folder's lock, which another process holds" >&2
    flock 9
fi

# leftover["PID F tmp"] and leftover["PID F bak"]: the file that run PID left for name F.
declare -A leftover=() runs=()
for f in "${!suffixes[@]}"; do
    name=$program${suffixes[f]}
    for file in "$name".*.tmp "$name".*.bak; do
        id=${file#"$name".}
        [[ ${id%.*} =~ ^([0-9]+)(-[0-9]+)?$ ]] || continue
        key="${BASH_REMATCH[1]} $f ${file##*.}"
        # A run takes a -N name only when the plain one is taken: by an earlier process of the
        # same id, whose files cannot be told from its own.
        [[ -z ${leftover[$key]-} ]] ||
            fail "$file and ${leftover[$key]}: two runs of process id ${BASH_REMATCH[1]} left files for $name; nothing is changed: sort them by hand"
        leftover[$key]=$file
        runs[${BASH_REMATCH[1]}]=1
    done
done

exists() { [[ -e $1 || -L $1 ]]; }

remove() {
    rm -- "$1"
    echo "removed $1${2:+, $2}"
}

put_back() {
    mv -T -- "$1" "$2"
    echo "put back $2 from $1"
}

remove_leftovers() {
    local f kind
    for kind in tmp bak; do
        for f in "${!suffixes[@]}"; do
            if [[ -n ${leftover["$1 $f $kind"]-} ]]; then remove "${leftover["$1 $f $kind"]}"; fi
        done
    done
}

# The folder then holds the set from before the run's replacement.
undo_cut_run() {
    local f name temporary backup
    echo "run $1 was killed while it replaced the files: the set from before it is put back"
    for f in "${!suffixes[@]}"; do
        name=$program${suffixes[f]}
        temporary=${leftover["$1 $f tmp"]-}
        backup=${leftover["$1 $f bak"]-}
        if [[ -n $temporary ]]; then
            # Not replaced: the earlier file is still at its name, or was moved to the backup.
            if [[ -n $backup ]] && exists "$name"; then
                remove "$backup" "a backup of $name, which is still in place"
            elif [[ -n $backup ]]; then
                put_back "$backup" "$name"
            fi
            remove "$temporary"
        elif [[ -n $backup ]] && [[ $backup -ef $name ]]; then
            remove "$backup" "the same file as $name"
        elif [[ -n $backup ]]; then
            put_back "$backup" "$name"
        elif exists "$name"; then
            remove "$name" "which the earlier set lacked"
        fi
    done
}

ordered=()   # "TIME PID" of the runs that replaced files that were there
first=()     # a cut run that replaced only names the earlier set lacked
unordered=() # runs that replaced nothing
declare -A kind=()
for pid in "${!runs[@]}"; do
    if [[ -d /proc/$pid ]]; then
        echo "left alone the files of run $pid, which is still going"
        continue
    fi
    temporaries=0 dated=()
    for f in "${!suffixes[@]}"; do
        if [[ -n ${leftover["$pid $f tmp"]-} ]]; then
            temporaries=$((temporaries + 1))
        elif [[ -n ${leftover["$pid $f bak"]-} ]]; then
            dated+=("${leftover["$pid $f bak"]}")
        fi
    done
    if [[ -n ${leftover["$pid $last tmp"]-} ]]; then
        kind[$pid]=cut
    elif ((temporaries > 0)); then
        kind[$pid]=creating
    else
        kind[$pid]=whole
    fi
    if ((${#dated[@]} > 0)); then
        # The backup of a file that the run replaced is its run's alone: its inode changed last at
        # that run's rename. (One of a file still at its name may be linked again by a later run.)
        # The earliest of them dates the run's replacement.
        earliest=$(stat -c %.9Z -- "${dated[@]}" | tr -d . | sort -n | head -n 1)
        ordered+=("$earliest $pid")
    elif [[ ${kind[$pid]} == cut ]] && ((temporaries < ${#suffixes[@]})); then
        # Any later run would have backed up the files it put in place.
        first+=("$pid")
    else
        unordered+=("$pid")
    fi
done

if ((${#kind[@]} == 0)); then
    echo "nothing to recover"
    exit 0
fi

# The last replacement first; once a whole set is reached, it is the one the folder keeps.
newest_first=()
if ((${#ordered[@]} > 0)); then
    mapfile -t newest_first < <(printf '%s\n' "${ordered[@]}" | sort -k1,1nr -k2,2nr | cut -d ' ' -f 2)
fi
kept=
for pid in "${newest_first[@]}" "${first[@]}" "${unordered[@]}"; do
    if [[ -n $kept ]]; then
        echo "run $pid replaced the files before run $kept, whose whole set is kept: its leftovers are removed"
        remove_leftovers "$pid"
    elif [[ ${kind[$pid]} == cut ]]; then
        undo_cut_run "$pid"
    elif [[ ${kind[$pid]} == whole ]]; then
        echo "run $pid had put its whole set in place: its backups are removed"
        remove_leftovers "$pid"
        kept=$pid
    else
        echo "run $pid was killed before it replaced any file: its leftovers are removed"
        remove_leftovers "$pid"
    fi
done
