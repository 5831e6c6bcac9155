// The recording site as the stand-in plays it: the sign-in for one recording
// ("/webcast/site/loginVodEnhanced", or "/training/..." for the training service) with each
// reply the site gives, and published recordings: an index listing the recording's files and
// the files themselves, served with ranges. Helpers over StandinServer's public calls; any
// thread, like the server's own.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "standin_server.h"

namespace oxla_standin {

inline constexpr char kVodSignInPath[] = "/webcast/site/loginVodEnhanced";
inline constexpr char kVodTrainingSignInPath[] = "/training/site/loginVodEnhanced";

struct VodFile {
    std::string name;
    std::string content;
};

// The index text: <recording><file name=".." size=".."/>...</recording>; sizes only when
// `withSizes`.
std::string VodIndexXml(const std::vector<VodFile>& files, bool withSizes = true);

// Publishes the files under "/vod/<id>/" and their index at "/vod/<id>/index.xml"; returns the
// index's full address on this server.
std::string PublishVodRecording(StandinServer& server, const std::string& id,
                                const std::vector<VodFile>& files, bool withSizes = true);

// Sign-in replies. Accepted: "result" "1" with every field the site sends and the index
// address; refused: "result" the site's refusal code (2 fetch failed, 3 and 6 not found, 4 and
// 5 passwords wrong, 7 account or password wrong, 10 the k check failed); a text that is not
// JSON; any body a test gives (mistyped fields); and an accepted reply held back `delay`.
ScriptedReply VodSignInAccepted(const std::string& xmlUrl);
ScriptedReply VodSignInRefused(int code);
ScriptedReply VodSignInNotJson();
ScriptedReply VodSignInBody(const std::string& body);
ScriptedReply VodSignInSlow(const std::string& xmlUrl, std::chrono::milliseconds delay);

// Answers the sign-in of the webcast (serviceType other than 1) or training service.
void SetVodSignInReply(StandinServer& server, ScriptedReply reply, int serviceType = 0);

}  // namespace oxla_standin
