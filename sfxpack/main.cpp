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

// Packages record the code page they were built with; the option is for
// packages of other writers.
void AddReaderCodePageOption(CLI::App* command, std::optional<int>* codePage)
{
    command->add_option("--codepage", *codePage,
                        "ANSI code page of the names and texts; overrides the package's own record "
                        "(default: the record, else 1252)");
}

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
    AddCodePageOption(buildCommand, &build.CodePage, "ANSI code page of the names and texts, recorded in the package");
    buildCommand->add_option("--level", build.Level, "Deflate level, 0 stores")
        ->check(CLI::Range(0, 9))
        ->capture_default_str();
    buildCommand->add_option("--mtime", build.ModificationTime,
                             "Seconds since 1970 (UTC) for every file (else SOURCE_DATE_EPOCH, else each file's time)");
    buildCommand->add_option("-j,--jobs", build.Jobs, "Threads that deflate (default: one per processor)")
        ->check(CLI::Range(0, 256));
    buildCommand->add_option("INPUT", build.Inputs, "A folder (its whole tree) or a file")->required();

    ListOptions list;
    CLI::App* listCommand = app.add_subcommand("list", "Show a package's descriptor and segments");
    listCommand->add_option("PKG", list.Package, "The package")->required();
    listCommand->add_flag("--json", list.Json, "Machine-readable output");
    AddReaderCodePageOption(listCommand, &list.CodePage);

    TestOptions test;
    CLI::App* testCommand = app.add_subcommand("test", "Check a package: descriptor, headers, every archive");
    testCommand->add_option("PKG", test.Package, "The package")->required();
    AddReaderCodePageOption(testCommand, &test.CodePage);

    ExtractOptions extract;
    CLI::App* extractCommand = app.add_subcommand("extract", "Unpack a package's files below a folder");
    extractCommand->add_option("PKG", extract.Package, "The package")->required();
    extractCommand->add_option("-d,--directory", extract.Directory, "The folder to unpack into")->required();
    AddPasswordOptions(extractCommand, &extract.Password);
    AddReaderCodePageOption(extractCommand, &extract.CodePage);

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
