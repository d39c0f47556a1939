#!/usr/bin/env bash
# Checks that dolm's folders stand one on another, each using only the folders below it, and
# lorvin's layers likewise (below).
# Floors, bottom first (folders on one floor do not use each other):
#   0 base       records, the client/server/service/factory interfaces, protocol constants
#   1 platform   the system layer; its headers declare what it does, its sources stand on the system
#   2 render     interpreter, document printers
#   3 local      the local back end          3 remote   messages, remote client/server, bitmap cache
#   4 service    the print server
#   5 front      entry point, command line, the wiring
# Also checks that only platform/ includes a system library's header (anything but the C++
# standard library, Boost and SSE intrinsics). The build holds the same order in the linker: each
# floor is a library linked whole with only the floors below it (dolm/CMakeLists.txt).
# Usage: scripts/check_floors.sh [source root]; exit status 1 when an include breaks the order.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

declare -A floor=([base]=0 [platform]=1 [render]=2 [local]=3 [remote]=3 [service]=4 [front]=5)
status=0

for dir in dolm/*/; do
    name=$(basename "$dir")
    if [[ -z "${floor[$name]+set}" ]]; then
        echo "dolm/$name: a folder with no floor (add it to scripts/check_floors.sh and CONTRIBUTING.md)"
        status=1
    fi
done

while IFS=: read -r file line text; do
    from=${file#dolm/}
    from=${from%%/*}
    [[ -n "${floor[$from]+set}" ]] || continue
    if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"dolm/([a-z_]+)/ ]]; then
        to="${BASH_REMATCH[1]}"
        if [[ -z "${floor[$to]+set}" ]]; then
            echo "$file:$line: includes dolm/$to, a folder with no floor"
            status=1
        elif [[ "$to" != "$from" && ${floor[$to]} -ge ${floor[$from]} ]]; then
            echo "$file:$line: $from (floor ${floor[$from]}) includes $to (floor ${floor[$to]})"
            status=1
        fi
    elif [[ "$from" != platform &&
            "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
        header="${BASH_REMATCH[1]}"
        if [[ "$header" == */* || "$header" == *.h ]] &&
           [[ "$header" != boost/* && "$header" != emmintrin.h ]]; then
            echo "$file:$line: includes <$header>; only dolm/platform stands on the system"
            status=1
        fi
    fi
done < <(grep -rn --include='*.cpp' --include='*.h' --include='*.in' '^[[:space:]]*#[[:space:]]*include' dolm/*/)

# lorvin's layers, bottom first (lorvin/main.cpp stands on them all):
#   0 model  options, INI, arguments, line splitter, document, view arithmetic, canvas interface,
#            settings record: the standard library only (and dolm/base headers, SSE
#            intrinsics), no Qt
#   1 net    the document source client: model and the system's sockets
#   2 ui     the widgets, the connection worker, the single instance: model, net and Qt
# lorvin uses nothing of dolm but dolm/base (code pages, mul_div).
declare -A layer=([model]=0 [net]=1 [ui]=2)
for dir in lorvin/*/; do
    name=$(basename "$dir")
    if [[ -z "${layer[$name]+set}" ]]; then
        echo "lorvin/$name: a folder with no layer (add it to scripts/check_floors.sh and CONTRIBUTING.md)"
        status=1
    fi
done

while IFS=: read -r file line text; do
    from=${file#lorvin/}
    from=${from%%/*}
    [[ -n "${layer[$from]+set}" ]] || continue
    if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"lorvin/([a-z_]+)/ ]]; then
        to="${BASH_REMATCH[1]}"
        if [[ -z "${layer[$to]+set}" ]]; then
            echo "$file:$line: includes lorvin/$to, a folder with no layer"
            status=1
        elif [[ ${layer[$to]} -gt ${layer[$from]} ]]; then
            echo "$file:$line: $from (layer ${layer[$from]}) includes $to (layer ${layer[$to]})"
            status=1
        fi
    elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"(dolm/[a-z_]+)/ ]]; then
        if [[ "${BASH_REMATCH[1]}" != dolm/base ]]; then
            echo "$file:$line: includes ${BASH_REMATCH[1]}; lorvin uses only dolm/base"
            status=1
        fi
    elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
        header="${BASH_REMATCH[1]}"
        if [[ "$header" =~ ^Q && "$from" != ui ]]; then
            echo "$file:$line: includes <$header>; only lorvin/ui stands on Qt"
            status=1
        elif [[ "$from" == model && ( "$header" == */* || "$header" == *.h ) &&
                "$header" != emmintrin.h ]]; then
            echo "$file:$line: includes <$header>; lorvin/model uses the standard library only"
            status=1
        fi
    fi
done < <(grep -rn --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include' lorvin/*/)

if [[ $status -eq 0 ]]; then
    echo "floors: every include runs downward, in dolm and in lorvin"
fi
exit $status
