#include "sfxpack/package/SetupProgram.h"

#include "sfxpack/names/Names.h"

namespace {

// A name as Windows reads it, for comparing: its parts joined by one
// backslash (no empty or "." part), letter case folded.
std::string Comparable(std::string_view name, const CodePage& codePage)
{
    std::string joined;
    for (const std::string& part : SplitNameParts(name, codePage))
        joined += (joined.empty() ? "" : "\\") + part;
    return FoldCase(joined, codePage);
}

} // namespace

SetupProgram FindSetupProgram(const std::string& command, const std::vector<std::string>& relativeNames,
                              const CodePage& codePage)
{
    SetupProgram program;
    program.Command = command;
    if (command.empty())
        return program;
    program.Form = SetupProgramForm(command.c_str(), codePage.LeadByteFunction());
    if (program.Form == SETUP_PROGRAM_FULL_PATH)
        return program;
    std::string_view part = std::string_view(command).substr(0, (size_t)SetupProgramLength(command.c_str()));
    std::string wanted = Comparable(part, codePage);
    if (wanted.empty())
        return program;
    std::string withExtension;
    if (SplitAtLastBackslash(wanted, codePage).File.find('.') == std::string_view::npos)
        withExtension = wanted + ".EXE";
    for (const std::string& name : relativeNames) {
        std::string file = Comparable(name, codePage);
        program.InPackage = program.InPackage || file == wanted || file == withExtension;
    }
    return program;
}
