// sfxpack: builds, lists, tests and unpacks self-extracting setup packages.
// main only parses the command line and hands over to one subcommand.
//
// Exit codes: 0 success, 1 bad input (an unusable input file, stub or
// package; a package that fails `test` or `run`), 2 bad usage (the command
// line).
#include <stdio.h>

#include <CLI/CLI.hpp>

#include "sfxpack/Commands.h"
#include "sfxpack/Failure.h"
#include "format/PackageFormat.h"
#include "sfxpack/platform/Platform.h"

#ifndef SFXPACK_VERSION
// Stands in when the build defines no version. The macro must be a string literal, because main
// joins it to the literals beside it at compile time; a bare number or an identifier would not
// compile there.
#define SFXPACK_VERSION "0.0.0"
#endif

namespace {

const char* const FOOTER =
    "sfxpack help SUBCOMMAND shows a subcommand's options.\n"
    "Exit codes: 0 success, 1 bad input (files, stub or package; a package that\n"
    "fails test or run), 2 bad usage.\n"
    "The package password is a gate in the stub, not encryption: anyone with\n"
    "the package can read its files. Prefer --password-file or SFXPACK_PASSWORD\n"
    "to --password, which other users of the machine can see.";

// The bytes a descriptor text field holds before its terminator.
std::string TextLimit(int fieldSize)
{
    // The help texts derive their limits from the format's field sizes, so the two cannot drift
    // apart: a field of 128 bytes, say, is shown as 127.
    return std::to_string(fieldSize - 1);
}

// Shared by build, extract and run, so that a password is given the same way to each. This only
// records what was typed; extract, for one, turns it into a password later, through
// ResolvePassword.
void AddPasswordOptions(CLI::App* command, PasswordOptions* password)
{
    // Both pointers are kept to make the options exclude each other: a command line with both is
    // refused by the parser as bad usage, so later code need not choose between them.
    CLI::Option* file =
        command->add_option("--password-file", password->File, "Read the password from the first line of FILE");
    CLI::Option* text = command->add_option("--password", password->Text, "The password (else SFXPACK_PASSWORD)");
    file->excludes(text);
    text->excludes(file);
}

void AddCodePageOption(CLI::App* command, int* codePage, const char* what)
{
    // capture_default_str puts the value that the variable holds at this moment into the help, so
    // the options struct must have its defaults before the option is added.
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
    command->add_option("--exclude-from", build->ExcludesFrom,
                        "Exclude the GLOBs of FILE, one a line ('#' starts a comment line; repeatable)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    command->add_option("--include", build->Includes,
                        "Pack only the files that GLOB matches (as --exclude; repeatable; --exclude wins)")
        ->type_name("GLOB")
        ->allow_extra_args(false);
    command->add_option("--files-from", build->FilesFrom,
                        "Take the INPUTs from FILE, one a line; - reads standard input (repeatable)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    command->add_flag("--follow-links", build->FollowLinks, "Follow links to folders (a loop is refused)");
    command->add_flag("--setup-outside", build->SetupOutside,
                      "Allow --setup to name a program of the target system, not in the package: by a name "
                      "alone (from the system folder) or a full path");
}

// What the package shows of its vendor: icon, version information, elevation.
void AddResourceOptions(CLI::App* command, StubResourceOptions* resources)
{
    command->add_option("--icon", resources->Icon,
                        "The package's icon, in Explorer and in its progress window: every image of FILE.ico")
        ->type_name("FILE");
    command->add_option("--file-version", resources->FileVersion,
                        "The version information's file version, four numbers (1.2.3.4), and its text")
        ->type_name("N.N.N.N");
    command->add_option("--product-version", resources->ProductVersion,
                        "The product version, four numbers (1.2.3.4), and its text")
        ->type_name("N.N.N.N");
    command->add_option("--version-text", resources->VersionTexts,
                        "A text of the version information: CompanyName, LegalCopyright, ProductName, ... "
                        "(repeatable; --product gives ProductName and FileDescription unless these do)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    command->add_option("--elevation", resources->Elevation,
                        "The manifest's execution level: asInvoker (the default), highestAvailable or "
                        "requireAdministrator")
        ->check(CLI::IsMember({"asInvoker", "highestAvailable", "requireAdministrator"}));
}

void AddTempLengthOption(CLI::App* command, int* tempLength)
{
    // The one range for build and test: a length outside it ends as a usage error before either
    // command runs. The casts make both bounds int, the type of the variable checked.
    command->add_option("--temp-length", *tempLength,
                        "Characters of TEMP, its closing backslash included, assumed for the setup program's "
                        "command line and the paths (default: C:\\Users\\ + 20 + \\AppData\\Local\\Temp\\)")
        ->check(CLI::Range((int)SHORTEST_TEMP_LENGTH, (int)LONGEST_TEMP_LENGTH))
        ->capture_default_str();
}

const char* const BUILD_FOOTER =
    "Every problem is reported, one line each, then their count; nothing is written\n"
    "unless there is none (a failure while writing is counted too). Warnings (what\n"
    "fails under the TEMP assumed, folders left out, times out of range) do not stop\n"
    "the build, unless --warnings-as-errors. The package takes the mode and owner of\n"
    "the OUT it replaces (a new one: 0666 less the umask); an earlier package found in\n"
    "an input is left out of it, any other output among the inputs is a problem.\n"
    "The setup program gets its command line from the stub: the working\n"
    "directory and the program, the arguments the package is started with (less\n"
    "-p...), the setup command's own arguments, and -sms for SETUP.EXE.";

// Packages record the code page they were built with; the option is for
// packages of other writers.
void AddReaderCodePageOption(CLI::App* command, std::optional<int>* codePage)
{
    // The optional stays empty when the option is absent. That keeps "not given" apart from a
    // given 1252, which a plain int with a default could not do, and a given page has to win over
    // the package's record.
    command->add_option("--codepage", *codePage,
                        "ANSI code page of the names and texts; overrides the package's own record "
                        "(default: the record, else 1252)");
}

const char* const RUN_FOOTER =
    "The package runs with -s -f2C:\\SETUP.LOG and ARGS in a copy of a booted Wine\n"
    "prefix (kept in $XDG_CACHE_HOME/sfxpack, else ~/.cache/sfxpack), with a Wine\n"
    "server of its own, from the prefix's Downloads folder, with TEMP set to the\n"
    "prefix's C:\\users\\NAME\\AppData\\Local\\Temp. Where the figures come from:\n"
    "  exit code, command line, current folder: sfxrun.exe, or sfxrun64.exe for\n"
    "    a 64-bit package (beside sfxpack),\n"
    "    starts the package under the Win32 debugging interface and reads each\n"
    "    process's full exit code, and its command line and current directory\n"
    "    as the process received them;\n"
    "  beside it: the files below the setup program's folder, listed while the\n"
    "    program is held at its start;\n"
    "  log: the file that -f2 names; left in TEMP: TEMP's contents after every\n"
    "    process of the run has ended.\n"
    "The run is contained: its prefix has no drive but C: (--map adds one), its\n"
    "environment holds PATH, the locale and the user's name and nothing else of\n"
    "the caller's (--env adds to it), and where the host allows it the run has\n"
    "PID and mount namespaces of its own, with a root that holds the system's\n"
    "and Wine's folders, read-only, and the run's own folder: not the caller's\n"
    "home, the prefix cache or other runs. It holds no capability, and root's\n"
    "run is nobody. Every process ends with the run. Where the host gives no\n"
    "namespaces the run says first that it is not contained, and\n"
    "--require-containment refuses it. Wine is no sandbox: against a program\n"
    "written to break out, use a virtual machine.\n"
    "Exit code 0 when the package's exit code is 0, 3 when this host cannot run it\n"
    "(a 32-bit package where the kernel runs no 32-bit programs; no namespaces\n"
    "with --require-containment), else 1. Needs\n"
    "Wine for the package's architecture (Debian: wine and wine32:i386 for 32-bit,\n"
    "wine and wine64 for 64-bit); on Windows, start the package itself.";

// The subcommand that argument names, or null.
CLI::App* FindSubcommand(CLI::App& app, const std::string& name)
{
    // With a null filter CLI11 returns every subcommand added so far; the overload without an
    // argument would return only those already parsed, and this runs before the parse. The name
    // must match exactly, case included.
    for (CLI::App* command : app.get_subcommands(nullptr)) {
        if (command->get_name() == name)
            return command;
    }
    return nullptr;
}

// "sfxpack help" is "sfxpack --help", "sfxpack help build" is "sfxpack build
// --help"; CLI11 itself knows only the options.
void RewriteHelp(std::vector<std::string>* arguments)
{
    // Looks at the first argument only, so a file or folder called help later in the line is left
    // alone. "sfxpack help help" becomes "sfxpack help --help", which works because main registers
    // a subcommand of that name.
    if (arguments->size() < 2 || (*arguments)[1] != "help")
        return;
    // In the longer form everything after the subcommand's name is dropped: "sfxpack help build x
    // y" becomes "sfxpack build --help". The braces copy the strings before the vector is
    // overwritten, so building it from its own elements is sound.
    if (arguments->size() == 2)
        (*arguments)[1] = "--help";
    else
        *arguments = {(*arguments)[0], (*arguments)[2], "--help"};
}

// The options of build: what to pack, into what, and how.
CLI::App* AddBuildCommand(CLI::App* app, BuildOptions* build, CLI::Option** archOption)
{
    CLI::App* buildCommand = app->add_subcommand("build", "Build a package from files and folders");
    // Required, but checked after the parse, so that an unknown option is
    // named before a missing one.
    buildCommand->add_option("-o,--output", build->Output, "The package to write (OUT.exe; - for standard output)")
        ->type_name("OUT");
    *archOption = buildCommand->add_option("--arch", build->Arch,
                             "Windows the package runs on: x86 (32-bit, sfxstub.exe beside sfxpack) or x64 "
                             "(64-bit, sfxstub64.exe)")
        ->check(CLI::IsMember({"x86", "x64"}))
        ->capture_default_str();
    buildCommand->add_option("--stub", build->Stub, "The stub (default: the --arch's stub beside sfxpack)");
    buildCommand->add_option("--setup", build->SetupCommand, "Command to run after extraction (" + TextLimit(SETUP_COMMAND_FIELD_SIZE) + " bytes at most)");
    buildCommand->add_option("--product", build->ProductName, "Product name for the confirmation (" + TextLimit(PRODUCT_NAME_FIELD_SIZE) + " bytes)");
    AddPasswordOptions(buildCommand, &build->Password);
    buildCommand->add_option("--source-root", build->SourceRoot, "Text put before every name (" + TextLimit(SOURCE_ROOT_FIELD_SIZE) + " bytes)");
    AddCodePageOption(buildCommand, &build->CodePage, "ANSI code page of the names and texts, recorded in the package");
    buildCommand->add_option("--level", build->Level, "Deflate level, 0 stores, 12 packs smallest")
        ->check(CLI::Range(0, (int)LEVEL_MAX))
        ->capture_default_str();
    buildCommand->add_option("--mtime", build->ModificationTime,
                             "Seconds since 1970 (UTC) for every file, 0 to 4354819199 (else SOURCE_DATE_EPOCH, "
                             "which takes the same, else each file's time); before 1980 is stored as 1980");
    buildCommand->add_option("-j,--jobs", build->Jobs, "Threads that deflate (default: one per processor)")
        ->check(CLI::Range(0, 256));
    AddTreeOptions(buildCommand, build);
    AddResourceOptions(buildCommand, &build->Resources);
    AddTempLengthOption(buildCommand, &build->TempLength);
    CLI::Option* quiet = buildCommand->add_flag("-q,--quiet", build->Quiet, "No progress, notes or warnings: errors only");
    buildCommand->add_flag("-v,--verbose", build->Verbose, "A line for each file packed, and one for the package")
        ->excludes(quiet);
    buildCommand->add_flag("--warnings-as-errors", build->WarningsAsErrors,
                           "Count each warning as a problem, so that no package is written");
    buildCommand->add_option("INPUT", build->Inputs, "A folder (its whole tree) or a file, at the package's top");
    buildCommand->footer(BUILD_FOOTER);
    return buildCommand;
}

// The options of list: the package and how to read its names.
CLI::App* AddListCommand(CLI::App* app, ListOptions* list)
{
    CLI::App* listCommand = app->add_subcommand("list", "Show a package's descriptor and segments");
    // A missing PKG is found by the parser itself, unlike build's missing output, which main
    // checks. A lone "-" is no option to CLI11, so it arrives here as the package's name.
    listCommand->add_option("PKG", list->Package, "The package ('-': standard input)")->required();
    listCommand->add_flag("--json", list->Json, "Machine-readable output");
    AddReaderCodePageOption(listCommand, &list->CodePage);
    return listCommand;
}

// The options of test: the package, how to read it, and the TEMP to check it for.
CLI::App* AddTestCommand(CLI::App* app, TestOptions* test)
{
    CLI::App* testCommand = app->add_subcommand("test", "Check a package: descriptor, headers, every archive");
    testCommand->add_option("PKG", test->Package, "The package ('-': standard input)")->required();
    AddReaderCodePageOption(testCommand, &test->CodePage);
    // The same option and range as for build, so a package can be checked against the TEMP length
    // it was built for.
    AddTempLengthOption(testCommand, &test->TempLength);
    return testCommand;
}

const char* const EXTRACT_FOOTER =
    "All or nothing: what stands in the way (a file, folder or link, too little\n"
    "space) is found before anything is written; the files are written into a\n"
    "staging folder inside the folder (.sfxpack-extract.PID) and renamed into place\n"
    "once all are written. A failure or an interrupt leaves the folder as it was\n"
    "(files that --overwrite would replace included).";

// The options of extract: the package, what of it, where to.
CLI::App* AddExtractCommand(CLI::App* app, ExtractOptions* extract)
{
    CLI::App* extractCommand = app->add_subcommand("extract", "Unpack a package's files below a folder");
    extractCommand->add_option("PKG", extract->Package, "The package ('-': standard input)")->required();
    extractCommand->add_option("NAME", extract->Names, "Only these files and folders of the package (as list shows them)");
    extractCommand->add_option("-d,--directory", extract->Directory, "The folder to unpack into")->required();
    extractCommand->add_flag("--overwrite", extract->Overwrite, "Replace files that the folder already holds");
    AddPasswordOptions(extractCommand, &extract->Password);
    AddReaderCodePageOption(extractCommand, &extract->CodePage);
    extractCommand->footer(EXTRACT_FOOTER);
    return extractCommand;
}

// The options of run: the package, its arguments, and the run's containment.
CLI::App* AddRunCommand(CLI::App* app, RunOptions* run)
{
    CLI::App* runCommand = app->add_subcommand("run", "Run a package silently under Wine and report what it did");
    runCommand->add_option("PKG", run->Package, "The package")->required();
    runCommand->add_option("ARGS", run->Arguments, "Arguments for the package, after --");
    runCommand->add_flag("--json", run->Json, "Machine-readable output");
    runCommand->add_flag("--keep", run->Keep, "Keep the run's Wine prefix, and say where it is");
    runCommand->add_option("--timeout", run->TimeoutSeconds, "Seconds after which the package is ended")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    AddCodePageOption(runCommand, &run->CodePage, "Wine's ANSI code page (its locale's), for the log");
    AddPasswordOptions(runCommand, &run->Password);
    // One value each (repeat the option for more), so that PKG after one of
    // them is PKG, whether or not ARGS follow after --.
    runCommand->add_option("--env", run->Environment,
                           "NAME=VALUE, or NAME for the caller's value: a variable for the package (repeatable)")
        ->allow_extra_args(false);
    runCommand->add_option("--map", run->Maps,
                           "A host folder for the package, read-only, as the next drive from D: (repeatable)")
        ->allow_extra_args(false);
    runCommand->add_option("--map-rw", run->WritableMaps,
                           "A host folder for the package, writable (after --map's; repeatable)")
        ->allow_extra_args(false);
    runCommand->add_flag("--require-containment", run->RequireContainment,
                         "Refuse to run where the host gives the run no namespaces (exit code 3)");
    // For the tests of a host without namespaces, on one that has them.
    runCommand->add_flag("--test-without-namespaces", run->WithoutNamespaces)->group("");
    runCommand->footer(RUN_FOOTER);
    return runCommand;
}

// Parses the command line into the options that app's subcommands fill:
// -1, or the exit code when sfxpack ends here (help, the version, or a
// command line that is wrong, said on stderr). *helpCommand: the help that
// a later error about the command line points to.
int ParseCommandLine(CLI::App& app, std::vector<std::string>* arguments, std::string* helpCommand)
{
    std::vector<std::string>& given = *arguments;
    std::vector<char*> pointers;
    for (std::string& argument : given)
        pointers.push_back(&argument[0]);
    // Before CLI11, which would call a misspelt subcommand an unexpected
    // argument, and an unknown option before a subcommand a missing
    // subcommand.
    if (given.size() >= 2 && !given[1].empty() && given[1][0] != '-'
        && !FindSubcommand(app, given[1])) {
        fprintf(stderr, "sfxpack: unknown subcommand '%s' (see sfxpack --help)\n", given[1].c_str());
        return EXIT_BAD_USAGE;
    }
    if (given.size() >= 2 && given[1].size() > 1 && given[1][0] == '-' && given[1] != "-h"
        && given[1] != "--help" && given[1] != "--version") {
        fprintf(stderr, "sfxpack: unknown option '%s' (see sfxpack --help)\n", given[1].c_str());
        return EXIT_BAD_USAGE;
    }
    // Errors point to the help of the subcommand they are in.
    *helpCommand = "sfxpack --help";
    if (given.size() >= 2 && FindSubcommand(app, given[1]))
        *helpCommand = "sfxpack " + given[1] + " --help";

    // The help and the version are output like any other: lost, they fail.
    try {
        app.parse((int)pointers.size(), pointers.data());
    } catch (const CLI::CallForHelp& e) {
        return FinishStandardOutput(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return FinishStandardOutput(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return FinishStandardOutput(app.exit(e));
    } catch (const CLI::ExtrasError& e) {
        // "The following argument was not expected: --bogus": an option is
        // named as one.
        std::string text = e.what();
        size_t colon = text.find(": ");
        std::string extra = colon == std::string::npos ? std::string() : text.substr(colon + 2);
        if (!extra.empty() && extra[0] == '-' && extra.find(' ') == std::string::npos)
            text = "unknown option '" + extra + "'";
        fprintf(stderr, "sfxpack: %s (see %s)\n", text.c_str(), helpCommand->c_str());
        return EXIT_BAD_USAGE;
    } catch (const CLI::ParseError& e) {
        fprintf(stderr, "sfxpack: %s (see %s)\n", e.what(), helpCommand->c_str());
        return EXIT_BAD_USAGE;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    // From here on the command line is UTF-8, which the commands rely on: extract, for instance,
    // passes its package and directory to PathFromUtf8.
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    RewriteHelp(&arguments);

    CLI::App app{"sfxpack " SFXPACK_VERSION ": builds and inspects self-extracting setup packages for Windows.",
                 "sfxpack"};
    app.set_version_flag("--version", "sfxpack " SFXPACK_VERSION);
    // Exactly one: none and two are both parse errors. The dispatch at the end of main depends on
    // this.
    app.require_subcommand(1);
    // Must come before the subcommands are added: CLI11 copies the footer to each when it is
    // created. list, test and extract so show this text too, while build and run replace it with
    // their own.
    app.footer(FOOTER);

    // Each options struct is bound to the parser by reference. They live in main, so that they
    // stay in place through the parse and until the command has run.
    BuildOptions build;
    CLI::Option* archOption = nullptr;
    CLI::App* buildCommand = AddBuildCommand(&app, &build, &archOption);
    ListOptions list;
    CLI::App* listCommand = AddListCommand(&app, &list);
    TestOptions test;
    CLI::App* testCommand = AddTestCommand(&app, &test);
    ExtractOptions extract;
    AddExtractCommand(&app, &extract);
    RunOptions run;
    CLI::App* runCommand = AddRunCommand(&app, &run);

    // Listed only: RewriteHelp has turned "help" into --help before CLI11.
    app.add_subcommand("help", "Show the options of sfxpack or of a subcommand (help SUBCOMMAND)");

    std::string helpCommand;
    int code = ParseCommandLine(app, &arguments, &helpCommand);
    // Zero counts as well: a printed help or version ends the program here with success.
    if (code >= 0)
        return code;
    // Done by hand because the option is not marked as required. By now helpCommand names the help
    // of build.
    if (buildCommand->parsed() && build.Output.empty()) {
        fprintf(stderr, "sfxpack: --output is required (see %s)\n", helpCommand.c_str());
        return EXIT_BAD_USAGE;
    }

    if (buildCommand->parsed()) {
        // The architecture has a default, so its text alone cannot show whether the user chose it;
        // the option's count can.
        build.ArchGiven = archOption->count() > 0;
        return RunBuild(build);
    }
    if (listCommand->parsed())
        return RunList(list);
    if (testCommand->parsed())
        return RunTest(test);
    if (runCommand->parsed())
        return RunUnderWine(run);
    // Reached without a test, because exactly one subcommand was parsed and the others have
    // returned. A new subcommand needs its own branch above, or it would run extract with empty
    // options.
    return RunExtract(extract);
}
