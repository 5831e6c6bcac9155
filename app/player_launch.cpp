// Player launch.

#include "player_launch.h"

#include "base_util.h"
#include "client_config.h"
#include "client_log.h"
#include "win32/shell.h"

namespace {

// The player's path when it exists. The Linux build of a player has no ".exe" ending; the shell
// layer starts such a program under its Windows name, and so is it looked for here.
std::wstring FindPlayer(const wchar_t* relative) {
    const std::wstring folder = GetConfigProgramFolder();
    if (folder.empty()) {
        return L"";
    }
    std::wstring player = folder + relative;
    if (FilePathIsExist(player, false)) {
        return player;
    }
    constexpr std::wstring_view kExe = L".exe";
    if (player.ends_with(kExe)) {
        player.resize(player.size() - kExe.size());
        if (FilePathIsExist(player, false)) {
            return player;
        }
    }
    return L"";
}

// The quoted form's inner text: n backslashes before a quote (or before the closing quote)
// become 2n, and the quote itself gets one more.
std::wstring EscapeInsideQuotes(std::wstring_view argument) {
    std::wstring out;
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out;
}

void StartPlayer(const std::wstring& player, const std::wstring& parameters) {
    LOG_VERBOSE << "player:[" << player << "] parameters:[" << parameters << "]";
    ShellExecuteW(nullptr, L"open", player.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
}

}  // namespace

std::wstring QuoteCommandLineArgument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    return L"\"" + EscapeInsideQuotes(argument) + L"\"";
}

bool PlayGrFile(const std::wstring& path) {
    if (!FilePathIsExist(path, false)) {
        return false;
    }
    const std::wstring player = FindPlayer(kTrelixPlayerPath);
    if (player.empty()) {
        LOG_WARNING << "no replay player at " << std::wstring(kTrelixPlayerPath);
        return false;
    }
    StartPlayer(player, QuoteCommandLineArgument(path));
    return true;
}

bool PlayCcrFile(const std::wstring& path) {
    if (!FilePathIsExist(path, false)) {
        return false;
    }
    const std::wstring player = FindPlayer(kCcrPlayerPath);
    if (player.empty()) {
        LOG_WARNING << "no player at " << std::wstring(kCcrPlayerPath);
        return false;
    }
    StartPlayer(player, L"file=\"" + EscapeInsideQuotes(path) + L"\"");
    return true;
}
