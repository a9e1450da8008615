// sfxpack: builds, lists, tests and unpacks self-extracting setup packages.
// main only parses the command line and hands over to one subcommand.
//
// Exit codes: 0 success, 1 bad input (an unusable input file, stub or
// package; a package that fails `test`), 2 bad usage (the command line).
#include <stdio.h>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Failure.h"
#include "Platform.h"

#ifndef SFXPACK_VERSION
#define SFXPACK_VERSION "0.0.0"
#endif

namespace {

const char* const FOOTER =
    "Exit codes: 0 success, 1 bad input (files, stub or package), 2 bad usage.\n"
    "The package password is a gate in the stub, not encryption: anyone with\n"
    "the package can read its files. Prefer --password-file or SFXPACK_PASSWORD\n"
    "to --password, which other users of the machine can see.";

void AddPasswordOptions(CLI::App* command, PasswordOptions* password)
{
    CLI::Option* file =
        command->add_option("--password-file", password->File, "Read the password from the first line of FILE");
    CLI::Option* text = command->add_option("--password", password->Text, "The password (else SFXPACK_PASSWORD)");
    file->excludes(text);
    text->excludes(file);
}

void AddCodePageOption(CLI::App* command, int* codePage, const char* what)
{
    command->add_option("--codepage", *codePage, what)->capture_default_str();
}

// Where the files come from and which of them go in.
void AddTreeOptions(CLI::App* command, BuildOptions* build)
{
    command->add_option("--add", build->Additions,
                        "Put SRC (a file, or a folder's tree) into the folder DEST of the package ('\\' or '/'; "
                        "repeatable)")
        ->type_name("SRC DEST")
        ->allow_extra_args(false);
    command->add_option("--exclude", build->Excludes,
                        "Leave out what GLOB matches in the package (as in .gitignore: *, ?, **, a trailing / for "
                        "folders; repeatable)")
        ->type_name("GLOB")
        ->allow_extra_args(false);
    command->add_flag("--follow-links", build->FollowLinks, "Follow links to folders (a loop is refused)");
    command->add_flag("--setup-outside", build->SetupOutside,
                      "Allow --setup to name a program that is not in the package");
}

void AddTempLengthOption(CLI::App* command, int* tempLength)
{
    command->add_option("--temp-length", *tempLength,
                        "Characters of TEMP, its closing backslash included, assumed for the setup program's "
                        "command line and the paths (default: C:\\Users\\ + 20 + \\AppData\\Local\\Temp\\)")
        ->check(CLI::Range((int)SHORTEST_TEMP_LENGTH, (int)LONGEST_TEMP_LENGTH))
        ->capture_default_str();
}

const char* const BUILD_FOOTER =
    "Every problem is reported, one line each, then their count; nothing is written\n"
    "unless there is none. Warnings (what fails under the TEMP assumed) do not stop\n"
    "the build. The setup program gets its command line from the stub: the working\n"
    "directory and the program, the arguments the package is started with (less\n"
    "-p...), the setup command's own arguments, and -sms for SETUP.EXE.";

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(&argument[0]);

    CLI::App app{"sfxpack " SFXPACK_VERSION ": builds and inspects self-extracting setup packages for Windows.",
                 "sfxpack"};
    app.set_version_flag("--version", "sfxpack " SFXPACK_VERSION);
    app.require_subcommand(1);
    app.footer(FOOTER);

    BuildOptions build;
    CLI::App* buildCommand = app.add_subcommand("build", "Build a package from files and folders");
    buildCommand->add_option("-o,--output", build.Output, "The package to write (OUT.exe)")->required();
    buildCommand->add_option("--stub", build.Stub, "The stub (default: sfxstub.exe beside sfxpack)");
    buildCommand->add_option("--setup", build.SetupCommand, "Command to run after extraction (127 bytes at most)");
    buildCommand->add_option("--product", build.ProductName, "Product name for the confirmation (79 bytes)");
    AddPasswordOptions(buildCommand, &build.Password);
    buildCommand->add_option("--source-root", build.SourceRoot, "Text put before every name (127 bytes)");
    AddCodePageOption(buildCommand, &build.CodePage, "ANSI code page of the names and texts");
    buildCommand->add_option("--level", build.Level, "Deflate level, 0 stores")
        ->check(CLI::Range(0, 9))
        ->capture_default_str();
    buildCommand->add_option("--mtime", build.ModificationTime,
                             "Seconds since 1970 (UTC) for every file, 0 to 4354819199 (else SOURCE_DATE_EPOCH, "
                             "which takes the same, else each file's time); before 1980 is stored as 1980");
    buildCommand->add_option("-j,--jobs", build.Jobs, "Threads that deflate (default: one per processor)")
        ->check(CLI::Range(0, 256));
    AddTreeOptions(buildCommand, &build);
    AddTempLengthOption(buildCommand, &build.TempLength);
    buildCommand->add_option("INPUT", build.Inputs, "A folder (its whole tree) or a file, at the package's top");
    buildCommand->footer(BUILD_FOOTER);

    ListOptions list;
    CLI::App* listCommand = app.add_subcommand("list", "Show a package's descriptor and segments");
    listCommand->add_option("PKG", list.Package, "The package")->required();
    listCommand->add_flag("--json", list.Json, "Machine-readable output");
    AddCodePageOption(listCommand, &list.CodePage, "ANSI code page the package was built with");

    TestOptions test;
    CLI::App* testCommand = app.add_subcommand("test", "Check a package: descriptor, headers, every archive");
    testCommand->add_option("PKG", test.Package, "The package")->required();
    AddCodePageOption(testCommand, &test.CodePage, "ANSI code page the package was built with");
    AddTempLengthOption(testCommand, &test.TempLength);

    ExtractOptions extract;
    CLI::App* extractCommand = app.add_subcommand("extract", "Unpack a package's files below a folder");
    extractCommand->add_option("PKG", extract.Package, "The package")->required();
    extractCommand->add_option("-d,--directory", extract.Directory, "The folder to unpack into")->required();
    AddPasswordOptions(extractCommand, &extract.Password);
    AddCodePageOption(extractCommand, &extract.CodePage, "ANSI code page the package was built with");

    try {
        app.parse((int)pointers.size(), pointers.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fprintf(stderr, "sfxpack: %s (see sfxpack --help)\n", e.what());
        return EXIT_BAD_USAGE;
    }

    if (buildCommand->parsed())
        return RunBuild(build);
    if (listCommand->parsed())
        return RunList(list);
    if (testCommand->parsed())
        return RunTest(test);
    return RunExtract(extract);
}
