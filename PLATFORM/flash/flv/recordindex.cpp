// CRecordIndex: composes "record.xml" and "livetext.xml" and replaces them on disk.
#include "flash/flv/recordindex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "flash/flv/stdflvrecorder_text.h"
#include "qvbase/logwrapper.h"
#include "qvbase/util.h"

namespace {

using flvrecorder_text::Escape;

// The record types of documents and pages (as the module data's types).
constexpr uint32_t kDocument = 0;
constexpr uint32_t kPage = 1;
using flvrecorder_text::Format;

const char* const kModuleTags[CRecordIndex::kModuleCount] = {
    "<module name =\"document\">",      "<module name=\"annotation\">",
    "<module name=\"vote\">",           "<module name=\"survey\">",
    "<module name=\"document action\">", "<module name=\"as\">",
    "<module name=\"videokey\">",       "<module name=\"animationsetting\">",
    "<module name=\"lottery\">",        "<module name=\"videoparam\">",
    "<module name=\"layout\">",         "<module name=\"multirecord\">",
};

std::string UtcText(int64_t seconds) {
    const time_t value = static_cast<time_t>(seconds);
    struct tm parts {};
    gmtime_r(&value, &parts);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Writes `content` to `path` through "<path>.tmp": write, fsync, rename. False (logged) when any
// step fails; the old file is then untouched.
bool ReplaceFile(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        QV_LOG(QV_LOG_ERROR, "CSTDFLVRecorder, open failed, file=" << temporary.c_str()
                                                                   << ", errno=" << errno);
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            QV_LOG(QV_LOG_ERROR, "CSTDFLVRecorder, write failed, file=" << temporary.c_str()
                                                                        << ", errno=" << errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        QV_LOG(QV_LOG_ERROR, "CSTDFLVRecorder, fsync failed, file=" << temporary.c_str()
                                                                    << ", errno=" << errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        QV_LOG(QV_LOG_ERROR, "CSTDFLVRecorder, rename failed, file=" << path.c_str()
                                                                     << ", errno=" << errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

void CRecordIndex::Reset() {
    m_records.clear();
    m_photos.clear();
    m_pauses.clear();
    m_animations.clear();
    for (size_t i = 0; i < kModuleCount; ++i) {
        ResetModule(static_cast<Module>(i));
    }
    m_strLiveText.clear();
}

void CRecordIndex::ResetModule(Module module) {
    std::string& text = m_modules[module];
    text.clear();
    text.reserve(65535);
    text.assign(kModuleTags[module]);
}

bool CRecordIndex::HasContent(Module module) const {
    return m_modules[module].size() > strlen(kModuleTags[module]);
}

void CRecordIndex::AddAnimation(uint32_t document, uint32_t page, const std::string& setting) {
    m_animations.emplace(std::make_pair(document, page), setting);
}

void CRecordIndex::EndPause(int64_t now) {
    if (!m_pauses.empty()) {
        m_pauses.back().second = now;
    }
}

void CRecordIndex::WriteIndex(const std::string& path, const std::string& liveTextPath,
                              const Header& header, bool final, bool shareRunning) {
    std::string text = ComposeHeader(liveTextPath, header);
    ComposeModules(final, shareRunning, &text);
    text += "</conf>";
    ReplaceFile(path, text);
}

std::string CRecordIndex::ComposeHeader(const std::string& liveTextPath, const Header& header) {
    int64_t end = header.endTime;
    const int64_t earliest = header.startTime + header.lastTime / 1000;
    if (end < earliest) {
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::WriteDataIndex, end time seem wrong, starttime="
                                << static_cast<long long>(header.startTime) << ", duration="
                                << header.lastTime / 1000 << " endtime="
                                << static_cast<long long>(end) << this);
        end = earliest;
    }
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><conf ";
    if (!header.confID.empty() && !header.id.empty()) {
        text += Format("name =\"%s\" id=\"%s\"", Escape(header.confID).c_str(),
                       Escape(header.id).c_str());
    }
    const uint64_t storage = header.storage;
    const uint32_t lastTime = header.lastTime;
    // No time yet: no rate (rather than a division by zero).
    const double kbps = lastTime == 0 ? 0.0 : static_cast<double>(storage) / lastTime * 8.0;
    if (header.split) {
        text += Format(
            " starttime=\"%s\" duration=\"%.3f\" endtime=\"%s\" storage=\"%llu\" kbps=\"%.3f\"  "
            "novideo=\"%s\" videoheight=\"%u\" videowidth=\"%u\" audiocodec=\"%u\" ver=\"2\" ",
            UtcText(header.startTime).c_str(), lastTime * 0.001, UtcText(end).c_str(),
            static_cast<unsigned long long>(storage), kbps, header.noVideo ? "true" : "false",
            header.videoHeight, header.videoWidth, header.audioCodec);
    } else {
        text += Format(
        " starttime=\"%s\" duration=\"%.3f\" endtime=\"%s\"  storage=\"%llu\" kbps=\"%.3f\" "
        "flv=\"%s\" flvstarttimestamp=\"%.3f\" flvstoptime=\"%.3f\" novideo=\"%s\" "
        "videoheight=\"%u\" videowidth=\"%u\" audiocodec=\"%u\" ",
        UtcText(header.startTime).c_str(), lastTime * 0.001, UtcText(end).c_str(),
        static_cast<unsigned long long>(storage), kbps, Escape(header.mediaName).c_str(),
        header.flvStart * 0.001, header.flvStop * 0.001, header.noVideo ? "true" : "false",
        header.videoHeight, header.videoWidth, header.audioCodec);
    }
    if (!m_strLiveText.empty()) {
        ReplaceFile(liveTextPath, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><LiveText>" +
                                      m_strLiveText + "</LiveText>");
        text += " livetextfile=\"livetext.xml\"";
    }
    text += ">";
    return text;
}

void CRecordIndex::ComposeModules(bool final, bool shareRunning, std::string* out) {
    auto hasContent = [this](Module module) { return HasContent(module); };
    auto withEnd = [&](Module module) {
        if (hasContent(module)) {
            out->append(m_modules[module]).append("</module>");
        }
    };
    if (hasContent(kModDocument)) {
        if (hasContent(kModAnimation)) {
            out->append(m_modules[kModAnimation]);
        }
        out->append(m_modules[kModDocument]);
        withEnd(kModAnnotation);
        withEnd(kModAction);
    }
    withEnd(kModVote);
    withEnd(kModSurvey);
    withEnd(kModLottery);
    withEnd(kModLayout);
    if (!shareRunning) {
        withEnd(kModAs);
    }
    withEnd(kModVideoParam);
    std::string photos;
    if (WritePhotoModule(final, &photos) == QV_OK) {
        out->append(photos);
    }
    std::string pauses = "<module name=\"recordpause\">";
    bool anyPause = false;
    for (const auto& [begin, end] : m_pauses) {
        if (begin == 0 || end == 0) {
            QV_LOG(QV_LOG_INFO,
                   "CSTDFLVRecorder::WriteDataIndex, pause start with 0, something wrong" << this);
            continue;
        }
        pauses += Format("<pause begin=\"%s\" end=\"%s\" />", UtcText(begin).c_str(),
                         UtcText(end).c_str());
        anyPause = true;
    }
    if (anyPause) {
        out->append(pauses).append("</module>");
    }
    if (final) {
        m_pauses.clear();
    }
    withEnd(kModMultiRecord);
    withEnd(kModVideoKey);
}

void CRecordIndex::WriteDocumentModule(bool final, const DocumentEnd& end) {
    if (m_records.empty()) {
        return;
    }
    DPState state;
    for (const DocPageRecord& record : m_records) {
        WriteDPXML(record, &state);
    }
    if (final) {
        m_records.clear();
    }
    std::string& module = m_modules[kModDocument];
    if (end.lastWasPage) {
        const uint32_t stop =
            end.documentEndTime != 0xFFFFFFFFu && end.documentEndTime < end.lastTime
                ? end.documentEndTime
                : end.lastTime;
        module += Format(" stoptimestamp=\"%.3f\" />", stop * 0.001);
    }
    module += "</document></module>";
    if (!m_animations.empty()) {
        std::string& animation = m_modules[kModAnimation];
        for (const auto& [key, setting] : m_animations) {
            animation += Format("<docpage docid=\"%u\" pageid=\"%u\">", key.first, key.second);
            animation += setting;
            animation += "</docpage>";
        }
        animation += "</module>";
        if (final) {
            m_animations.clear();
        }
    }
}

QvResult CRecordIndex::WriteDPXML(const DocPageRecord& record, DPState* state) {
    if (record.type != kDocument && record.type != kPage) {
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::WriteDPXML, wrong, type=" << record.type << this);
        return QV_ERROR_WRONG_STATUS;
    }
    uint32_t time = record.time;
    std::string text;
    if (record.type == kDocument) {
        const std::string name = Escape(record.name);
        state->lastDocument = record.id;
        if (state->lastType == 0xff) {
            text = Format("<document name =\"%s\" id = \"%u\" type= \"%d\" timestamp = \"%.3f\">",
                          name.c_str(), record.id, int{record.docType}, time * 0.001);
        } else if (state->lastType == kPage) {
            text = Format(
                " stoptimestamp = \"%.3f\" /></document> <document name =\"%s\" id = \"%u\" "
                "type= \"%d\" timestamp = \"%.3f\">",
                time * 0.001, name.c_str(), record.id, int{record.docType}, time * 0.001);
        } else {
            QvAssertFailed("stdflvrecorder_index.cpp", __LINE__, "FALSE");
            return QV_ERROR_WRONG_STATUS;
        }
    } else {
        if (time != 0 && time == state->lastPageTime) {
            time += 50;
        }
        const std::string title = Escape(record.name);
        const char* speedup = record.speedup != 0 ? "true" : "false";
        const int height = static_cast<int>(record.height);
        const int width = static_cast<int>(record.width);
        const int id = static_cast<int>(record.id);
        const unsigned step = record.step;
        if (state->lastType == kPage) {
            const std::string titled = title.empty() ? "  " : " title=\"" + title + "\" ";
            text = Format(
                " stoptimestamp=\"%.3f\" /><page id = \"%d\"%s%s height = \"%d\" width = \"%d\" "
                "starttimestamp =\"%.3f\" speedup=\"%s\" step=\"%u\" ",
                time * 0.001, id, titled.c_str(), record.attributes.c_str(), height, width,
                time * 0.001, speedup, step);
        } else if (state->lastType == kDocument) {
            const std::string titled = title.empty() ? "  " : " title=\"" + title + "\"  ";
            text = Format(
                "<page id = \"%d\"%s%s height = \"%d\" width = \"%d\" starttimestamp =\"%.3f\" "
                "speedup=\"%s\" step=\"%u\" ",
                id, titled.c_str(), record.attributes.c_str(), height, width,
                state->lastTime * 0.001, speedup, step);
        } else {
            QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::WriteDPXML, wrong type=" << state->lastType
                                                                           << this);
            QvAssertFailed("stdflvrecorder_index.cpp", __LINE__, "FALSE");
            return QV_ERROR_WRONG_STATUS;
        }
        if (!record.url.empty()) {
            text += Format(" url=\"%s\"", Escape(record.url).c_str());
        }
        state->lastPageTime = time;
    }
    m_modules[kModDocument] += text;
    state->lastTime = time;
    state->lastType = record.type;
    return QV_OK;
}

QvResult CRecordIndex::WritePhotoModule(bool final, std::string* text) {
    if (m_photos.empty()) {
        return QV_ERROR_FAILURE;
    }
    *text = "<module name=\"photo\">";
    bool any = false;
    bool haveLast = false;
    uint32_t lastStart = 0;
    for (const PhotoRecord& photo : m_photos) {
        if ((photo.stop != 0 && photo.stop <= photo.start) ||
            (haveLast && photo.start <= lastStart)) {
            continue;
        }
        *text += Format(
            "<photo file=\"%s\" width =\"%u\" height=\"%u\" starttime=\"%.3f\" stoptime=\"%.3f\"/>",
            photo.fileName.c_str(), unsigned{photo.width}, unsigned{photo.height},
            photo.start * 0.001, photo.stop * 0.001);
        lastStart = photo.start;
        haveLast = true;
        any = true;
    }
    if (final) {
        m_photos.clear();
    }
    if (!any) {
        return QV_ERROR_FAILURE;
    }
    *text += "</module>";
    return QV_OK;
}
