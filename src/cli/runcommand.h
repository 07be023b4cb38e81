#pragma once

namespace velmora {

// Runs `velmora send|listen|run ...` (argv[1] a command, IsCommandName) on a QCoreApplication, with no
// display; returns the exit code.
int RunCommand(int argc, char *argv[]);

} // namespace velmora
