#!/usr/bin/env bash
# The Debian package of a build, end to end: cpack makes it into a temporary folder; dpkg-deb shows its fields and
# files; the desktop entry and the metainfo go through their validators (when installed); the package is extracted
# into a temporary root, and the extracted vantrel-cli runs one demo shop against the extracted demo marketplace.
#   package_test.sh BUILD_DIR VERSION
# Exit 0: all good; 1: a check failed (every failed check is listed); 77: a tool the test needs is missing.
set -euo pipefail
build=$1
version=$2
app_id=org.vantrel.Vantrel
icon_sizes=(16 22 24 32 48 64 128 256)
programs=(vantrel vantrel-cli vantrel-demo-market)

for tool in cpack dpkg-deb dpkg-shlibdeps dpkg; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (scripts/setup installs dpkg-dev)"
        exit 77
    fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-package.XXXXXX")
market_pid=""
cleanup() {
    if [ -n "$market_pid" ]; then
        kill "$market_pid" 2>/dev/null || true
        wait "$market_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
skip() {
    echo "skipped: $*"
}

# --- The package --------------------------------------------------------------------------------------------------
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    echo "FAILED: cpack could not make the package"
    exit 1
fi
deb="$tmp/out/vantrel_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
    cat "$tmp/cpack.log"
    echo "FAILED: no $(basename "$deb") in cpack's output: $(ls "$tmp/out")"
    exit 1
fi

# --- Its fields ---------------------------------------------------------------------------------------------------
field() {
    dpkg-deb --field "$deb" "$1"
}
[ "$(field Package)" = vantrel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
for name in Maintainer Description Section; do
    [ -n "$(field "$name")" ] || fail "no $name field"
done
# The description: a summary, then an extended text in lines of at most 80 characters (a ';' is the mark of a list
# of CMake strings joined into it).
description=$(field Description)
[ "$(wc -l <<<"$description")" -ge 2 ] || fail "the description has no extended text"
long_lines=$(awk 'length($0) > 80' <<<"$description")
[ -z "$long_lines" ] || fail "description lines over 80 characters: $long_lines"
grep -qF ';' <<<"$description" && fail "the description holds a ';': $description"
# dpkg-shlibdeps names the package of every shared library a program links, with a minimum version; one library
# of each program stands for the rest.
depends=$(field Depends)
echo "Depends: $depends"
depends_names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for package in libc6 libstdc++6 libcurl4 libqt6widgets6 libqt6webenginecore6 libcpp-httplib0.11; do
    grep -qxF "$package" <<<"$depends_names" || fail "Depends lacks $package"
done
grep -q -- '-dev$' <<<"$depends_names" && fail "Depends names a development package"

# --- Its files ----------------------------------------------------------------------------------------------------
dpkg-deb --contents "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$tmp/contents"
expected=()
for program in "${programs[@]}"; do
    expected+=("/usr/bin/$program")
done
expected+=(/usr/share/applications/$app_id.desktop /usr/share/metainfo/$app_id.metainfo.xml
    /usr/share/doc/vantrel/copyright /usr/share/doc/vantrel/changelog.gz)
for program in "${programs[@]}"; do
    expected+=("/usr/share/man/man1/$program.1.gz")
done
for size in "${icon_sizes[@]}"; do
    expected+=("/usr/share/icons/hicolor/${size}x$size/apps/vantrel.png")
done
for path in "${expected[@]}"; do
    grep -qxF "$path" "$tmp/contents" || fail "the package lacks $path"
done

root="$tmp/root"
dpkg-deb --extract "$deb" "$root"

for program in "${programs[@]}"; do
    binary="$root/usr/bin/$program"
    [ -x "$binary" ] || continue
    missing=$(ldd "$binary" | grep 'not found' || true)
    [ -z "$missing" ] || fail "$program: shared libraries not found: $missing"
    if command -v file >/dev/null; then
        file -b "$binary" | grep -q ', stripped' || fail "$program is not stripped: $(file -b "$binary")"
    fi
done
if command -v file >/dev/null; then
    for size in "${icon_sizes[@]}"; do
        icon="$root/usr/share/icons/hicolor/${size}x$size/apps/vantrel.png"
        [ -f "$icon" ] || continue
        file -b "$icon" | grep -q "^PNG image data, $size x $size," ||
            fail "the ${size}x$size icon is $(file -b "$icon")"
    done
else
    skip "binaries stripped and icon sizes (file is not installed)"
fi

# --- The desktop entry and the metainfo -----------------------------------------------------------------------------
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
if [ -f "$desktop" ]; then
    # The entry starts a program of the package and shows an icon of the package, in English and in Chinese.
    exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [ -x "$root/usr/bin/$exec_program" ] || fail "the desktop entry starts '$exec_program', not in the package"
    icon_name=$(sed -n 's/^Icon=//p' "$desktop")
    [ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon_name.png" ] ||
        fail "the desktop entry shows icon '$icon_name', not in the package"
    for key in 'Name' 'Name\[zh_CN\]' 'Comment' 'Comment\[zh_CN\]' 'Categories'; do
        grep -q "^$key=." "$desktop" || fail "the desktop entry has no $key"
    done
    if command -v desktop-file-validate >/dev/null; then
        # Hints count too: they name what a menu would show wrong.
        report=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$report" ] ||
            fail "desktop-file-validate: $report"
    else
        skip "desktop-file-validate (desktop-file-utils is not installed)"
    fi
fi
if [ -f "$metainfo" ]; then
    grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo's id is not $app_id"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
        fail "the metainfo does not launch $app_id.desktop"
    grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
    if command -v appstreamcli >/dev/null; then
        report=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli validate: $report"
    else
        skip "appstreamcli validate (appstream is not installed)"
    fi
fi

# --- Lintian --------------------------------------------------------------------------------------------------------
# Debian's package checker; an error (E:) fails, warnings are shown.
if command -v lintian >/dev/null; then
    lintian_report=$(lintian "$deb" 2>&1 || true)
    [ -z "$lintian_report" ] || echo "$lintian_report"
    errors=$(grep '^E: ' <<<"$lintian_report" || true)
    [ -z "$errors" ] || fail "lintian reports errors:"$'\n'"$errors"
else
    skip "lintian (not installed: apt-get install lintian)"
fi

# --- The descriptions name every export ---------------------------------------------------------------------------
for export_name in CSV Excel HTML; do
    grep -q "$export_name" <<<"$description" || fail "the package description does not name the $export_name export"
    if [ -f "$desktop" ]; then
        grep -q "^Comment=.*$export_name" "$desktop" || fail "the desktop entry's comment does not name $export_name"
    fi
done

# --- The manual pages ---------------------------------------------------------------------------------------------
for program in "${programs[@]}"; do
    page="$root/usr/share/man/man1/$program.1.gz"
    [ -f "$page" ] || continue
    gzip -t "$page" || fail "$program.1.gz is not a whole gzip file"
    upper=$(tr 'a-z' 'A-Z' <<<"$program")
    zcat "$page" | grep -q "^\.TH $upper 1 .*\"Vantrel $version\"" ||
        fail "the manual page of $program has no title line naming version $version"
    if command -v man >/dev/null; then
        report=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) && [ -z "$report" ] ||
            fail "man --warnings $program.1: $report"
    fi
done
cli="$root/usr/bin/vantrel-cli"
man_page="$root/usr/share/man/man1/vantrel-cli.1.gz"
if [ -f "$man_page" ] && [ -x "$cli" ]; then
    gzip -t "$man_page" || fail "vantrel-cli.1.gz is not a whole gzip file"
    zcat "$man_page" >"$tmp/vantrel-cli.1"
    grep -q "^\.TH VANTREL-CLI 1 .*\"Vantrel $version\"" "$tmp/vantrel-cli.1" ||
        fail "the manual page's title line does not name version $version"
    # Every option that --help lists has an entry of its own under OPTIONS: the tag line after a .TP, read
    # without roff's backslashes.
    awk '/^\.SH / { options = ($2 == "OPTIONS") } options && /^\.TP/ { getline; print }' "$tmp/vantrel-cli.1" |
        tr -d '\\' >"$tmp/man-entries"
    options=$("$cli" --help | grep -oE '^ +(-[a-z],)?--[a-z-]+' | sed 's/.*--//')
    [ -n "$options" ] || fail "no option found in vantrel-cli --help"
    for option in $options; do
        grep -qE -- "(^| )--$option( |\"|$)" "$tmp/man-entries" || fail "the manual page has no entry for --$option"
    done
    # Every command that --help shows ("  vantrel-cli COMMAND ...") has a line of its own in the SYNOPSIS.
    awk '/^\.SH / { synopsis = ($2 == "SYNOPSIS") } synopsis' "$tmp/vantrel-cli.1" | tr -d '\\' >"$tmp/synopsis"
    commands=$("$cli" --help | sed -n 's/^ *vantrel-cli \([a-z][a-z-]*\) .*/\1/p' | sort -u)
    [ -n "$commands" ] || fail "no command found in vantrel-cli --help"
    for command in $commands; do
        grep -qxF ".B $command" "$tmp/synopsis" || fail "the manual page's SYNOPSIS lacks the $command command"
    done
    if command -v man >/dev/null; then
        report=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" 2>&1 >/dev/null) && [ -z "$report" ] ||
            fail "man --warnings: $report"
    else
        skip "rendering the manual page (man is not installed)"
    fi
fi

# --- The extracted programs ---------------------------------------------------------------------------------------
if [ -x "$cli" ]; then
    printed=$("$cli" --version 2>&1) || fail "vantrel-cli --version exited $?"
    [ "$printed" = "vantrel-cli $version" ] || fail "vantrel-cli --version printed '$printed'"
fi
market="$root/usr/bin/vantrel-demo-market"
if [ -x "$cli" ] && [ -x "$market" ]; then
    shop=asyn-shop.taobao.com
    : >"$tmp/market.out"
    "$market" --port 0 --items 3 >"$tmp/market.out" 2>"$tmp/market.err" &
    market_pid=$!
    port=""
    for _ in $(seq 1 100); do
        port=$(sed -n 's/^port \([0-9][0-9]*\)$/\1/p' "$tmp/market.out")
        [ -n "$port" ] && break
        kill -0 "$market_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$port" ]; then
        fail "the extracted demo marketplace did not start: $(cat "$tmp/market.err")"
    else
        status=0
        "$cli" --quiet --market "http://127.0.0.1:$port" --data-dir "$tmp/data" "http://$shop" \
            >"$tmp/table.tsv" 2>"$tmp/cli.err" || status=$?
        [ "$status" -eq 0 ] || fail "vantrel-cli exited $status: $(cat "$tmp/cli.err")"
        # The demo marketplace knows what each row must hold ("?" where it cannot say, as for the row number).
        "$market" --items 3 --expected "$shop" >"$tmp/expected.tsv"
        tail -n +2 "$tmp/table.tsv" >"$tmp/rows.tsv"
        if [ "$(wc -l <"$tmp/expected.tsv")" -ne 3 ] || [ "$(wc -l <"$tmp/rows.tsv")" -ne 3 ]; then
            fail "3 rows expected; the run printed:"$'\n'"$(cat "$tmp/table.tsv")"
        elif ! paste -d '\n' "$tmp/expected.tsv" "$tmp/rows.tsv" | awk -F'\t' '
                NR % 2 { n = split($0, want); next }
                { if (NF != n) { bad = 1; next }
                  for (i = 1; i <= n; i++) if (want[i] != "?" && want[i] != $i) bad = 1 }
                END { exit bad }'; then
            fail "the rows differ from the demo shop's:"$'\n'"$(cat "$tmp/table.tsv")"$'\n'"expected:"$'\n'"$(
                cat "$tmp/expected.tsv")"
        fi
    fi
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "package $(basename "$deb") ($(du -h "$deb" | cut -f1)): all checks passed"
