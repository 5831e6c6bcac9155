// CHttpServer::GetUploadFileInfo: one file of a "multipart/form-data" request body. Every
// position is checked against the text's end before it is used.
#include <string>
#include <string_view>

#include "qvbase/logwrapper.h"
#include "tp/http/httpserver.h"

namespace {

QvResult Refuse(const void* self, const char* why) {
    QV_LOG(QV_LOG_WARN, "CHttpServer::GetUploadFileInfo, " << why << self);
    return QV_ERROR_FAILURE;
}

std::string BareFileName(std::string name) {
    size_t cut = name.rfind('\\');
    if (cut == std::string::npos) {
        cut = name.rfind('/');
    }
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

QvResult CHttpServer::GetUploadFileInfo(CDataPackage& body, const char* field,
                                        CStringWrapper& file, CStringWrapper& data) {
    const std::string_view fieldName = field != nullptr ? field : "";
    if (fieldName.empty()) {
        return Refuse(this, "no field name!");
    }
    CStringWrapper type;
    if (m_requestHeaders.GetHeader(HttpAtoms::ContentType, type) == 0 ||
        !StartsWithNoCase(type.str(), "multipart/form-data")) {
        return Refuse(this, "invalid Content-Type:");
    }
    const size_t param = type.str().find("boundary");
    if (param == std::string::npos || param + 9 >= type.size()) {
        return Refuse(this, "boundary param not found!");
    }
    const std::string boundary = type.str().substr(param + 9);
    const std::string text = body.FlattenPackage().str();
    const std::string nameKey = "name=\"";
    size_t at = 0;
    size_t start = 0;
    while (true) {
        const size_t key = text.find(nameKey, at);
        if (key == std::string::npos) {
            return Refuse(this, "'name=\"' not found!");
        }
        start = key + nameKey.size();
        if (text.size() - start <= fieldName.size()) {
            return Refuse(this, "no enough data!");
        }
        if (EqualsNoCase(std::string_view(text).substr(start, fieldName.size()), fieldName) &&
            text[start + fieldName.size()] == '"') {
            break;
        }
        const size_t next = text.find(boundary, start);
        if (next == std::string::npos) {
            return Refuse(this, "beginning boundary string not found!");
        }
        at = next + boundary.size();
    }
    // The file name is looked for in this part's own header lines only.
    const size_t headEnd = text.find("\r\n\r\n", start);
    if (headEnd == std::string::npos) {
        return Refuse(this, "double 'cr-ln' not found!");
    }
    const size_t fileKey = text.find("filename=\"", start);
    if (fileKey == std::string::npos || fileKey > headEnd) {
        Refuse(this, "'filename=\"' not found!");
    } else {
        const size_t close = text.find('"', fileKey + 10);
        if (close == std::string::npos || close > headEnd) {
            return Refuse(this, "'\"' not found!");
        }
        file = CStringWrapper(BareFileName(text.substr(fileKey + 10, close - fileKey - 10)));
    }
    const size_t dataStart = headEnd + 4;
    const size_t end = text.find(boundary, dataStart);
    if (end == std::string::npos || end < dataStart + 4) {
        return Refuse(this, "ending boundary string not found!");
    }
    data = CStringWrapper(text.substr(dataStart, end - 4 - dataStart));
    return QV_OK;
}
