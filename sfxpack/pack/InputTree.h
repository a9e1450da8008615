// The files that a build packs, found below its inputs: a positional INPUT
// puts a file at the top of the package, or a folder's tree there; --add SRC
// DEST puts them below the folder DEST of the package instead. Every
// problem met on the way (a link to a folder, a link that loops or leads
// nowhere, something that is not a regular file, a file or folder that
// cannot be read) is collected, naming the file, and the walk goes on.
//
// Paths inside the package are lists of UTF-8 names; --exclude patterns
// are matched against them, and whatever matches is neither packed nor
// looked at further. Each folder's entries are taken in the order of their
// names' bytes, so that messages come in the same order on every run.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "sfxpack/pack/Exclude.h"
#include "sfxpack/platform/Platform.h"
#include "sfxpack/Problems.h"

struct InputSource {
    std::string Path;                     // UTF-8, as given
    std::vector<std::string> Destination; // folders inside the package; empty: the top
    std::string Given;                    // the command line's words, for messages
};

// DEST of --add: '\' and '/' both separate folders; empty parts and "."
// are passed over, so "", "." and "/" are the top of the package. ".." and
// a drive ("C:") are refused.
bool ParseDestination(std::string_view text, std::vector<std::string>* parts, std::string* error);

struct InputFile {
    fs::path Source;
    std::vector<std::string> Parts; // the path inside the package
    const InputSource* Input = nullptr;
};

// The folder of the path's part at index (below its input), for messages:
// the folder on disk, or the --add option that named it.
std::string DescribeFolderOf(const InputFile& file, size_t part);

struct TreeOptions {
    const ExcludeList* Excludes = nullptr;
    // --include: when not empty, only the files that one of these matches,
    // itself or through a folder that holds it (folders are walked all the
    // same).
    const ExcludeList* Includes = nullptr;
    bool FollowLinks = false;
    // The output met as an input is a problem, as the build would
    // overwrite it; only an earlier package (OutputIsPackage) is left out,
    // with a note, as zip leaves out the archive it writes. What an
    // interrupted build of the output left (TemporaryOutput.h) is never
    // packed either.
    fs::path Output;
    std::string OutputShown; // for messages; empty: Output's name
    bool OutputIsPackage = false;
};

struct InputTree {
    std::vector<InputFile> Files;
    // Folders that hold no file to pack (a package holds files only), the
    // outermost of each such branch, as they are named on disk; not those
    // that only the excludes emptied.
    std::vector<std::string> EmptyFolders;
};

void CollectInputs(const std::vector<InputSource>& inputs, const TreeOptions& options, InputTree* tree,
                   Problems* problems);
