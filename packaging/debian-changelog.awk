# Turns CHANGELOG.md (Keep a Changelog) into the Debian package's changelog: one entry per
# released version, newest first, in the format dpkg-parsechangelog reads; the Unreleased
# section is left out. Fails when the newest released version is not the one being built.
#
# awk -v package=NAME -v version=X.Y.Z -v maintainer="NAME <ADDRESS>" -f debian-changelog.awk CHANGELOG.md
function flush_item() {
    if (item == "") return
    if (!headed) { print "  * " category ":"; headed = 1 }
    wrap("    - ", "      ", item)
    item = ""
}
# Prints text word-wrapped to 78 columns, the first line after first, the others after rest.
function wrap(first, rest, text,    n, words, i, line) {
    n = split(text, words, " ")
    line = first words[1]
    for (i = 2; i <= n; i++) {
        if (length(line) + 1 + length(words[i]) > 78) {
            print line
            line = rest words[i]
        } else {
            line = line " " words[i]
        }
    }
    print line
}
function close_entry(    cmd, when) {
    flush_item()
    if (!in_entry) return
    cmd = "LC_ALL=C date -u -R -d " entry_date
    if ((cmd | getline when) <= 0) { print "debian-changelog: bad date " entry_date > "/dev/stderr"; failed = 1; exit 1 }
    close(cmd)
    print ""
    print " -- " maintainer "  " when
    in_entry = 0
}
/^## \[/ {
    close_entry()
    ver = $2
    gsub(/[][]/, "", ver)
    if (ver == "Unreleased") { skipping = 1; next }
    skipping = 0
    if (!seen_release) {
        seen_release = 1
        if (ver != version) {
            print "debian-changelog: CHANGELOG.md's newest version is " ver ", the build's " version > "/dev/stderr"
            failed = 1
            exit 1
        }
    }
    entry_date = $4
    if (entries++) print ""
    print package " (" ver ") unstable; urgency=medium"
    print ""
    in_entry = 1
    category = ""
    next
}
skipping || !in_entry { next }
/^### / { flush_item(); category = substr($0, 5); headed = 0; next }
/^- / { flush_item(); item = substr($0, 3); next }
/^  +[^ ]/ && item != "" { sub(/^ +/, ""); item = item " " $0; next }
/^$/ { flush_item(); next }
END {
    if (failed) exit 1
    close_entry()
    if (!seen_release) { print "debian-changelog: no released version in CHANGELOG.md" > "/dev/stderr"; exit 1 }
}
