#pragma once
// A program folder of the player's own for one test.

#include <filesystem>
#include <string>

#include "oxla_testing/temp_dir.h"

namespace player_test {

// A name for the program of tests whose players run for long: the client's quit ends every
// process of the user whose program is named TrelixPlayer, and a client test quitting beside a
// player test ended its player in the middle (with status 0, by SIGTERM).
inline constexpr const char* kPlayerNameOfItsOwn = "TrelixPlayerUnderTest";

// Makes `folder` a program folder of the player (the program file, named `name`, and its web
// engine module linked, its pages and languages copied) and gives the program's path. The player
// keeps its log and its log archives beside its program file: started from the build folder,
// every test's player would write there, and players of programs running side by side would
// archive each other's logs.
inline std::string MakePlayerProgramFolder(const std::string& folder,
                                           const std::string& name = "TrelixPlayer") {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    const std::string program = folder + "/" + name;
    oxla_testing::LinkOrCopyFile(TRELIXPLAYER_BIN, program);
    oxla_testing::LinkOrCopyFile(TRELIXPLAYER_WEB_ENGINE, folder + "/libTrelixPlayerWeb.so");
    fs::copy(std::string(PLAYER_PROGRAM_DIR) + "/webplayer", folder + "/webplayer",
             fs::copy_options::recursive);
    fs::copy(std::string(PLAYER_PROGRAM_DIR) + "/lang", folder + "/lang",
             fs::copy_options::recursive);
    return program;
}

}  // namespace player_test
