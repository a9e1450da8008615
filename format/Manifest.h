// The execution level of an application manifest (the RT_MANIFEST
// resource Windows reads when it starts a program): the level attribute of
// its requestedExecutionLevel element,
//   <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
// asInvoker runs the program as whoever starts it; highestAvailable with
// the most rights that user has; requireAdministrator always elevated,
// through the elevation prompt.
#pragma once
#include <string>

// The level's value, or "" when the manifest has no such element.
std::string ExecutionLevel(const std::string& manifest);

// The manifest with the level's value replaced, every other byte kept.
// false when it has no requestedExecutionLevel with a level.
bool SetExecutionLevel(std::string* manifest, const std::string& level);
