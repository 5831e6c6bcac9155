#include "autostart.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "pathsearch/private_folder.h"
#include "profile/locked_file.h"
#include "profile/text_utf.h"

namespace compat_win32 {
namespace {

constexpr std::string_view kSuffix = ".desktop";

std::string AutostartFolder() {
    return ConfigHome() + "/autostart";
}

bool IsFileName(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") {
        return false;
    }
    for (const wchar_t c : name) {
        if (c == L'/' || c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// The entry's file for `name`: an existing file whose name matches without case, else the
// file the name spells.
std::string EntryPath(std::wstring_view name) {
    const std::string folder = AutostartFolder();
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::optional<std::string> found;
        while (const dirent* entry = ::readdir(dir)) {
            std::string_view file = entry->d_name;
            if (file.size() > kSuffix.size() && file.ends_with(kSuffix) &&
                EqualsIgnoreCase(Utf8ToWide(file.substr(0, file.size() - kSuffix.size())), name)) {
                found = folder + "/" + std::string(file);
                break;
            }
        }
        ::closedir(dir);
        if (found) {
            return *found;
        }
    }
    return folder + "/" + WideToUtf8(name) + std::string(kSuffix);
}

// Key-file string escapes (the layer below the Exec quoting).
std::string EscapeKeyFileString(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    if (!out.empty() && out.front() == ' ') {
        out.replace(0, 1, "\\s");
    }
    return out;
}

std::string UnescapeKeyFileString(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += text[i];
        }
    }
    return out;
}

std::string UndoubledPercent(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
        }
    }
    return out;
}

// The program of an Exec value that is one quoted argument (as this layer writes it) or one
// bare word; any other command line is returned as it stands.
std::string ProgramOfExec(std::string_view exec) {
    if (exec.size() >= 2 && exec.front() == '"') {
        std::string arg;
        for (size_t i = 1; i < exec.size(); ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) {
                arg += exec[++i];
            } else if (exec[i] == '"') {
                if (i + 1 == exec.size()) {
                    return UndoubledPercent(arg);
                }
                break;
            } else {
                arg += exec[i];
            }
        }
    } else if (exec.find(' ') == std::string_view::npos) {
        return UndoubledPercent(exec);
    }
    return std::string(exec);
}

}  // namespace

std::string ConfigHome() {
    const char* xdg = ::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const std::string home = pathsearch::ExistingHome();
    if (!home.empty()) {
        return home + "/.config";
    }
    // A user without a home (a system user, HOME=/nonexistent): the user's folder in the
    // temporary area, one for every run, so that what is stored is found again.
    const std::string own = pathsearch::UserFolderInTemporaryArea("config");
    if (!own.empty()) {
        return own;
    }
    const char* named = ::getenv("HOME");
    return std::string(named != nullptr ? named : "") + "/.config";  // fails where it is used
}

std::string DesktopExecValue(std::string_view program) {
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';  // a field code otherwise
        }
        quoted += c;
    }
    quoted += '"';
    return EscapeKeyFileString(quoted);
}

int WriteAutostartEntry(std::wstring_view name, std::wstring_view program) {
    if (!IsFileName(name)) {
        return EINVAL;
    }
    if (const int err = MakeDirectories(AutostartFolder(), 0755); err != 0) {
        return err;
    }
    const std::string content =
        "[Desktop Entry]\nType=Application\nName=" + EscapeKeyFileString(WideToUtf8(name)) +
        "\nExec=" + DesktopExecValue(WideToUtf8(program)) +
        "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return ReplaceFile(EntryPath(name), content);
}

int ReadAutostartEntry(std::wstring_view name, std::wstring* program) {
    if (!IsFileName(name)) {
        return EINVAL;
    }
    std::string content;
    if (const int err = ReadWholeFile(EntryPath(name), &content); err != 0) {
        return err;
    }
    bool in_main_group = false;
    std::string_view rest = content;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.starts_with("[")) {
            in_main_group = line == "[Desktop Entry]";
        } else if (in_main_group && line.starts_with("Exec=")) {
            line.remove_prefix(5);
            *program = Utf8ToWide(ProgramOfExec(UnescapeKeyFileString(line)));
            return 0;
        }
    }
    return ENOENT;  // an entry that runs nothing
}

int RemoveAutostartEntry(std::wstring_view name) {
    if (!IsFileName(name)) {
        return EINVAL;
    }
    return ::unlink(EntryPath(name).c_str()) == 0 ? 0 : errno;
}

}  // namespace compat_win32
