// ossivane-gui: the desktop program. The main thread runs the GTK loop that owns the window;
// the shell's run times do the rest.

#include "program_start.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

int main() {
    // Files written as root into a user's folders would lock that user out of them, and a web
    // engine showing a server's text has no business with root's rights.
    const char* allow_root = std::getenv("OSSIVANE_ALLOW_ROOT");
    if (geteuid() == 0 && (allow_root == nullptr || std::string_view{allow_root} != "1")) {
        std::fputs("ossivane-gui: refusing to run as root; start it as your own user "
                   "(OSSIVANE_ALLOW_ROOT=1 overrides this, in a throwaway container)\n",
                   stderr);
        return 1;
    }
    ossivane_gui::Program program = ossivane_gui::start_program({});
    ossivane_gui::run_program(program);
}
