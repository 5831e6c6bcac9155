/*
 * Looks up a program name in a colon-separated list of folders, returning the first absolute
 * folder's executable regular file of that name; FindProgramInPath uses PATH, or
 * kDefaultProgramPath when PATH is unset.
 */
#include "pathsearch/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace pathsearch {

std::string FindProgramIn(const std::string& name, std::string_view path) {
    // Empty names and names with a slash come back unchanged, unsearched.
    if (name.empty() || name.find('/') != std::string::npos) {
        return name;
    }
    size_t start = 0;
    // `<=` lets a trailing empty entry, as in "a:", be visited.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view dir = path.substr(start, end - start);
        // Relative and empty entries are skipped.
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate(dir);
            candidate += '/';
            candidate += name;
            struct stat st;
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        // After the last entry, start becomes size()+1, ending the loop.
        start = end + 1;
    }
    return {};
}

std::string FindProgramInPath(const std::string& name) {
    const char* variable = std::getenv("PATH");
    return FindProgramIn(name, variable != nullptr ? variable : kDefaultProgramPath);
}

}  // namespace pathsearch
