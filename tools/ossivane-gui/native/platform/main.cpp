// ossivane-gui: the desktop program. The main thread runs the GTK loop that owns the window;
// the shell's run times do the rest.

#include "program_start.hpp"

int main() {
    ossivane_gui::Program program = ossivane_gui::start_program({});
    ossivane_gui::run_program(program);
}
