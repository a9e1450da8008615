/*
 * Settles the password from the first source that is set; a later source is not consulted once an
 * earlier one is present, even if reading that one fails.
 */
#include "sfxpack/Commands.h"

#include "sfxpack/platform/File.h"
#include "sfxpack/platform/Platform.h"

bool ResolvePassword(const PasswordOptions& options, std::string* password, bool* given, Failure* failure)
{
    *given = false;
    password->clear();
    if (!options.File.empty()) {
        std::string contents, error;
        if (!ReadWholeFile(PathFromUtf8(options.File), &contents, &error)) {
            *failure = BadInput(options.File, "cannot read: " + error);
            return false;
        }
        // The first line, without its line end.
        size_t end = contents.find_first_of("\r\n");
        *password = contents.substr(0, end);
        *given = true;
        return true;
    }
    // What counts is whether the text is present, not whether it is filled: an empty password
    // supplied here still sets *given.
    if (options.Text) {
        *password = *options.Text;
        *given = true;
        return true;
    }
    std::string fromEnvironment;
    if (Utf8Environment("SFXPACK_PASSWORD", &fromEnvironment)) {
        *password = fromEnvironment;
        *given = true;
    }
    return true;
}
