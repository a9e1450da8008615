// The digest of a folder tree, for the cached template prefix of
// `sfxpack run`: SHA-256 over every entry below the folder, in a fixed
// order, each with its name, its type and mode, and a file's contents or a
// link's target; and the copy of a tree that takes the digest of what it
// copied on the way, so that what a run gets is what was checked.
#pragma once
#include <sys/types.h>

#include <string>

#include "sfxpack/platform/Platform.h"

// The digest of the tree below root, as hex; false with *error.
bool DigestTree(const fs::path& root, std::string* digest, std::string* error);

// Copies the tree below from into the new folder to (the parents must
// exist), links as links, with each entry's mode, and gives the digest of
// what it copied (the same as DigestTree's of from, when from held still).
// Where owner is not -1, the copies belong to it and group.
bool CopyTreeWithDigest(const fs::path& from, const fs::path& to, uid_t owner, gid_t group, std::string* digest,
                        std::string* error);
