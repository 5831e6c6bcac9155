#include "standin_vodsite.h"

namespace oxla_standin {

std::string VodIndexXml(const std::vector<VodFile>& files, bool withSizes) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<recording>\n";
    for (const auto& file : files) {
        xml += "  <file name=\"" + file.name + "\"";
        if (withSizes) {
            xml += " size=\"" + std::to_string(file.content.size()) + "\"";
        }
        xml += "/>\n";
    }
    return xml + "</recording>\n";
}

std::string PublishVodRecording(StandinServer& server, const std::string& id,
                                const std::vector<VodFile>& files, bool withSizes) {
    const std::string folder = "/vod/" + id + "/";
    for (const auto& file : files) {
        server.AddFile(folder + file.name, file.content);
    }
    server.AddFile(folder + "index.xml", VodIndexXml(files, withSizes), "text/xml");
    return server.Url(folder + "index.xml");
}

ScriptedReply VodSignInAccepted(const std::string& xmlUrl) {
    ScriptedReply reply;
    reply.body = "{\"result\":\"1\",\"albBak\":\"alb2.example\",\"albBakPort\":\"8080\","
                 "\"albPort\":\"80\",\"connectSvr\":\"svr.example\",\"loop\":false,"
                 "\"siteId\":17,\"tid\":\"t-1\",\"vodId\":\"v-1\",\"vodSubject\":\"Lesson\","
                 "\"xmlUrl\":\"" + xmlUrl + "\"}";
    return reply;
}

ScriptedReply VodSignInRefused(int code) {
    ScriptedReply reply;
    reply.body = "{\"result\":\"" + std::to_string(code) + "\"}";
    return reply;
}

ScriptedReply VodSignInNotJson() {
    ScriptedReply reply;
    reply.content_type = "text/html";
    reply.body = "<html><body>busy</body></html>";
    return reply;
}

ScriptedReply VodSignInBody(const std::string& body) {
    ScriptedReply reply;
    reply.body = body;
    return reply;
}

ScriptedReply VodSignInSlow(const std::string& xmlUrl, std::chrono::milliseconds delay) {
    ScriptedReply reply = VodSignInAccepted(xmlUrl);
    reply.delay = delay;
    return reply;
}

void SetVodSignInReply(StandinServer& server, ScriptedReply reply, int serviceType) {
    server.SetReply(serviceType == 1 ? kVodTrainingSignInPath : kVodSignInPath, std::move(reply));
}

}  // namespace oxla_standin
