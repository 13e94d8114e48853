#pragma once
// The window lives in a module of its own ("merbit-desktop.so" beside the
// executable) so that the command-line modes never load the GUI libraries.

namespace merbit {

// Loads the module and runs the app until it quits; 1 with a message on
// standard error when the module cannot be loaded.
int runDesktopModule(int argc, char** argv);

}  // namespace merbit
