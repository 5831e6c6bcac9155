// Starting the outside players for a downloaded recording: the replay player for ".gr" packages
// and the other vendor's player for ".ccr" files, both under the program folder. Any thread;
// stateless. The client does not wait for the player and reads no result from it.
#pragma once

#include <string>
#include <string_view>

// The replay player, relative to the program folder.
inline constexpr wchar_t kTrelixPlayerPath[] = L"ruzurizo/TrelixPlayer.exe";
// The other vendor's player, relative to the program folder.
inline constexpr wchar_t kCcrPlayerPath[] = L"ccrplayer/ccrplayer.exe";

// `argument` written so that the command-line split (CommandLineToArgvW's rules) gives it back as
// one argument: unchanged when it holds no blank, tab or double quote and is not empty, else in
// double quotes with quotes and the backslashes before them escaped.
std::wstring QuoteCommandLineArgument(std::wstring_view argument);

// Starts the replay player with the recording's path as its one argument (quoted when it holds a
// blank). Nothing, and false, when the recording or the player does not exist.
bool PlayGrFile(const std::wstring& path);
// Starts the other vendor's player with the one argument "file=" + the path (always quoted on the
// command line). Nothing, and false, when the file or the player does not exist.
bool PlayCcrFile(const std::wstring& path);
