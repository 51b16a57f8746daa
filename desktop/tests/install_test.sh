#!/bin/sh
# `cmake --install` of a build into a fresh prefix: the bundle with both programs, the animation tool and its
# resources, the desktop entry naming the installed program, the icon, and nothing else.
#   install_test.sh <build folder> <1 when the notch program is built, else 0>
set -eu
build=$1
with_notch=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"

app="$prefix/Qel Vesk.app/Contents"
[ -x "$app/MacOS/qel-vesk-desktop" ] && [ -f "$app/MacOS/qel-vesk-desktop" ] || fail "no desktop program in the bundle"
[ -x "$app/MacOS/quenzo-animar" ] || fail "no animation tool in the bundle"
[ -f "$app/Resources/camadas/rig.json" ] || fail "the animation tool's layer folder is missing"
grep -Eqx '[0-9]+\.[0-9]+\.[0-9]+([-+].*)?' "$app/Resources/version" || fail "no version file in the bundle"
[ "$(readlink -f "$prefix/bin/quenzo-animar")" = "$(readlink -f "$app/MacOS/quenzo-animar")" ] ||
  fail "bin/quenzo-animar does not lead to the bundle's tool"
if [ "$with_notch" = 1 ]; then
  notch="$app/Library/Helpers/Qel Vesk Notch.app/Contents"
  [ -x "$notch/MacOS/VeskNotch" ] || fail "no notch program under Contents/Library/Helpers"
  [ -f "$notch/Resources/camadas/rig.json" ] || fail "the notch app's layer folder is missing"
fi

entries=$(find "$prefix/share/applications" -name '*.desktop')
[ "$(echo "$entries" | wc -l)" = 1 ] || fail "expected one desktop entry, found: $entries"
id=$(basename "$entries" .desktop)
grep -qx "Exec=\"$app/MacOS/qel-vesk-desktop\" %u" "$entries" || grep -qx "Exec=$app/MacOS/qel-vesk-desktop %u" "$entries" ||
  fail "the desktop entry does not start the installed program: $(grep '^Exec=' "$entries")"
grep -q '^MimeType=.*x-scheme-handler/qelvesk;' "$entries" || fail "the desktop entry does not claim qelvesk: links"
grep -qx "Icon=$id" "$entries" || fail "the desktop entry's icon is not $id"
[ -f "$prefix/share/icons/hicolor/256x256/apps/$id.png" ] || fail "no icon named $id"

# Nothing of the build folder besides the bundle.
top=$(cd "$prefix" && ls -A | tr '\n' ' ')
[ "$top" = "Qel Vesk.app bin share " ] || fail "unexpected entries under the prefix: $top"
echo "install_test: ok"
