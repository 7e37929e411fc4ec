#!/usr/bin/env bash
# Builds the Debian package from the build folder into a scratch folder and checks that it
# declares the libraries the program runs on and holds the installed files.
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
            ./usr/share/doc/ossivane-gui/THIRD-PARTY-NOTICES.txt; do
  grep -qxF -- "$path" <<<"$files" || { echo "FAIL $path not in the package"; status=1; }
done
[ $status -eq 0 ] && echo "ok $(basename "$deb"): Depends: $depends"
exit $status
