#!/usr/bin/env bash
# Installs the build into a throwaway root and checks the installation folder: its layout, the
# identity file, the desktop entry and metainfo as the desktop's own validators see them, the
# policy's program path, that the installed program finds every library it links, and that nothing
# is written outside the prefix.
#   installed-folder-test.sh <build dir> <version> <build number>
set -euo pipefail
build=$1 version=$2 number=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix=/opt/tavik\ test
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
app="$root$prefix/tavik.app"
programs="bin/tavik libexec/tavik-updater libexec/tavik-update-swap"
fail() { echo "FAIL: $*" >&2; exit 1; }

for f in $programs; do
  [ -f "$app/$f" ] && [ -x "$app/$f" ] || fail "$f missing or not executable"
done
for f in share/applications/com.tavik.app.desktop share/icons/hicolor/scalable/apps/com.tavik.app.svg \
         share/metainfo/com.tavik.app.metainfo.xml share/polkit-1/actions/com.tavik.app.updater.policy \
         share/tavik/app-info.json; do
  [ -f "$app/$f" ] || fail "$f missing"
done

expected="{\"id\":\"com.tavik.app\",\"version\":\"$version\",\"build\":\"$number\"}"
[ "$(tr -d '\n' < "$app/share/tavik/app-info.json")" = "$expected" ] || fail "app-info.json is $(cat "$app/share/tavik/app-info.json")"

desktop-file-validate "$app/share/applications/com.tavik.app.desktop" || fail "desktop entry does not validate"
appstreamcli validate --no-net "$app/share/metainfo/com.tavik.app.metainfo.xml" >/dev/null \
  || { appstreamcli validate --no-net "$app/share/metainfo/com.tavik.app.metainfo.xml"; fail "metainfo does not validate"; }
grep -q "<release version=\"$version\"" "$app/share/metainfo/com.tavik.app.metainfo.xml" || fail "metainfo release is not $version"

policy="$app/share/polkit-1/actions/com.tavik.app.updater.policy"
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$prefix/tavik.app/libexec/tavik-update-swap</annotate>" "$policy" \
  || fail "policy does not name the installed swap program"
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$policy" || fail "policy is not well-formed XML"
grep -q '<action id="com.tavik.app.updater">' "$policy" || fail "policy action id"
[ "$(grep -c '<allow_[a-z]*>auth_admin</allow_' "$policy")" = 3 ] || fail "policy is not auth_admin throughout"

for f in $programs; do
  if ldd "$app/$f" | grep -q "not found"; then ldd "$app/$f"; fail "$f links a library it cannot find"; fi
done
# An install into a prefix writes nothing outside it: as root and without DESTDIR, polkit's folder
# (a throwaway one over the real, in a mount namespace of its own) stays empty.
actions=/usr/share/polkit-1/actions
if [ "$(id -u)" = 0 ] && [ -d "$actions" ] && unshare -m --propagation private true 2>/dev/null; then
  outside=$(unshare -m --propagation private bash -c 'mount -t tmpfs tmpfs "$1" && cmake --install "$2" --prefix "$3" >/dev/null && ls -A "$1"' \
    _ "$actions" "$build" "$root/prefix") || fail "the install into a prefix failed"
  [ -z "$outside" ] || fail "an install into a prefix wrote $actions/$outside"
  [ -f "$root/prefix/tavik.app/share/polkit-1/actions/com.tavik.app.updater.policy" ] || fail "the prefix has no policy"
else
  echo "not checked without root and a mount namespace: an install into a prefix writes nothing outside it"
fi
echo "installed folder ok: $app"
