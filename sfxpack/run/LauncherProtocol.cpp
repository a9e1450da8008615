/*
 * Turns a LaunchRequest into the launcher's arguments and its one line of standard input, and
 * reads the launcher's output back into a LaunchReport. Values and paths travel as hex, so blanks
 * and quotes in them cannot break an argument or the split of a line into words.
 * ParseLauncherOutput resets the report and then fills it line by line; a file or exit line must
 * name a process that an earlier line reported. After a failure the report holds whatever was read
 * before the bad line, so callers have to go by the return value.
 */
#include "sfxpack/run/LauncherProtocol.h"

#include <stdlib.h>

#include <sstream>

#include "format/HexText.h"
#include "format/LaunchArguments.h"

namespace {

// "-" is the launcher's empty text.
bool Unhex(const std::string& hex, std::string* bytes)
{
    bytes->clear();
    if (hex == "-")
        return true;
    // Two hex digits make one byte: "433a5c" needs room for 3.
    bytes->resize(hex.size() / 2);
    return DecodeHex(hex.data(), hex.size(), &(*bytes)[0]) >= 0;
}

bool Number(const std::string& text, unsigned long long* value)
{
    // Digits only, because strtoull by itself would also take a sign, leading blanks or trailing
    // text: "-1" and "5x" are refused here.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = strtoull(text.c_str(), nullptr, 10);
    return true;
}

} // namespace

std::string QuoteWindowsArgument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    // The run of backslashes not yet written, since the character after it decides how many go
    // out. For a\"b the run is 1 when the quote comes, so 2 * 1 + 1 = 3 backslashes are written:
    // two for the original one, and one that escapes the quote.
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes count literally unless a quote follows them.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
    // The closing quote comes next, so a final run is doubled; otherwise its last backslash would
    // escape that quote.
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

std::vector<std::string> LauncherArguments(const LaunchRequest& request)
{
    std::vector<std::string> arguments{"-"};
    for (const auto& [name, value] : request.Set)
        arguments.push_back("+" + name + "=" + HexOf(value));
    if (!request.CurrentDirectory.empty())
        arguments.push_back("@" + HexOf(request.CurrentDirectory));
    // 30 seconds are sent as 30000. The ull suffix widens the product, which as an int would
    // overflow from 2147484 seconds on.
    if (request.TimeLimitSeconds > 0)
        arguments.push_back(LAUNCH_TIME_LIMIT + std::to_string(request.TimeLimitSeconds * 1000ull));
    if (!request.OutputFile.empty())
        arguments.push_back("O" + HexOf(request.OutputFile));
    if (!request.ErrorFile.empty())
        arguments.push_back("E" + HexOf(request.ErrorFile));
    return arguments;
}

std::string LauncherInput(const LaunchRequest& request)
{
    return HexOf(request.CommandLine) + "\n";
}

const LaunchedProcess* LaunchReport::SetupProgram() const
{
    const LaunchedProcess* package = Package();
    for (const LaunchedProcess& process : Processes) {
        // Matched by parent id in the order of the report, so an earlier process with another
        // parent is passed over.
        if (package && &process != package && process.ParentId == package->Id)
            return &process;
    }
    return nullptr;
}

bool ParseLauncherOutput(const std::string& output, LaunchReport* report, std::string* error)
{
    *report = LaunchReport();
    std::istringstream lines(output);
    std::string line;
    auto find = [&](unsigned long long id) -> LaunchedProcess* {
        for (LaunchedProcess& process : report->Processes) {
            if (process.Id == id)
                return &process;
        }
        return nullptr;
    };
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        if (words.empty())
            continue;
        const std::string& kind = words[0];
        // Fetched again for each line, because the push_back below may move the vector's elements
        // and leave an older pointer dangling.
        const LaunchedProcess* package = report->Package();
        // Tested before the line is parsed, so that a late line changes nothing in the report.
        // Blank lines were skipped above and do not count.
        if (report->Complete || (package && package->ExitCode && kind != "done")) {
            *error = "a line after the launcher's report ended: " + line.substr(0, 200);
            return false;
        }
        unsigned long long id = 0, value = 0;
        // Stays false for an unknown first word or a wrong number of words, which sends the line
        // to the error below.
        bool sound = false;
        if (kind == "process" && words.size() == 6) {
            LaunchedProcess process;
            sound = Number(words[1], &id) && Number(words[2], &value) && Unhex(words[3], &process.Image)
                    && Unhex(words[4], &process.CommandLine) && Unhex(words[5], &process.CurrentDirectory);
            process.Id = (unsigned long)id;
            process.ParentId = (unsigned long)value;
            if (sound)
                report->Processes.push_back(std::move(process));
        } else if (kind == "file" && words.size() == 3) {
            std::string name;
            LaunchedProcess* process = nullptr;
            sound = Number(words[1], &id) && (process = find(id)) && Unhex(words[2], &name);
            if (sound)
                process->Files.push_back(name);
        } else if (kind == "exit" && words.size() == 3) {
            LaunchedProcess* process = nullptr;
            // The lookup comes before the value, and 4294967295 is the largest code that passes,
            // so the cast below loses nothing.
            sound = Number(words[1], &id) && (process = find(id)) && Number(words[2], &value) && value <= UINT32_MAX;
            if (sound && !process->ExitCode)
                process->ExitCode = (uint32_t)value;
        } else if (kind == "start-failed" && words.size() == 2) {
            sound = Number(words[1], &value);
            report->StartError = (unsigned long)value;
        } else if (kind == "timeout" && words.size() == 1) {
            sound = true;
            report->TimedOut = true;
        } else if (kind == "done" && words.size() == 1) {
            sound = true;
            report->Complete = true;
        }
        if (!sound) {
            *error = "unexpected line from the launcher: " + line.substr(0, 200);
            return false;
        }
    }
    // A failed start is a full report without "done"; in other cases its absence means that the
    // output was cut off.
    if (!report->Complete && !report->StartError) {
        *error = "the launcher's report ends early";
        return false;
    }
    return true;
}
