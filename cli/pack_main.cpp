/*
 * Starts ravmoor-pack: ProgramMain runs RunPackCommandLine and returns the exit status.
 */
#include "cli/PackCommandLine.h"
#include "cli/ProgramMain.h"

int RAV_MAIN(int argc, TArgChar** argv) { return ProgramMain("ravmoor-pack", RunPackCommandLine, argc, argv); }
