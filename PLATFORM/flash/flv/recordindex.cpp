// CSTDFLVRecorder: the index "record.xml" and "livetext.xml". Both are rewritten whole at every
// checkpoint and at Stop, each through a temporary file that replaces the old one only once it
// is complete on disk: a crash mid-write leaves the previous index as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "flash/flv/stdflvrecorder.h"
#include "flash/flv/stdflvrecorder_text.h"
#include "qvbase/logwrapper.h"
#include "qvbase/util.h"

namespace {

using flvrecorder_text::Escape;
using flvrecorder_text::Format;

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

void CSTDFLVRecorder::WriteDataIndex(bool final) {
    std::string text = ComposeIndexHeader(final);
    ComposeModules(final, &text);
    text += "</conf>";
    ReplaceFile(m_strIndexPath, text);
}

std::string CSTDFLVRecorder::ComposeIndexHeader(bool final) {
    int64_t end = Now();
    const int64_t earliest = m_tStartTime + m_dwLastTime / 1000;
    if (end < earliest) {
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::WriteDataIndex, end time seem wrong, starttime="
                                << static_cast<long long>(m_tStartTime) << ", duration="
                                << m_dwLastTime / 1000 << " endtime="
                                << static_cast<long long>(end) << this);
        end = earliest;
    }
    if (m_dwStartAVTime < m_dwStartTime) {
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::WriteDataIndex, m_dwStartAVTime="
                                << m_dwStartAVTime << ", m_dwStartTime=" << m_dwStartTime
                                << this);
        m_dwStartAVTime = m_dwStartTime;
    }
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><conf ";
    if (!m_strConfID.empty() && !m_strId.empty()) {
        text += Format("name =\"%s\" id=\"%s\"", Escape(m_strConfID).c_str(),
                       Escape(m_strId).c_str());
    }
    uint64_t storage = m_storedBytes;
    if (m_pWriter && !final) {
        const int64_t length = m_pWriter->Tell();
        storage += length > 0 ? static_cast<uint64_t>(length) : 0;
    }
    // No time yet: no rate (rather than a division by zero).
    const double kbps =
        m_dwLastTime == 0 ? 0.0 : static_cast<double>(storage) / m_dwLastTime * 8.0;
    if (m_bSplit) {
        text += Format(
            " starttime=\"%s\" duration=\"%.3f\" endtime=\"%s\" storage=\"%llu\" kbps=\"%.3f\"  "
            "novideo=\"%s\" videoheight=\"%u\" videowidth=\"%u\" audiocodec=\"%u\" ver=\"2\" ",
            UtcText(m_tStartTime).c_str(), m_dwLastTime * 0.001, UtcText(end).c_str(),
            static_cast<unsigned long long>(storage), kbps, m_bNoVideo ? "true" : "false",
            m_dwVideoHeight, m_dwVideoWidth, m_dwAudioCodec);
    } else {
        text += Format(
        " starttime=\"%s\" duration=\"%.3f\" endtime=\"%s\"  storage=\"%llu\" kbps=\"%.3f\" "
        "flv=\"%s\" flvstarttimestamp=\"%.3f\" flvstoptime=\"%.3f\" novideo=\"%s\" "
        "videoheight=\"%u\" videowidth=\"%u\" audiocodec=\"%u\" ",
        UtcText(m_tStartTime).c_str(), m_dwLastTime * 0.001, UtcText(end).c_str(),
        static_cast<unsigned long long>(storage), kbps, Escape(m_strMediaName).c_str(),
        (m_dwStartAVTime - m_dwStartTime) * 0.001,
        (m_dwLastMediaTime >= m_dwStartTime ? m_dwLastMediaTime - m_dwStartTime : 0) * 0.001,
        m_bNoVideo ? "true" : "false", m_dwVideoHeight, m_dwVideoWidth, m_dwAudioCodec);
    }
    if (!m_strLiveText.empty()) {
        WriteLiveTextFile();
        text += " livetextfile=\"livetext.xml\"";
    }
    text += ">";
    return text;
}

void CSTDFLVRecorder::ComposeModules(bool final, std::string* out) {
    auto hasContent = [this](Module module) {
        return m_modules[module].size() > strlen(kModuleTags[module]);
    };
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
    if (m_bASStarted && final) {
        AsStop();
    }
    if (!m_bASStarted) {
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

QvResult CSTDFLVRecorder::WriteDocumentModule(bool final) {
    if (m_records.empty()) {
        return QV_OK;
    }
    DPState state;
    for (const DocPageRecord& record : m_records) {
        WriteDPXML(record, &state);
    }
    if (final) {
        m_records.clear();
    }
    std::string& module = m_modules[kModDocument];
    if (m_dwLastInfoType == kRecordPage) {
        const uint32_t stop = m_dwDocumentEndTime != 0xFFFFFFFFu &&
                                      m_dwDocumentEndTime < m_dwLastTime
                                  ? m_dwDocumentEndTime
                                  : m_dwLastTime;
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
    return QV_OK;
}

QvResult CSTDFLVRecorder::WriteDPXML(const DocPageRecord& record, DPState* state) {
    if (record.type != kRecordDocument && record.type != kRecordPage) {
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::WriteDPXML, wrong, type=" << record.type << this);
        return QV_ERROR_WRONG_STATUS;
    }
    uint32_t time = record.time;
    std::string text;
    if (record.type == kRecordDocument) {
        const std::string name = Escape(record.name);
        state->lastDocument = record.id;
        if (state->lastType == 0xff) {
            text = Format("<document name =\"%s\" id = \"%u\" type= \"%d\" timestamp = \"%.3f\">",
                          name.c_str(), record.id, int{record.docType}, time * 0.001);
        } else if (state->lastType == kRecordPage) {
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
        if (state->lastType == kRecordPage) {
            const std::string titled = title.empty() ? "  " : " title=\"" + title + "\" ";
            text = Format(
                " stoptimestamp=\"%.3f\" /><page id = \"%d\"%s%s height = \"%d\" width = \"%d\" "
                "starttimestamp =\"%.3f\" speedup=\"%s\" step=\"%u\" ",
                time * 0.001, id, titled.c_str(), record.attributes.c_str(), height, width,
                time * 0.001, speedup, step);
        } else if (state->lastType == kRecordDocument) {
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

QvResult CSTDFLVRecorder::WritePhotoModule(bool final, std::string* text) {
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

void CSTDFLVRecorder::WriteLiveTextFile() {
    ReplaceFile(m_strLiveTextPath, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><LiveText>" +
                                       m_strLiveText + "</LiveText>");
}
