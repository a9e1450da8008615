// The extraction driver: confirmation, password, the walk over the appended
// segments, and the hand-off to the setup program.
//
// The stub's folders are subsystems in call order, not layers: start-up
// (shell/Main.cpp) calls this driver once; the driver calls the hand-off
// (handoff/: the password prompt, the setup program's launch and wait),
// and the hand-off calls the removal (package/Remove.cpp). Start-up runs the
// removal itself after every failure, and the end of the Windows session
// runs it from the progress window (shell/Progress.cpp). What each includes:
//   shell/    its own headers; of package/ what it calls: Extract.h,
//             WorkDir.h, Remove.h, Paths.h
//   package/  format/; shell/'s services (Globals.h, Messages.h,
//             Progress.h, Window.h, BufferSizes.h); handoff/Password.h,
//             handoff/Launch.h
//   handoff/  shell/'s services; package/Remove.h
//   format/   only itself and zlib (sfxpack links it too)
// and any of them resources/resource.h.
#pragma once
#include <windows.h>

#include "package/Outcome.h"

ExtractOutcome ExtractPayload(HINSTANCE hInstance);

// Closes whatever the run holds open for writing (the temporary archive, the
// archive expansion's files), for the clean-up in the middle of a run; the
// run's own steps then find them closed and write nothing more.
void CloseRunFiles(void);
