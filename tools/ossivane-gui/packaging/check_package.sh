#!/usr/bin/env bash
# Builds the Debian package from the build folder into a scratch folder and checks that it
# declares the libraries the program runs on, holds the installed files, carries its own version
# in its changelog, and passes the Debian package checker (lintian) without errors or warnings.
#   check_package.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch" >/dev/null)
deb=$(ls "$scratch"/ossivane-gui_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libcurl4 libngtcp2 libgnutls30 libssl3 \
           libbrotli1 libicu libfmt libstdc++6; do
  case ", $depends" in
    *", $lib"*) ;;
    *) echo "FAIL Depends lacks $lib"; status=1 ;;
  esac
done
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/ossivane-gui ./usr/share/applications/ossivane-gui.desktop \
            ./usr/share/icons/hicolor/256x256/apps/ossivane-gui.png \
            ./usr/share/doc/ossivane-gui/THIRD-PARTY-NOTICES.txt ./usr/share/doc/ossivane-gui/copyright \
            ./usr/share/doc/ossivane-gui/changelog.gz ./usr/share/man/man1/ossivane-gui.1.gz; do
  grep -qxF -- "$path" <<<"$files" || { echo "FAIL $path not in the package"; status=1; }
done
[ $status -eq 0 ] && echo "ok $(basename "$deb"): Depends: $depends"

# A new version needs its changelog entry.
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/ossivane-gui/changelog.gz | gunzip >"$scratch/changelog"
logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
if [ "$logged" = "$version" ]; then
  echo "ok the changelog's latest entry is $version"
else
  echo "FAIL the changelog's latest entry is $logged, the package is $version"; status=1
fi

# Errors and warnings fail; the information tags are shown. An override needs its reason beside it.
if lintian --fail-on error,warning --display-level '>=info' --tag-display-limit 0 "$deb" \
     >"$scratch/lintian" 2>&1; then
  echo "ok lintian: no errors or warnings"
else
  echo "FAIL lintian"; status=1
fi
grep -v 'running with root privileges' "$scratch/lintian" || true
exit $status
