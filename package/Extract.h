// The extraction driver: confirmation, password, the walk over the appended
// segments, and the hand-off to the setup program.
#pragma once
#include <windows.h>

#include "package/Outcome.h"

ExtractOutcome ExtractPayload(HINSTANCE hInstance);
