#!/usr/bin/env bash
# Checks an installable build (made by scripts/package): installs it into a staging
# folder, validates the desktop entry, the AppStream file and the manual pages, runs the
# staged programs as a new user would, then checks the Debian package with lintian.
# Usage: tests/install/check_package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
fixtures=$(cd "$(dirname "$0")/../fixtures" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
  passes=$((passes + 1))
}

stage=$work/stage
DESTDIR=$stage cmake --install "$build" >/dev/null
prefix=$stage/usr
shipped=$prefix/share/tattlo
# The private modules: in the multiarch library folder of a Debian build.
modules=$(dirname "$(find "$prefix/lib" -name libtattlo_tls.so | head -n 1)")

# Desktop entry, AppStream file, manual pages: any warning fails.
for f in "$prefix"/share/applications/*.desktop; do
  out=$(desktop-file-validate "$f" 2>&1) && [ -z "$out" ] && pass "desktop-file-validate" ||
    fail "desktop-file-validate $f: $out"
done
for f in "$prefix"/share/metainfo/*.metainfo.xml; do
  out=$(appstreamcli validate --no-net --strict "$f" 2>&1) && pass "appstreamcli validate" ||
    fail "appstreamcli validate $f: $out"
done
for page in tattlo tattlo-cli; do
  f=$prefix/share/man/man1/$page.1.gz
  out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$f" 2>&1 >/dev/null) || out="man failed: $out"
  [ -z "$out" ] && pass "man --warnings $page.1" || fail "man --warnings $page.1: $out"
done

# The staged programs, run by a user whose home is new. Nothing may be written into the
# installed tree.
before=$(find "$stage" -printf '%p %s %T@\n' | sort)
home=$work/home
mkdir -p "$home/elsewhere"
user_env=(env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen)
folder=$home/.local/share/Tattlo
cli() { (cd "$home/elsewhere" && "${user_env[@]}" "$prefix/bin/tattlo-cli" "$@"); }

out=$(cli settings 2>&1) || fail "first tattlo-cli settings: $out"
filled=yes
for f in "$shipped"/*; do
  [ -f "$f" ] || continue # the licence's folder stays where it is installed
  cmp -s "$f" "$folder/$(basename "$f")" || filled=no
done
[ "$filled" = yes ] && pass "per-user folder created and filled" ||
  fail "per-user folder $folder lacks shipped files: $(ls "$folder" 2>&1)"
[ "$(stat -c %a "$folder")" = 700 ] && pass "per-user folder is private" ||
  fail "per-user folder mode $(stat -c %a "$folder")"

# The user's edits stay; a shipped file the user lacks comes back.
sed -i 's/^HostAddress=.*/HostAddress=smtp.changed.example/;
        s/^DefaultWhoisHost=.*/DefaultWhoisHost=127.0.0.254/;
        s/^PopMailHostList=.*/PopMailHostList=pop.isp.example,mx.isp.example/' "$folder/Tattlo.ini"
cp "$folder/Tattlo.ini" "$work/edited.ini"
rm "$folder/SpamReport.txt"
out=$(cli settings 2>&1) || fail "second tattlo-cli settings: $out"
grep -qx 'MailOptions.HostAddress=smtp.changed.example' <<<"$out" &&
  cmp -s "$folder/Tattlo.ini" "$work/edited.ini" && pass "a second run keeps a changed file" ||
  fail "the changed Tattlo.ini was not kept: $out"
cmp -s "$shipped/SpamReport.txt" "$folder/SpamReport.txt" && pass "a missing file comes back" ||
  fail "SpamReport.txt was not copied again"

# relay: the whois question goes to a closed loopback port, so the relay stands.
out=$(cli relay "$fixtures/relay/isp-chain.eml" 2>/dev/null) && [ "$out" = 91.215.85.77 ] &&
  pass "tattlo-cli relay" || fail "tattlo-cli relay printed '$out'"
[ -f "$home/elsewhere/Tattlo.db" ] && pass "tattlo-cli keeps the cache in the current directory" ||
  fail "no Tattlo.db in the current directory"
out=$(cli --in-program-folder relay "$fixtures/relay/isp-chain.eml" 2>/dev/null) &&
  [ "$out" = 91.215.85.77 ] && [ -f "$folder/Tattlo.db" ] &&
  pass "tattlo-cli --in-program-folder keeps the cache in the program folder" ||
  fail "tattlo-cli --in-program-folder relay: '$out', $(ls "$folder")"

# The desktop program as the menu starts it: the entry's command, from the home folder.
# Its current directory becomes the program folder (where the cache and the template list
# are); it is stopped once seen there.
exec_line=$(sed -n 's/^Exec=//p' "$prefix"/share/applications/*.desktop)
# Started from the menu, with no file: the launcher drops the file field code.
read -r -a command <<<"${exec_line// %f/}"
(cd "$home" && exec "${user_env[@]}" "$prefix/bin/${command[0]}" "${command[@]:1}") \
  >"$work/menu.log" 2>&1 &
menu_pid=$!
cwd=
for _ in $(seq 100); do
  cwd=$(readlink "/proc/$menu_pid/cwd" 2>/dev/null) || break
  [ "$cwd/" = "$folder/" ] && break
  sleep 0.1
done
kill "$menu_pid" 2>/dev/null || true
wait "$menu_pid" 2>/dev/null || true
[ "$cwd" = "$folder" ] && pass "menu start runs in the program folder" ||
  fail "menu start ran in '$cwd', not $folder: $(cat "$work/menu.log")"
out=$(cd "$home" && "${user_env[@]}" TATTLO_QUIT_AFTER_START=1 \
  "$prefix/bin/${command[0]}" "${command[@]:1}" 2>&1) || fail "menu start: $out"
[ -f "$home/.config/Tattlo/Tattlo.ini" ] && [ -f "$folder/SentTo.txt" ] &&
  pass "the desktop program writes its files into the user's folders" ||
  fail "after the desktop program: $(ls "$home/.config/Tattlo" "$folder" 2>&1)"

# OpenSSL is loaded with the TLS module when a connection starts TLS, never at start.
for program in tattlo tattlo-cli; do
  needed=$(readelf -d "$prefix/bin/$program" | grep NEEDED) || true
  if grep -q 'libssl\|libcrypto' <<<"$needed"; then
    fail "$program needs OpenSSL at start: $needed"
  else
    pass "$program does not load OpenSSL at start"
  fi
done
readelf -d "$modules/libtattlo_tls.so" | grep -q 'NEEDED.*libssl' &&
  pass "the TLS module links OpenSSL" || fail "the TLS module does not link libssl"
# Qt Charts is loaded with the chart module when the statistics window opens, never at start.
if readelf -d "$prefix/bin/tattlo" | grep -q 'NEEDED.*libQt6Charts'; then
  fail "tattlo needs Qt Charts at start"
else
  pass "tattlo does not load Qt Charts at start"
fi
readelf -d "$modules/libtattlo_chart.so" | grep -q 'NEEDED.*libQt6Charts' &&
  pass "the chart module links Qt Charts" || fail "the chart module does not link Qt Charts"

after=$(find "$stage" -printf '%p %s %T@\n' | sort)
[ "$before" = "$after" ] && pass "nothing written into the installed tree" ||
  fail "the installed tree changed: $(diff <(echo "$before") <(echo "$after"))"

# The Debian package.
deb=$(ls "$build"/tattlo_*.deb)
contents=$(dpkg-deb --contents "$deb")
module_dir=usr/${modules#"$prefix"/}
for path in usr/bin/tattlo usr/bin/tattlo-cli usr/share/tattlo/Tattlo.ini \
  "$module_dir/libtattlo_browser.so" "$module_dir/libtattlo_tls.so" \
  "$module_dir/libtattlo_chart.so" \
  usr/share/tattlo/licence/COPYING \
  usr/share/tattlo/WhoisList.txt usr/share/applications/org.tattlo.Tattlo.desktop \
  usr/share/metainfo/org.tattlo.Tattlo.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/org.tattlo.Tattlo.svg \
  usr/share/man/man1/tattlo.1.gz usr/share/man/man1/tattlo-cli.1.gz \
  usr/share/doc/tattlo/copyright usr/share/doc/tattlo/changelog.gz; do
  grep -q " \./$path\$" <<<"$contents" || fail "the package lacks $path"
done
for f in "$shipped"/*; do
  [ -f "$f" ] || continue # the licence's folder, checked above
  grep -q " \./usr/share/tattlo/$(basename "$f")\$" <<<"$contents" ||
    fail "the package lacks usr/share/tattlo/$(basename "$f")"
done
pass "dpkg-deb --contents"
[ "$(dpkg-deb -f "$deb" Section)" = mail ] || fail "section $(dpkg-deb -f "$deb" Section)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6 libqt6webenginewidgets6 libqt6charts6 libssl3 qt6-qpa-plugins \
  libpsl5 publicsuffix; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
pass "control fields: Depends: $depends"

# The package runs nothing when installed or removed: the modules are loaded by their path,
# never through the linker's cache (so no ldconfig, which CPack adds for libraries directly
# under /usr/lib), and trace route and ping need no capability.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' |
  grep -vxE '|control|md5sums' || true)
[ -z "$control" ] && pass "no maintainer scripts" ||
  fail "the package has maintainer scripts or triggers: $control"
[[ "$module_dir" == usr/lib/*/tattlo ]] && pass "the modules lie in $module_dir" ||
  fail "the modules lie in $module_dir, not in a folder of the multiarch library folder"
# The package's files carry no capability, and its tattlo-cli pings as an ordinary user
# whose group ping_group_range admits.
root=$work/root
dpkg-deb -x "$deb" "$root"
caps=$(getcap -r "$root" 2>&1)
[ -z "$caps" ] && pass "the packaged programs carry no capability" ||
  fail "capabilities in the package: $caps"
if [ "$(id -u)" = 0 ] && command -v unshare setpriv >/dev/null; then
  chmod 755 "$work"
  mkdir -p "$work/nobody" && chown 65534:65534 "$work/nobody"
  out=$(unshare -n sh -c 'ip link set lo up && sysctl -qw net.ipv4.ping_group_range="65534 65534" &&
    exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all \
      env -i HOME="$1" "$0" ping 127.0.0.1' "$root/usr/bin/tattlo-cli" "$work/nobody" 2>&1) &&
    [ "${out%%	*}" = "echo reply" ] && pass "an ordinary user pings without capability" ||
    fail "ping as an ordinary user: $out"
fi

# lintian: errors fail; warnings are listed (and explained in the packaging notes).
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
echo "$lintian_out" | sed 's/^/lintian: /'
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; else pass "lintian"; fi

echo "packaging: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
