// CSTDFLVRecorder: split recording. The media goes into ".grf" segments, each a complete FLV
// file whose time stamps start at 0; every finished segment is listed in the index's
// multirecord module with its events (display state, votes, surveys) and key frames.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "flash/flv/stdflvrecorder.h"
#include "flash/flv/stdflvrecorder_text.h"
#include "qvbase/logwrapper.h"
#include "qvbase/util.h"

namespace {

using flvrecorder_text::Format;

constexpr uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

std::string CSTDFLVRecorder::NextSegmentName() {
    uint32_t r = 0;
    if (m_clock.random) {
        r = m_clock.random();
    } else {
        srand(static_cast<unsigned>(Now()));
        r = static_cast<uint32_t>(rand());
    }
    if (r == 0) {
        r = Tick();
    }
    const uint32_t value = 59u * r * (m_dwSegmentCount + 217u);
    std::string name;
    for (char digit : std::to_string(value)) {
        if (name.size() == 10) {
            break;
        }
        name += static_cast<char>('g' + (digit - '0'));
    }
    for (const std::string& used : m_usedNames) {
        if (used == name + ".grf") {
            name += std::to_string(Tick());
            break;
        }
    }
    name += ".grf";
    m_usedNames.push_back(name);
    return name;
}

QvResult CSTDFLVRecorder::SaveAnotherRecordFile(bool final) {
    if (m_pWriter) {
        const int64_t length = m_pWriter->Tell();
        if (length >= 0 && length < kKeptSegmentBytes && !final) {
            FlushIndex();
            return QV_OK;
        }
        if (length >= 0) {
            RewriteMetaData();
            m_pWriter->Close();
            if (m_xml_writer && !m_xml_writer->HasDump()) {
                WriteContentEvent(true);
            }
            std::string events;
            if (m_xml_writer) {
                m_xml_writer->GetXML(&events, true);
            }
            AppendMultiRecord(events, length);
            m_storedBytes += static_cast<uint64_t>(length);
        }
        if (final) {
            m_pWriter.reset();
            m_xml_writer.reset();
            return QV_OK;
        }
        FlushIndex();
    } else {
        m_pWriter = std::make_unique<CFlvWriter>();
    }
    m_strMediaName = NextSegmentName();
    m_dwRecordStartTime = m_dwLastTime;
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::SaveAnotherRecordFile, filename="
                            << m_strMediaName.c_str()
                            << ", m_dwRecordStartTime=" << m_dwRecordStartTime << this);
    ++m_dwSegmentCount;
    m_strMediaPath = m_strRecordFolder + m_strMediaName;
    QvResult rv = m_pWriter->Init(m_strMediaPath, m_dwLastTime);
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::SaveAnotherRecordFile, can't open the file, "
                            "strFullFileName="
                                << m_strMediaPath.c_str() << ", rv =" << rv << this);
        return rv;
    }
    rv = m_pWriter->WriteMetaData(0, m_dwVideoWidth, m_dwVideoHeight, 0, 0, 7, 0, 0.0,
                                  m_splitAudio.codecId, &m_metaDataPosition, &m_metaDataSize,
                                  true);
    if (rv != QV_OK) {
        return rv;
    }
    m_mediaFilePosition = m_metaDataPosition + m_metaDataSize;
    if (!m_xml_writer) {
        m_xml_writer = std::make_unique<CSegmentEventWriter>();
    }
    m_xml_writer->Reset(m_dwLastTime);
    WriteContentEvent(false);
    // Video of the new segment begins with the sequence header and a key frame.
    m_bConfigWritten = false;
    m_bKeySeen = false;
    return QV_OK;
}

void CSTDFLVRecorder::WriteContentEvent(bool final) {
    if (!m_xml_writer) {
        QvAssertFailed("stdflvrecorder_split.cpp", __LINE__, "m_xml_writer");
        return;
    }
    std::string text = "<content";
    bool any = false;
    if (m_dwCurrentDocument != kNone && m_dwCurrentPage != kNone) {
        text += Format(" document=\"%u\" page=\"%u\" speedup=\"%s\" step=\"%u\"",
                       m_dwCurrentDocument, m_dwCurrentPage, m_wStepCount > 0 ? "true" : "false",
                       unsigned{m_wStepCount});
        any = true;
    }
    if (m_bKeySeen) {
        if (m_bASStarted) {
            text += Format(" videotype=\"as\" width=\"%u\" height=\"%u\"", m_dwAsWidth,
                           m_dwAsHeight);
        } else {
            text += Format(" videotype=\"video\" width=\"%u\" height=\"%u\"",
                           unsigned{m_wLastVideoWidth}, unsigned{m_wLastVideoHeight});
        }
        any = true;
    } else if (m_bPhotoShown && !m_photos.empty()) {
        const PhotoRecord& photo = m_photos.back();
        text += Format(" videotype=\"photo\" width=\"%u\" height=\"%u\" photofile=\"%s\"",
                       unsigned{photo.width}, unsigned{photo.height}, photo.fileName.c_str());
        any = true;
    }
    if (m_dwCurrentLayout != kNone) {
        text += Format(" layout=\"%u\"", m_dwCurrentLayout);
        any = true;
    }
    if (any) {
        text += "/>";
        if (!m_annotationIds.empty()) {
            text += "<annotation>";
            for (const std::string& id : m_annotationIds) {
                text += Format("<command id=\"%s\" />", id.c_str());
            }
            text += "</annotation>";
        }
        m_xml_writer->AddEvent(m_dwLastTime, text, false);
    } else if (final) {
        text += " videotype=\"none\" />";
        m_xml_writer->AddEvent(0, text, false);
    }
    m_dwLastAnnotationTime = kNone;
    m_dwLastVideoParamChange = kNone;
}

void CSTDFLVRecorder::AppendMultiRecord(const std::string& events, int64_t fileSize) {
    std::string& module = m_modules[kModMultiRecord];
    module += Format(
        "<multirecord starttimestamp=\"%.3f\" stoptimestamp=\"%.3f\" duration=\"%.3f\" "
        "multimedia=\"%s\" filesize=\"%llu\"",
        m_dwRecordStartTime * 0.001, m_dwLastTime * 0.001,
        (m_dwLastTime - m_dwRecordStartTime) * 0.001, m_strMediaName.c_str(),
        static_cast<unsigned long long>(fileSize));
    if (events.empty()) {
        module += "/>";
    } else {
        module.append(">").append(events).append("</multirecord>");
    }
}

void CSTDFLVRecorder::CheckSegmentAtAudio() {
    if (m_dwLastAnnotationTime != kNone) {
        WriteContentEvent(false);
    }
    const uint64_t now = m_dwLastTime;
    // With video running, segments change at key frames.
    const bool videoRunning =
        m_bKeySeen && now < static_cast<uint64_t>(m_dwLastVideoFrameTime) + m_dwSplitInterval;
    const bool due = now >= static_cast<uint64_t>(m_dwRecordStartTime) + m_dwSplitInterval;
    if ((due && !videoRunning) || m_pWriter->Tell() >= kMaxSegmentOffset) {
        SaveAnotherRecordFile(false);
    }
}

void CSTDFLVRecorder::CheckSegmentAtKey(bool firstKeyOfShare) {
    // A page change just before the key frame follows it in the new segment.
    if (!m_records.empty() && m_records.back().type == kRecordPage &&
        m_records.back().time <= m_dwLastTime && m_dwLastTime - m_records.back().time <= 1000) {
        m_records.back().time = m_dwLastTime + 1;
    }
    const uint64_t now = m_dwLastTime;
    const uint64_t start = m_dwRecordStartTime;
    bool rotate = firstKeyOfShare && now >= start + kMinSegmentMs;
    const uint32_t need = m_bKeySeen && m_bConfigWritten ? m_dwSplitInterval : kMinSegmentMs;
    rotate = rotate || now >= start + need || m_pWriter->Tell() >= kMaxSegmentBytes;
    if (rotate) {
        SaveAnotherRecordFile(false);
    }
    if (m_dwLastVideoParamChange != kNone) {
        WriteContentEvent(false);
    }
}

void CSTDFLVRecorder::SegmentOnShareChange(bool start) {
    // The final index stops a running share after the last segment was finished: no new
    // segment then.
    if (!m_xml_writer) {
        return;
    }
    if (m_dwLastTime >= static_cast<uint64_t>(m_dwRecordStartTime) + kShareSegmentMs) {
        SaveAnotherRecordFile(false);
    } else if (start) {
        m_dwLastVideoParamChange = m_dwLastTime;
    } else {
        WriteContentEvent(false);
    }
}

void CSTDFLVRecorder::AddSingleEvent(const std::string& xml) {
    CStringWrapper id;
    if (!m_xml_writer || CUtilAPI::XMLGetAttribute(CStringWrapper(xml), "id=", id) != QV_OK) {
        return;
    }
    m_xml_writer->AddEvent(m_dwLastTime, Format("<command id=\"%s\"/>", id.c_str()), true);
}
