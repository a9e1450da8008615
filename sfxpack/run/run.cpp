// sfxpack run: a smoke run of a package under Wine, for machines without
// Windows (on Windows: run-win32.cpp). The package runs silently in a Wine prefix of its own, as a user
// would start it from their Downloads folder, and the report says what a
// release engineer checks before shipping: the stub's exit code in full,
// its log, the command line and current directory that the setup program
// received, the files beside it, and what was left in TEMP.
//
// The figures and where they come from:
//   exit codes         sfxrun.exe, which starts the package under the Win32
//                      debugging interface (see sfxrun.c)
//   command line,      read by sfxrun.exe from each process as it is
//   current directory  created, before it has run any of its own code
//   files beside it    listed by sfxrun.exe below the setup program's own
//                      folder while the program is held at its creation
//   log                the file that the stub's -f2 names
//   left in TEMP       the prefix's TEMP, read after every Wine process of
//                      the run has ended
//   output, errors     the package's own standard output and error: files
//                      in the prefix that sfxrun.exe gives it
//
// sfxrun.exe reports on its standard output, a socket that only sfxpack
// holds the other end of: the package inherits none of its handles, and a
// socket cannot be opened through /proc. The run is contained (see
// Containment.h and WinePrefix.h); every text that comes from it is escaped
// in the text report.
#include <stdio.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <string.h>

#include "sfxpack/names/CodePage.h"
#include "sfxpack/Commands.h"
#include "sfxpack/run/LauncherProtocol.h"
#include "format/NameRule.h"
#include "sfxpack/names/Names.h"
#include "sfxpack/package/PackageReader.h"
#include "format/SetupCommandLine.h"
#include "sfxpack/run/WinePrefix.h"

namespace {

// The stub's own options that the run gives it: silent, and its log in a
// place of its own. A short path, since the stub passes both on to the setup
// program, whose command line holds 127 characters.
const char LOG_WINDOWS_PATH[] = "C:\\SETUP.LOG";
// The package's own standard output and error, and how much of each the
// report holds.
const char OUTPUT_WINDOWS_PATH[] = "C:\\SETUP.OUT";
const char ERRORS_WINDOWS_PATH[] = "C:\\SETUP.ERR";
const size_t OUTPUT_SHOWN_BYTES = 16384;

// The Windows half of the run for a package's architecture: a debugger of
// the package's own kind.
std::string LauncherName(const std::string& arch)
{
    return arch == "x64" ? "sfxrun64.exe" : "sfxrun.exe";
}

// What a package wrote to one of its standard handles: the start of it.
struct PackageOutput {
    std::vector<std::string> Lines;
    uint64_t Bytes = 0; // all it wrote
};

struct SmokeRun {
    std::string Package;
    std::string Containment;
    bool Contained = false;
    std::string Template; // what became of the cached template
    std::vector<std::string> Drives; // "D: /host/folder (read-only)"
    PackageOutput Output, Errors;
    std::string CommandLine;
    std::string CurrentDirectory;
    std::string Temp;
    LaunchReport Launch;
    std::vector<std::string> Log;
    std::vector<std::string> LeftInTemp;
    std::vector<UnixProcess> UnixProcesses;
    std::string KeptPrefix; // empty unless --keep
};

// What a run without namespaces leaves the package, in words a user cannot
// miss: root's run is nobody's, whom other users' files keep out as they
// keep out any user; a plain user's is the user.
std::string UncontainedText()
{
    return RunIdentity::ForThisCaller().Changed()
               ? "not contained: the package runs as nobody, can read what every user may read and can reach "
                 "other uncontained runs"
               : "not contained: the package can read your files and environment";
}

// --require-containment's refusal of a run that would have no namespaces.
Failure UncontainedRefusal(const std::string& why)
{
    return CannotRunHere("run", "refused: " + why + ", and --require-containment asks for namespaces: the package "
                                "would not be contained");
}


// Every file and folder below root, relative, with backslashes; folders
// end in one.
std::vector<std::string> FilesBelow(const fs::path& root)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::string name = Utf8FromPath(it->path().lexically_relative(root));
        std::replace(name.begin(), name.end(), '/', '\\');
        if (it->is_directory(error) && !it->is_symlink(error))
            name += '\\';
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TextLines(const std::string& contents, const CodePage& codePage)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        std::string line = contents.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(DisplayText(codePage, line));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> LogLines(const fs::path& path, const CodePage& codePage)
{
    std::string contents, error;
    if (!ReadWholeFile(path, &contents, &error))
        return {};
    return TextLines(contents, codePage);
}

PackageOutput ReadPackageOutput(const fs::path& path, const CodePage& codePage)
{
    PackageOutput output;
    std::string contents, error;
    if (!ReadWholeFile(path, &contents, &error))
        return output;
    output.Bytes = contents.size();
    if (contents.size() > OUTPUT_SHOWN_BYTES)
        contents.resize(OUTPUT_SHOWN_BYTES);
    output.Lines = TextLines(contents, codePage);
    return output;
}

// The name the package gets in the prefix: its own, unless Windows could
// not hold it.
std::string WindowsFileName(const fs::path& package)
{
    std::string name = Utf8FromPath(package.filename());
    if (name.empty() || ForbiddenNameCharacter(name) != 0
        || CheckRelativeName(name.data(), (int)name.size(), nullptr, nullptr) != NAME_SAFE)
        return "package.exe";
    return name;
}

// The run's prefix, a copy of the template: the maps of --map and
// --map-rw, the launcher staged in it, and the package in the user's
// Downloads folder as packageName, where a browser puts it. Fills the run's
// drives, folders and kept prefix; *stagedLauncher: the launcher's Windows
// path.
bool PreparePrefix(const RunOptions& options, const fs::path& templatePrefix, bool booted, bool namespaces,
                   const fs::path& launcher, const fs::path& package, const std::string& packageName,
                   RunPrefix* prefix, SmokeRun* run, std::string* stagedLauncher, Failure* failure)
{
    if (!prefix->Create(templatePrefix, booted, failure))
        return false;
    if (options.Keep) {
        prefix->Keep();
        run->KeptPrefix = Utf8FromPath(prefix->Path());
    }
    // A read-only map needs the run's own mount namespace.
    std::string error;
    for (size_t i = 0; i < options.Maps.size() + options.WritableMaps.size(); i++) {
        bool writable = i >= options.Maps.size();
        const std::string& folder = writable ? options.WritableMaps[i - options.Maps.size()] : options.Maps[i];
        if (!writable && !namespaces) {
            *failure = BadUsage("--map", "this host gives the run no mount namespace, in which alone a folder "
                                         "can be mapped read-only: use --map-rw, or leave the folder out");
            return false;
        }
        std::string drive;
        if (!prefix->MapDrive(PathFromUtf8(folder), writable, &drive, &error)) {
            *failure = BadUsage(writable ? "--map-rw" : "--map", error);
            return false;
        }
        run->Drives.push_back(drive + " " + folder + (writable ? " (writable)" : " (read-only)"));
    }
    // A copy in the prefix, which the run reaches whatever it hides.
    *stagedLauncher = prefix->Stage(launcher, &error);
    if (stagedLauncher->empty()) {
        *failure = BadInput("run", "cannot copy the launcher: " + error);
        return false;
    }

    // Where a user's browser puts the package, and where Explorer starts it.
    std::string downloads = prefix->UserWindowsFolder() + "\\Downloads";
    if (prefix->Place(package, downloads + "\\" + packageName, &error).empty()) {
        *failure = BadInput(options.Package, "cannot copy into the Wine prefix: " + error);
        return false;
    }
    run->Package = Utf8FromPath(package);
    run->CurrentDirectory = downloads;
    run->Temp = prefix->UserWindowsFolder() + "\\AppData\\Local\\Temp";
    return true;
}

// The package's command line, as Explorer would start it from the Downloads
// folder, with the stub's silent mode, the run's log, the arguments and the
// password; *shown: the same with the password left out, for the report.
std::string PackageCommandLine(const RunOptions& options, const SmokeRun& run, const std::string& packageName,
                               const std::string& password, bool passwordGiven, std::string* shown)
{
    // A password given to the stub (-p...) is never shown in the report.
    std::string commandLine = QuoteWindowsArgument(run.CurrentDirectory + "\\" + packageName) + " " + SILENT_OPTION + " "
                              + LOG_OPTION + LOG_WINDOWS_PATH;
    *shown = commandLine;
    for (const std::string& argument : options.Arguments) {
        bool password = argument.compare(0, OPTION_PREFIX_LENGTH(PASSWORD_OPTION), PASSWORD_OPTION) == 0;
        commandLine += " " + QuoteWindowsArgument(argument);
        *shown += " " + (password ? std::string(PASSWORD_OPTION) + "***" : QuoteWindowsArgument(argument));
    }
    // The command line reaches the launcher on its standard input, so the
    // password stands in no argument list on this side.
    if (passwordGiven) {
        commandLine += " " + QuoteWindowsArgument(PASSWORD_OPTION + password);
        *shown += std::string(" ") + PASSWORD_OPTION + "***";
    }
    return commandLine;
}

// Starts the package through the staged launcher, contained, waits for the
// whole run to end and reads the launcher's report into run->Launch.
bool Launch(const RunOptions& options, const WineTools& tools, const std::string& launcherName,
            const std::string& stagedLauncher, const std::string& commandLine,
            const std::vector<std::string>& environment, RunPrefix* prefix, SmokeRun* run, Failure* failure)
{
    LaunchRequest request;
    request.CommandLine = commandLine;
    request.Set = {{"TEMP", run->Temp}, {"TMP", run->Temp}};
    request.CurrentDirectory = run->CurrentDirectory;
    request.TimeLimitSeconds = options.TimeoutSeconds;
    request.OutputFile = OUTPUT_WINDOWS_PATH;
    request.ErrorFile = ERRORS_WINDOWS_PATH;
    std::vector<std::string> arguments{stagedLauncher};
    for (const std::string& argument : LauncherArguments(request))
        arguments.push_back(argument);
    ContainedResult wine;
    std::string error;
    if (!prefix->RunWine(arguments, LauncherInput(request), environment, &wine, &error)) {
        // Namespaces that were there when the run began and not when Wine
        // started: refused as before anything ran.
        *failure = wine.Refused ? UncontainedRefusal(wine.Unavailable) : BadInput("run", error);
        return false;
    }
    run->Contained = !wine.Namespaces.empty();
    run->Containment = run->Contained ? wine.Namespaces : UncontainedText() + " (" + wine.Unavailable + ")";
    run->UnixProcesses = wine.UnixProcesses;
    // Whatever the package left running ends with the prefix's server.
    prefix->StopServer();
    run->Template = prefix->TemplateState();
    if (InterruptGuard::Interrupted()) {
        *failure = BadInput("run", "interrupted");
        return false;
    }

    if (!ParseLauncherOutput(wine.Output, &run->Launch, &error)) {
        std::string said = EscapeControlCharacters(LastLine(wine.Errors));
        *failure = BadInput(Utf8FromPath(tools.Loader),
                            "could not run " + launcherName + " (exit status " + std::to_string(wine.ExitStatus)
                                + (said.empty() ? "" : ": " + said) + "; " + error + ")");
        return false;
    }
    if (run->Launch.StartError) {
        *failure = BadInput(options.Package,
                            "Wine could not start it (Windows error " + std::to_string(*run->Launch.StartError) + ")");
        return false;
    }
    return true;
}

// What the run left to read once it has ended: the log, the package's
// output and errors, and what is left in TEMP.
void Collect(const RunPrefix& prefix, const CodePage& codePage, SmokeRun* run)
{
    run->Log = LogLines(prefix.UnixPath(LOG_WINDOWS_PATH), codePage);
    run->Output = ReadPackageOutput(prefix.UnixPath(OUTPUT_WINDOWS_PATH), codePage);
    run->Errors = ReadPackageOutput(prefix.UnixPath(ERRORS_WINDOWS_PATH), codePage);
    run->LeftInTemp = FilesBelow(prefix.UnixPath(run->Temp));
}

bool Run(const RunOptions& options, SmokeRun* run, Failure* failure)
{
    for (const std::string& argument : options.Arguments) {
        if (argument.compare(0, OPTION_PREFIX_LENGTH(LOG_OPTION), LOG_OPTION) == 0) {
            *failure = BadUsage(argument, "sfxpack run gives the package a log of its own: leave -f2 out");
            return false;
        }
    }
    std::string error;
    std::unique_ptr<CodePage> codePage = CodePage::Open(options.CodePage, &error);
    if (!codePage) {
        *failure = BadUsage("--codepage", error);
        return false;
    }
    fs::path package = fs::absolute(PathFromUtf8(options.Package));
    PackageReader reader;
    if (!reader.Open(package, failure))
        return false;
    const char* arch = PeArchName(reader.Layout().Machine);
    if (!arch) {
        *failure = BadInput(options.Package, "its stub is a program for neither 32-bit nor 64-bit x86 Windows");
        return false;
    }
    std::string launcherName = LauncherName(arch);
    fs::path launcher = ExecutablePath().parent_path() / launcherName;
    if (!fs::is_regular_file(launcher)) {
        *failure = BadInput(Utf8FromPath(launcher), "missing: sfxpack run needs it beside sfxpack");
        return false;
    }
    std::string password;
    bool passwordGiven = false;
    if (!ResolvePassword(options.Password, &password, &passwordGiven, failure))
        return false;
    std::vector<std::string> environment;
    for (const std::string& entry : options.Environment) {
        std::string name = entry.substr(0, entry.find('=')), value;
        if (name.empty()) {
            *failure = BadUsage("--env", "wants NAME=VALUE or NAME: " + EscapeControlCharacters(entry));
            return false;
        }
        if (entry.find('=') != std::string::npos)
            environment.push_back(entry);
        else if (Utf8Environment(name.c_str(), &value))
            environment.push_back(name + "=" + value);
    }

    // Said before anything runs: a run without namespaces, or none at all.
    ContainmentChoice choice;
    choice.Namespaces = !options.WithoutNamespaces && NamespacesAvailable(&choice.Why);
    if (options.WithoutNamespaces)
        choice.Why = "namespaces turned off for a test";
    choice.RequireNamespaces = options.RequireContainment;
    if (!choice.Namespaces && options.RequireContainment) {
        *failure = UncontainedRefusal(choice.Why);
        return false;
    }
    if (!choice.Namespaces)
        fprintf(stderr, "sfxpack: warning: run: %s\n", UncontainedText().c_str());

    // An interrupted run still stops its Wine server and removes its prefix.
    InterruptGuard interrupts;
    WineTools tools;
    fs::path templatePrefix;
    bool booted = false;
    if (!FindWine(arch, &tools, failure) || !EnsureTemplatePrefix(tools, &templatePrefix, &booted, failure))
        return false;
    RunPrefix prefix(tools, choice);
    std::string packageName = WindowsFileName(package), stagedLauncher;
    if (!PreparePrefix(options, templatePrefix, booted, choice.Namespaces, launcher, package, packageName, &prefix,
                       run, &stagedLauncher, failure))
        return false;
    std::string commandLine =
        PackageCommandLine(options, *run, packageName, password, passwordGiven, &run->CommandLine);
    if (!Launch(options, tools, launcherName, stagedLauncher, commandLine, environment, &prefix, run, failure))
        return false;
    Collect(prefix, *codePage, run);
    return true;
}

// Characters, not bytes, of UTF-8 text.
size_t CharacterCount(const std::string& utf8)
{
    return (size_t)std::count_if(utf8.begin(), utf8.end(), [](char c) { return ((unsigned char)c & 0xC0) != 0x80; });
}

nlohmann::json ExitCodeJson(const std::optional<uint32_t>& code)
{
    return code ? nlohmann::json(*code) : nlohmann::json();
}

nlohmann::json ProcessJson(const LaunchedProcess& process)
{
    nlohmann::json json;
    json["image"] = process.Image;
    json["command_line"] = process.CommandLine;
    json["command_line_length"] = CharacterCount(process.CommandLine);
    json["current_directory"] = process.CurrentDirectory;
    json["exit_code"] = ExitCodeJson(process.ExitCode);
    std::vector<std::string> files = process.Files;
    std::sort(files.begin(), files.end());
    json["files"] = files;
    return json;
}

void PrintJson(const SmokeRun& run)
{
    const LaunchedProcess* package = run.Launch.Package();
    const LaunchedProcess* setup = run.Launch.SetupProgram();
    nlohmann::json others = nlohmann::json::array();
    for (const LaunchedProcess& process : run.Launch.Processes) {
        if (&process != package && &process != setup)
            others.push_back(ProcessJson(process));
    }
    nlohmann::json unixProcesses = nlohmann::json::array();
    for (const UnixProcess& process : run.UnixProcesses)
        unixProcesses.push_back({{"program", process.Program}, {"arguments", process.Arguments}});
    nlohmann::json json;
    json["package"] = run.Package;
    json["contained"] = run.Contained;
    json["containment"] = run.Containment;
    json["template"] = run.Template;
    json["drives"] = run.Drives;
    json["command_line"] = run.CommandLine;
    json["current_directory"] = run.CurrentDirectory;
    json["temp"] = run.Temp;
    json["exit_code"] = package ? ExitCodeJson(package->ExitCode) : nlohmann::json();
    json["timed_out"] = run.Launch.TimedOut;
    json["log"] = run.Log;
    json["output"] = {{"lines", run.Output.Lines}, {"bytes", run.Output.Bytes}};
    json["errors"] = {{"lines", run.Errors.Lines}, {"bytes", run.Errors.Bytes}};
    json["setup_program"] = setup ? ProcessJson(*setup) : nlohmann::json();
    json["other_processes"] = others;
    json["unix_processes"] = unixProcesses;
    json["left_in_temp"] = run.LeftInTemp;
    json["kept_prefix"] = run.KeptPrefix.empty() ? nlohmann::json() : nlohmann::json(run.KeptPrefix);
    printf("%s\n", json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

std::string ExitText(const LaunchedProcess& process)
{
    return process.ExitCode ? std::to_string(*process.ExitCode) : "none: still running when the package ended";
}

// One line of the text report; the value may come from the run, and shows
// as the characters it holds, whatever a terminal would make of them.
void PrintField(const char* heading, const std::string& value)
{
    printf("%-18s%s\n", heading, EscapeTerminalControls(value).c_str());
}

// A Unix process as a command line: its program, then its arguments.
std::string UnixCommandLine(const UnixProcess& process)
{
    std::string line = process.Program;
    for (size_t i = process.Program.empty() ? 0 : 1; i < process.Arguments.size(); i++)
        line += (line.empty() ? "" : " ") + process.Arguments[i];
    return line;
}

void PrintList(const char* heading, const std::vector<std::string>& items, const char* empty)
{
    if (items.empty())
        printf("%-18s%s\n", heading, empty);
    for (size_t i = 0; i < items.size(); i++)
        PrintField(i == 0 ? heading : "", items[i]);
}

void PrintOutput(const char* heading, const PackageOutput& output)
{
    PrintList(heading, output.Lines, "(nothing)");
    if (output.Bytes > OUTPUT_SHOWN_BYTES)
        printf("%-18s(%llu bytes in all, the first %zu shown)\n", "", (unsigned long long)output.Bytes,
               OUTPUT_SHOWN_BYTES);
}

void PrintText(const SmokeRun& run, int timeoutSeconds)
{
    const LaunchedProcess* package = run.Launch.Package();
    const LaunchedProcess* setup = run.Launch.SetupProgram();
    PrintField("package:", run.Package);
    PrintField("contained:", run.Containment);
    PrintField("template:", run.Template);
    PrintList("drives:", run.Drives, "C: alone");
    PrintField("started as:", run.CommandLine);
    PrintField("started in:", run.CurrentDirectory);
    if (run.Launch.TimedOut)
        printf("%-18snone: ended after the time limit of %d s\n", "exit code:", timeoutSeconds);
    else
        printf("%-18s%s\n", "exit code:", package ? ExitText(*package).c_str() : "none");
    PrintList("log:", run.Log, "(empty)");
    PrintOutput("output:", run.Output);
    PrintOutput("errors:", run.Errors);
    if (setup) {
        PrintField("setup program:", setup->Image);
        PrintField("  command line:", setup->CommandLine);
        printf("%-18s%zu characters\n", "", CharacterCount(setup->CommandLine));
        PrintField("  current folder:", setup->CurrentDirectory);
        printf("%-18s%s\n", "  exit code:", ExitText(*setup).c_str());
        std::vector<std::string> files = setup->Files;
        std::sort(files.begin(), files.end());
        PrintList("  beside it:", files, "(nothing)");
    } else {
        printf("%-18s%s\n", "setup program:", "none ran");
    }
    for (const LaunchedProcess& process : run.Launch.Processes) {
        if (&process == package || &process == setup)
            continue;
        PrintField("other process:", process.CommandLine);
        printf("%-18s%s\n", "  exit code:", ExitText(process).c_str());
    }
    for (const UnixProcess& process : run.UnixProcesses)
        PrintField("unix process:", UnixCommandLine(process));
    PrintField("TEMP:", run.Temp);
    PrintList("left in TEMP:", run.LeftInTemp, "(nothing)");
    if (!run.KeptPrefix.empty())
        PrintField("kept prefix:", run.KeptPrefix + " (WINEPREFIX=" + run.KeptPrefix + " wine ...)");
}

} // namespace

int RunUnderWine(const RunOptions& options)
{
    SmokeRun run;
    Failure failure;
    if (!Run(options, &run, &failure))
        return ReportFailure(failure);
    if (options.Json)
        PrintJson(run);
    else
        PrintText(run, options.TimeoutSeconds);
    const LaunchedProcess* package = run.Launch.Package();
    bool passed = !run.Launch.TimedOut && package && package->ExitCode && *package->ExitCode == 0;
    return passed ? EXIT_OK : EXIT_BAD_INPUT;
}
