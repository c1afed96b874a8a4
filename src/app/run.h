#pragma once

namespace zvn {

// The program: one instance per user, the embedded context, the window and the tray, then the
// event loop until the tray's "quit". Exit codes: 0 after "quit" and for a launch handed to the
// running instance; 101 when start-up fails ("Zelvane Desktop failed to start: ..." on stderr).
int run(int argc, char** argv);

}  // namespace zvn
