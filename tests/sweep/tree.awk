# Joins the records of `find -printf 'M TYPE MODE SIZE STAMP PATH\0'` and
# `sha1sum -z` ("H HASH  PATH\0") into one line per entry, sorted by path:
#   f READONLY SIZE HASH t=STAMP PATH [first line of a small file]
#   d READONLY PATH
# READONLY is "-" for a file without the owner's write bit, else "w",
# followed by "h" and "s" for the hidden and system attributes when the
# records hold them ("A LETTERS PATH\0", see lib.sh's tree).
# PATH is in lower case: Windows names ignore case, so a file put back under
# another spelling of its name (the manifest's) is the same file.
/^H / {
    hash[substr($0, 45)] = substr($0, 3, 40)
    next
}
/^A / {
    split($0, field, " ")
    flags[substr($0, length(field[2]) + 4)] = field[2]
    next
}
/^M / {
    split($0, field, " ")
    path = substr($0, length(field[1] field[2] field[3] field[4] field[5]) + 6)
    type[path] = field[2]
    mode[path] = substr(field[3], 3, 1)
    size[path] = field[4]
    stamp[path] = field[5]
}
END {
    n = 0
    for (p in type) names[++n] = p
    for (i = 2; i <= n; i++) {
        key = names[i]
        for (j = i - 1; j > 0 && tolower(names[j]) > tolower(key); j--) names[j + 1] = names[j]
        names[j + 1] = key
    }
    for (i = 1; i <= n; i++) {
        p = names[i]
        if (p in flags) mode[p] = mode[p] flags[p]
        if (type[p] == "f") {
            line = ""
            RS = "\n"
            if (size[p] <= 64 && (getline first < p) > 0) {
                sub(/\r$/, "", first)
                line = " [" first "]"
            }
            close(p)
            RS = "\0"
            printf "f %s %s %s t=%s %s%s\n", mode[p], size[p], hash[p], stamp[p], tolower(p), line
        } else if (type[p] == "d") {
            printf "d %s %s\n", mode[p], tolower(p)
        } else {
            printf "%s %s\n", type[p], tolower(p)
        }
    }
}
