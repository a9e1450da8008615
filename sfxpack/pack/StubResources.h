// The package as the vendor's own: its icon, its version information and
// the execution level of its manifest, written into the stub's resources
// before the package is built on it.
//
// Without these options the stub keeps its resources byte for byte, and
// --product alone goes over the padded ProductName and FileDescription in
// place (Stub.h). With any of them the resource section is made anew
// (format/ResourceSection.h), and only what an option names changes.
#pragma once
#include <string>
#include <vector>

#include "sfxpack/Commands.h"
#include "sfxpack/Problems.h"
#include "sfxpack/package/Stub.h"

// Checks the options (each fault a problem of its own) and, with a stub
// and no fault, changes its bytes and its layout. productName (UTF-8) is
// --product, which sets ProductName and FileDescription unless
// --version-text gives them.
void ApplyStubResources(const StubResourceOptions& options, const std::string& productName, Stub* stub,
                        Problems* problems);
