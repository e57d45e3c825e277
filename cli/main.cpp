/*
 * Starts ravmoor-unpack: ProgramMain runs RunCommandLine and returns the exit status.
 */
#include "cli/CommandLine.h"
#include "cli/ProgramMain.h"

int RAV_MAIN(int argc, TArgChar** argv) { return ProgramMain("ravmoor-unpack", RunCommandLine, argc, argv); }
