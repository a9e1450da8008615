// Reads the package descriptor from the stub's own resources.
#pragma once
#include <windows.h>

#include "format/PackageFormat.h"
#include "stub/extract/Outcome.h"

// Finds resource 1024/"MYRESOURCE", checks its size and version, copies the
// record out and descrambles its texts into *descriptor; sets
// g_szExpectedPassword and g_nTotalBlocks. EXTRACT_OK, EXTRACT_NO_DESCRIPTOR,
// EXTRACT_BAD_DESCRIPTOR or EXTRACT_NO_SEGMENTS.
ExtractOutcome LoadPackageDescriptor(HINSTANCE hInstance, PackageDescriptor* descriptor);
