// Reads the package descriptor from the stub's own resources.
#pragma once
#include <windows.h>

#include "format/PackageFormat.h"
#include "stub/extract/Outcome.h"

// Finds the descriptor's resource, copies the record out and descrambles
// its texts into *descriptor, and checks it (CheckDescriptor); sets
// g_szExpectedPassword and g_nTotalBlocks. EXTRACT_OK, EXTRACT_NO_DESCRIPTOR,
// EXTRACT_BAD_DESCRIPTOR or EXTRACT_NO_SEGMENTS.
ExtractOutcome LoadPackageDescriptor(HINSTANCE hInstance, PackageDescriptor* descriptor);
