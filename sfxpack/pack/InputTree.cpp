#include "sfxpack/pack/InputTree.h"

#include <algorithm>
#include <system_error>

#include "sfxpack/platform/File.h"
#include "sfxpack/names/Names.h"
#include "sfxpack/platform/TemporaryOutput.h"

namespace {

class Walker {
public:
    Walker(const TreeOptions& options, InputTree* tree, Problems* problems)
        : options_(options), tree_(tree), problems_(problems)
    {
        std::error_code error;
        outputExists_ = !options.Output.empty() && fs::is_regular_file(options.Output, error);
    }

    void Walk(const InputSource& input);

private:
    bool Excluded(const std::vector<std::string>& parts, bool isFolder) const
    {
        if (options_.Excludes && options_.Excludes->Excludes(parts, isFolder))
            return true;
        return !isFolder && options_.Includes && !options_.Includes->Empty() &&
               !options_.Includes->MatchesFileOrItsFolders(parts);
    }

    // The output, or a leftover of it, met below an input: not to be packed,
    // with a note (LEFT_OUT) or as a problem (REFUSED).
    enum Verdict { PACKED, LEFT_OUT, REFUSED };
    Verdict LeftOut(const fs::path& file);

    bool IsOutput(const fs::path& file) const
    {
        std::error_code error;
        return outputExists_ && fs::equivalent(file, options_.Output, error);
    }

    void AddFile(const fs::path& file, std::vector<std::string> parts);
    // What an entry of a folder is to the walk, parts its names in the
    // package: left out by an exclude, a problem (added to the problems
    // already), a folder to walk (*identity tells a loop: the folder's own
    // path below the ancestors, or a followed link's target), or a file.
    enum EntryKind { EXCLUDED, PROBLEM, FOLDER, REGULAR_FILE };
    EntryKind Classify(const fs::directory_entry& entry, const std::vector<std::string>& parts,
                       const std::vector<fs::path>& ancestors, fs::path* identity);
    // The number of entries below the folder that the package takes or that
    // have a problem; the folders below it that take none are added to
    // *empty, the outermost of each branch.
    // *excluded is set when an exclude left something out below it.
    size_t WalkFolder(const fs::path& folder, const std::vector<std::string>& parts,
                      std::vector<fs::path>* ancestors, std::vector<std::string>* empty, bool* excluded);

    const TreeOptions& options_;
    InputTree* tree_;
    Problems* problems_;
    const InputSource* input_ = nullptr;
    bool outputExists_ = false;
};

Walker::Verdict Walker::LeftOut(const fs::path& file)
{
    if (IsOutput(file)) {
        std::string output = options_.OutputShown.empty() ? Utf8FromPath(options_.Output) : options_.OutputShown;
        if (options_.OutputIsPackage) {
            problems_->Note(output, "an earlier package, left out of " + input_->Given);
            return LEFT_OUT;
        }
        problems_->Add(output, "is the output (-o) and a file of the input " + input_->Given +
                                   ", which the build would overwrite");
        return REFUSED;
    }
    if (!options_.Output.empty() && IsTemporaryOutputOf(file, options_.Output)) {
        problems_->Note(Utf8FromPath(file), "left by an interrupted build of the output, not packed");
        return LEFT_OUT;
    }
    return PACKED;
}

void Walker::AddFile(const fs::path& file, std::vector<std::string> parts)
{
    // Opened once now, so that a file that cannot be read is one more
    // problem of this run rather than the end of the packing.
    File probe;
    std::string error;
    if (!probe.Open(file, File::READ, &error)) {
        problems_->Add(Utf8FromPath(file), "cannot read: " + error);
        return;
    }
    tree_->Files.push_back(InputFile{file, std::move(parts), input_});
}

Walker::EntryKind Walker::Classify(const fs::directory_entry& entry, const std::vector<std::string>& parts,
                                   const std::vector<fs::path>& ancestors, fs::path* identity)
{
    const fs::path& path = entry.path();
    std::string shown = Utf8FromPath(path);
    std::error_code typeError;
    bool isLink = entry.is_symlink(typeError);
    fs::file_status status = isLink ? fs::status(path, typeError) : entry.status(typeError);
    bool isFolder = !typeError && fs::is_directory(status);
    if (Excluded(parts, isFolder))
        return EXCLUDED;
    if (isLink && (typeError || !fs::exists(status))) {
        std::error_code linkError;
        fs::path target = fs::read_symlink(path, linkError);
        problems_->Add(shown, "is a link to " + (linkError ? std::string("nothing") : Utf8FromPath(target)) +
                                  ", which does not exist");
        return PROBLEM;
    }
    if (typeError) {
        problems_->Add(shown, "cannot read: " + typeError.message());
        return PROBLEM;
    }
    if (isFolder) {
        *identity = ancestors.back() / path.filename();
        if (!isLink)
            return FOLDER;
        if (!options_.FollowLinks) {
            problems_->Add(shown, "is a link to a folder; --follow-links follows links to folders");
            return PROBLEM;
        }
        std::error_code canonicalError;
        *identity = fs::canonical(path, canonicalError);
        if (canonicalError) {
            problems_->Add(shown, "cannot follow the link: " + canonicalError.message());
            return PROBLEM;
        }
        if (std::find(ancestors.begin(), ancestors.end(), *identity) != ancestors.end()) {
            problems_->Add(shown, "is a link to " + Utf8FromPath(*identity) +
                                      ", a folder that holds the link: following it would never end");
            return PROBLEM;
        }
        return FOLDER;
    }
    if (!fs::is_regular_file(status)) {
        problems_->Add(shown, "is not a regular file (a device, a pipe or a socket)");
        return PROBLEM;
    }
    return REGULAR_FILE;
}

size_t Walker::WalkFolder(const fs::path& folder, const std::vector<std::string>& parts,
                          std::vector<fs::path>* ancestors, std::vector<std::string>* empty, bool* excluded)
{
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error) {
        problems_->Add(Utf8FromPath(folder), "cannot read the folder: " + error.message());
        return 1;
    }
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().native() < b.path().filename().native();
    });

    size_t taken = 0;
    std::vector<std::string> emptyBelow;
    for (const fs::directory_entry& entry : entries) {
        const fs::path& path = entry.path();
        std::vector<std::string> childParts = parts;
        childParts.push_back(Utf8FromPath(path.filename()));
        fs::path identity;
        EntryKind kind = Classify(entry, childParts, *ancestors, &identity);
        if (kind == EXCLUDED) {
            *excluded = true;
        } else if (kind == PROBLEM) {
            taken++;
        } else if (kind == FOLDER) {
            ancestors->push_back(identity);
            bool excludedBelow = false;
            size_t below = WalkFolder(path, childParts, ancestors, &emptyBelow, &excludedBelow);
            ancestors->pop_back();
            if (below == 0 && !excludedBelow)
                emptyBelow.push_back(Utf8FromPath(path));
            *excluded = *excluded || excludedBelow;
            taken += below;
        } else {
            Verdict verdict = LeftOut(path);
            if (verdict == PACKED)
                AddFile(path, std::move(childParts));
            taken += verdict != LEFT_OUT;
        }
    }
    // A folder that takes nothing is named by its parent, not by its
    // empty folders one by one (nor by them when the excludes emptied it).
    if (taken > 0 || *excluded)
        empty->insert(empty->end(), emptyBelow.begin(), emptyBelow.end());
    return taken;
}

void Walker::Walk(const InputSource& input)
{
    input_ = &input;
    for (size_t depth = 1; depth <= input.Destination.size(); depth++) {
        std::vector<std::string> folder(input.Destination.begin(), input.Destination.begin() + (ptrdiff_t)depth);
        if (Excluded(folder, true))
            return;
    }
    fs::path root = PathFromUtf8(input.Path);
    std::error_code error;
    fs::file_status status = fs::status(root, error);
    if (error || !fs::exists(status)) {
        problems_->Add(input.Path, "cannot read: " + (error && error != std::errc::no_such_file_or_directory
                                                         ? error.message()
                                                         : std::string("no such file or folder")));
        return;
    }
    if (fs::is_regular_file(status)) {
        std::vector<std::string> parts = input.Destination;
        parts.push_back(Utf8FromPath(root.filename()));
        if (Excluded(parts, false))
            return;
        if (IsOutput(root)) {
            problems_->Add(Utf8FromPath(options_.Output), "the output is also an input (" + input.Path + ")");
            return;
        }
        AddFile(root, std::move(parts));
        return;
    }
    if (!fs::is_directory(status)) {
        problems_->Add(input.Path, "is neither a file nor a folder");
        return;
    }
    std::error_code canonicalError;
    std::vector<fs::path> ancestors{fs::canonical(root, canonicalError)};
    std::vector<std::string> empty;
    bool excluded = false;
    if (WalkFolder(root, input.Destination, &ancestors, &empty, &excluded) == 0 && !excluded)
        empty.push_back(input.Path);
    tree_->EmptyFolders.insert(tree_->EmptyFolders.end(), empty.begin(), empty.end());
}

} // namespace

bool ParseDestination(std::string_view text, std::vector<std::string>* parts, std::string* error)
{
    if (text.size() >= 2 && text[1] == ':') {
        *error = "\"" + std::string(text) + "\" names a drive; DEST is a folder inside the package";
        return false;
    }
    *parts = SplitUtf8NameParts(text);
    if (std::find(parts->begin(), parts->end(), "..") != parts->end()) {
        *error = "\"" + std::string(text) + "\" holds \"..\"; DEST is a folder inside the package, named "
                 "from its top";
        return false;
    }
    return true;
}

std::string DescribeFolderOf(const InputFile& file, size_t part)
{
    size_t fromDestination = file.Input ? file.Input->Destination.size() : 0;
    if (part < fromDestination)
        return file.Input->Given;
    fs::path folder = file.Source;
    for (size_t i = part + 1; i < file.Parts.size(); i++)
        folder = folder.parent_path();
    return Utf8FromPath(folder);
}

void CollectInputs(const std::vector<InputSource>& inputs, const TreeOptions& options, InputTree* tree,
                   Problems* problems)
{
    Walker walker(options, tree, problems);
    for (const InputSource& input : inputs)
        walker.Walk(input);
}
