// The extraction driver: confirmation, password, the walk over the appended
// segments, and the hand-off to the setup program.
//
// Where this driver stands among the stub's folders (start-up calls it;
// it calls the hand-off; the hand-off calls the removal), and what each
// folder may include: the README's layout section, which
// tests/test_layout.py holds the tree to.
#pragma once
#include <windows.h>

#include "stub/extract/Outcome.h"

ExtractOutcome ExtractPayload(HINSTANCE hInstance);

