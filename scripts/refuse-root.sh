# Sourced first by the scripts that start the program: they refuse root before installing or
# building anything. A window and a web engine have no business running as root, and files
# written as root into your folders would lock your own user out of them.
if [ "$(id -u)" -eq 0 ] && [ "${OSSIVANE_ALLOW_ROOT:-}" != 1 ]; then
  echo "$(basename "$0"): refusing to run as root. Run it as your own user (it asks for sudo only to install packages); in a throwaway container, OSSIVANE_ALLOW_ROOT=1 overrides this." >&2
  exit 1
fi
