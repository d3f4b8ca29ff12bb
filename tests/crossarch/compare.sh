#!/usr/bin/env bash
# compare.sh REFERENCE OUTPUT: exits 0 when the two outputs of the runs
# program are the same bytes; otherwise names the run and the field of the
# first line that differs (and, for a vector, the first element), shows
# both values and exits 1.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 REFERENCE OUTPUT" >&2; exit 2; }
cmp -s "$1" "$2" && exit 0
awk -v ref="$1" -v out="$2" '
function clip(s) { return length(s) > 160 ? substr(s, 1, 160) " ..." : s }
BEGIN {
    run = "(none yet)"
    for (line = 1; ; line++) {
        a = (getline la < ref); b = (getline lb < out)
        if (a <= 0 && b <= 0) break
        if (a > 0 && la ~ /^run /) run = substr(la, 5)
        if (a > 0 && b > 0 && la == lb) continue
        if (a <= 0 || b <= 0) {
            printf "line %d, run %s: %s ends here\n", line, run, (a <= 0 ? ref : out)
            printf "  reference: %s\n  this build: %s\n", clip(a > 0 ? la : "(end)"), clip(b > 0 ? lb : "(end)")
            exit 1
        }
        na = split(la, wa, " "); nb = split(lb, wb, " ")
        field = wa[1]
        where = ""
        if (wa[1] == wb[1] && (field == "par" || field == "inv_hessian_lt")) {
            for (k = 2; k <= (na > nb ? na : nb); k++)
                if (wa[k] != wb[k]) break
            where = sprintf("[%d]", k - 2)
            printf "line %d, run %s, field %s%s: %s (reference) vs %s (this build)\n", line, run, field, where, (k <= na ? wa[k] : "(missing)"), (k <= nb ? wb[k] : "(missing)")
        } else {
            printf "line %d, run %s, field %s\n", line, run, field
        }
        printf "  reference: %s\n  this build: %s\n", clip(la), clip(lb)
        exit 1
    }
    # Same lines but different bytes (for instance a missing final newline).
    printf "outputs differ in their last bytes\n"
    exit 1
}'
