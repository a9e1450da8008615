// The result of a run without a setup program: its files, which it wrote
// into a folder of its own, move into the selected directory once every
// one of them has been written and checked.
#pragma once

#include "stub/extract/Outcome.h"

// Moves every file that the run made in its own folder (WorkDir) to the
// same place below the selected directory (g_szSelectedWorkDir), making
// the folders on the way that are not there, and replacing a file of the
// same name by the rename (never writing through it, so that a link there
// is replaced and what it leads to stays as it was). EXTRACT_OK with the
// run's folder gone. A failure shows its message (IDS_MKDIR_FAILED or
// IDS_CREATE_FAILED) and puts back whatever it had moved, each replaced
// file under its own name again, so that the selected directory is as it
// was; the run's files are back in its folder, for the clean-up.
ExtractOutcome CommitRunFiles(void);
