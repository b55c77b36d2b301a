#include "lib/run_app.h"

// The command line is not read: the program takes no arguments.
int main() { return tarvel::app::entry_main(); }
