// CSTDFLVRecorder's split recording: closing a segment into the index and opening the next,
// and where the media is cut (see stdflvrecorder.h and CSegmentSplitter).
#include "flash/flv/stdflvrecorder.h"

#include <cstdlib>

#include "qvbase/logwrapper.h"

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
            if (m_split.HasEventLog() && !m_split.EventLogHasDump()) {
                WriteContentEvent(true);
            }
            const std::string events = m_split.TakeEvents();
            m_index.Text(CRecordIndex::kModMultiRecord) +=
                m_split.MultiRecordEntry(events, m_dwLastTime, m_strMediaName, length);
            m_storedBytes += static_cast<uint64_t>(length);
        }
        if (final) {
            m_pWriter.reset();
            m_split.CloseEventLog();
            return QV_OK;
        }
        FlushIndex();
    } else {
        m_pWriter = std::make_unique<CFlvWriter>();
    }
    uint32_t random = 0;
    if (m_clock.random) {
        random = m_clock.random();
    } else {
        srand(static_cast<unsigned>(Now()));
        random = static_cast<uint32_t>(rand());
    }
    m_strMediaName = m_split.NextSegmentName(random, [this] { return Tick(); });
    m_split.BeginSegment(m_dwLastTime);
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::SaveAnotherRecordFile, filename="
                            << m_strMediaName.c_str()
                            << ", m_dwRecordStartTime=" << m_split.SegmentStart() << this);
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
    m_split.OpenEventLog(m_dwLastTime);
    WriteContentEvent(false);
    // Video of the new segment begins with the sequence header and a key frame.
    m_bConfigWritten = false;
    m_bKeySeen = false;
    return QV_OK;
}

CSegmentSplitter::Display CSTDFLVRecorder::CurrentDisplay() const {
    CSegmentSplitter::Display display;
    if (m_data.CurrentDocument() != kNone && m_data.CurrentPage() != kNone) {
        display.hasPage = true;
        display.document = m_data.CurrentDocument();
        display.page = m_data.CurrentPage();
        display.step = m_data.StepCount();
    }
    const std::vector<CRecordIndex::PhotoRecord>& photos = m_index.Photos();
    if (m_bKeySeen) {
        display.video = m_bASStarted ? CSegmentSplitter::Display::kShare
                                     : CSegmentSplitter::Display::kCamera;
        display.width = m_bASStarted ? m_dwAsWidth : m_wLastVideoWidth;
        display.height = m_bASStarted ? m_dwAsHeight : m_wLastVideoHeight;
    } else if (m_data.PhotoShown() && !photos.empty()) {
        display.video = CSegmentSplitter::Display::kPhoto;
        display.width = photos.back().width;
        display.height = photos.back().height;
        display.photoFile = photos.back().fileName;
    }
    display.layout = m_data.CurrentLayout();
    display.annotationIds = m_data.AnnotationIds();
    return display;
}

void CSTDFLVRecorder::WriteContentEvent(bool final) {
    if (m_split.AddContentEvent(m_dwLastTime, CurrentDisplay(), final)) {
        m_data.ClearAnnotationMark();
    }
}

void CSTDFLVRecorder::CheckSegmentAtAudio() {
    if (m_data.AnnotationPending()) {
        WriteContentEvent(false);
    }
    if (m_split.DueAtAudio(m_dwLastTime, m_bKeySeen, m_dwLastVideoFrameTime,
                           m_pWriter->Tell())) {
        SaveAnotherRecordFile(false);
    }
}

void CSTDFLVRecorder::CheckSegmentAtKey(bool firstKeyOfShare) {
    // A page change just before the key frame follows it in the new segment.
    std::vector<CRecordIndex::DocPageRecord>& records = m_index.Records();
    if (!records.empty() && records.back().type == kRecordPage &&
        records.back().time <= m_dwLastTime && m_dwLastTime - records.back().time <= 1000) {
        records.back().time = m_dwLastTime + 1;
    }
    if (m_split.DueAtKey(m_dwLastTime, firstKeyOfShare, m_bKeySeen && m_bConfigWritten,
                         m_pWriter->Tell())) {
        SaveAnotherRecordFile(false);
    }
    if (m_split.VideoChangePending()) {
        WriteContentEvent(false);
    }
}

void CSTDFLVRecorder::SegmentOnShareChange(bool start) {
    switch (m_split.OnShareChange(m_dwLastTime, start)) {
        case CSegmentSplitter::kShareNewSegment:
            SaveAnotherRecordFile(false);
            break;
        case CSegmentSplitter::kShareMarkVideo:
            m_split.MarkVideoChange(m_dwLastTime);
            break;
        case CSegmentSplitter::kShareContentEvent:
            WriteContentEvent(false);
            break;
        case CSegmentSplitter::kShareIgnored:
            break;
    }
}
