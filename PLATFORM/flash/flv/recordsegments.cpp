// CRecordSegments: the split recording's segment files (see recordsegments.h).
#include "flash/flv/recordsegments.h"

#include <utility>
#include <vector>

#include "qvbase/logwrapper.h"

// Splitting is on only for a nonzero minute count. The byte total of finished segments restarts at
// zero, and the splitter's own Reset clears its segment count, used names and event log for the
// new recording.
void CRecordSegments::Reset(uint32_t splitMinutes, const std::string& folder, Hooks hooks) {
    m_bSplit = splitMinutes != 0;
    m_split.Reset(splitMinutes);
    m_strRecordFolder = folder;
    m_hooks = std::move(hooks);
    m_storedBytes = 0;
}

QvResult CRecordSegments::SaveAnotherRecordFile(uint32_t now, bool final) {
    // Without a writer (the first call of a recording, or after a final call dropped it), nothing
    // is closed and the next segment is simply opened below.
    if (m_media->HasWriter()) {
        const int64_t length = m_media->Tell();
        // A segment still below kKeptSegmentBytes is kept and grows on, unless the recording ends;
        // only the index is flushed. Tell gives -1 without a file, which skips both this branch
        // and the close below.
        if (length >= 0 && length < CSegmentSplitter::kKeptSegmentBytes && !final) {
            m_hooks.flushIndex();
            return QV_OK;
        }
        // The order matters here. The metadata is rewritten and the file is closed before the
        // length goes into the index. The closing content event is logged before TakeEvents
        // empties the log, so it lands in this segment's multirecord entry.
        if (length >= 0) {
            // A segment's length is taken on the recording's own time line at both ends (the
            // sender's clock would count the pauses before the segment and its start offset).
            m_media->RewriteMetaData((now - m_split.SegmentStart()) / 1000);
            m_media->Close();
            // A segment whose log never got a dump event gets one now, with final set, so even a
            // segment showing nothing carries a "none" content event.
            if (m_split.HasEventLog() && !m_split.EventLogHasDump()) {
                WriteContentEvent(now, true);
            }
            const std::string events = m_split.TakeEvents();
            m_index->Text(CRecordIndex::kModMultiRecord) +=
                m_split.MultiRecordEntry(events, now, m_strMediaName, length);
            m_storedBytes += static_cast<uint64_t>(length);
        }
        // The last segment drops the writer and the event log, so no new file is opened and later
        // share changes are ignored, because OnShareChange sees no log.
        if (final) {
            m_media->Drop();
            m_split.CloseEventLog();
            return QV_OK;
        }
        m_hooks.flushIndex();
    }
    // The name depends on the splitter's segment count, so it is drawn before BeginSegment
    // increments that count.
    m_strMediaName = m_split.NextSegmentName(m_hooks.random(), m_hooks.tick);
    m_split.BeginSegment(now);
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::SaveAnotherRecordFile, filename="
                            << m_strMediaName.c_str()
                            << ", m_dwRecordStartTime=" << m_split.SegmentStart() << this);
    m_strMediaPath = m_strRecordFolder + m_strMediaName;
    // Open makes tag times relative to now, so the segment file's time stamps start at 0.
    const QvResult rv = m_media->Open(m_strMediaPath, now, "CSTDFLVRecorder::SaveAnotherRecordFile");
    if (rv != QV_OK) {
        return rv;
    }
    // The log is reset to the new start before the opening content event, so that event's
    // timestamp is 0.000 relative to the segment.
    m_split.OpenEventLog(now);
    WriteContentEvent(now, false);
    // Video of the new segment begins with the sequence header and a key frame.
    m_media->SetConfigWritten(false);
    m_media->NeedKeyFrame();
    return QV_OK;
}

// Page fields are filled only when both the document and the page are known. Video comes from the
// running video once a key frame is in the segment, otherwise from the last photo while one is
// shown, and otherwise stays kNoVideo.
CSegmentSplitter::Display CRecordSegments::CurrentDisplay() const {
    CSegmentSplitter::Display display;
    if (m_data->CurrentDocument() != CRecordDataWriter::kNone &&
        m_data->CurrentPage() != CRecordDataWriter::kNone) {
        display.hasPage = true;
        display.document = m_data->CurrentDocument();
        display.page = m_data->CurrentPage();
        display.step = m_data->StepCount();
    }
    const std::vector<CRecordIndex::PhotoRecord>& photos = m_index->Photos();
    if (m_media->KeySeen()) {
        const RunningVideo video = m_hooks.video();
        display.video = video.sharing ? CSegmentSplitter::Display::kShare
                                      : CSegmentSplitter::Display::kCamera;
        display.width = video.width;
        display.height = video.height;
    } else if (m_data->PhotoShown() && !photos.empty()) {
        display.video = CSegmentSplitter::Display::kPhoto;
        display.width = photos.back().width;
        display.height = photos.back().height;
        display.photoFile = photos.back().fileName;
    }
    display.layout = m_data->CurrentLayout();
    display.annotationIds = m_data->AnnotationIds();
    return display;
}

// AddContentEvent returns false only without an event log; the annotation mark then stays for a
// later event.
void CRecordSegments::WriteContentEvent(uint32_t now, bool final) {
    if (m_split.AddContentEvent(now, CurrentDisplay(), final)) {
        m_data->ClearAnnotationMark();
    }
}

// A pending annotation is logged before any segment change, so it lands in the segment it happened
// in.
void CRecordSegments::CheckSegmentAtAudio(uint32_t now, uint32_t lastVideoFrame) {
    if (m_data->AnnotationPending()) {
        WriteContentEvent(now, false);
    }
    if (m_split.DueAtAudio(now, m_media->KeySeen(), lastVideoFrame, m_media->Tell())) {
        SaveAnotherRecordFile(now, false);
    }
}

void CRecordSegments::CheckSegmentAtKey(uint32_t now, bool firstKeyOfShare) {
    // A page change just before the key frame follows it in the new segment.
    std::vector<CRecordIndex::DocPageRecord>& records = m_index->Records();
    // Example: a page record at 9500 and a key at 10200 are within 1000 ms, so the record moves to
    // 10201, behind the key frame. The time <= now test keeps the unsigned difference from
    // wrapping.
    if (!records.empty() && records.back().type == kRecordPage && records.back().time <= now &&
        now - records.back().time <= 1000) {
        records.back().time = now + 1;
    }
    if (m_split.DueAtKey(now, firstKeyOfShare, m_media->KeySeen() && m_media->ConfigWritten(),
                         m_media->Tell())) {
        SaveAnotherRecordFile(now, false);
    }
    // After a segment change, the new segment's opening event is already logged; a still pending
    // video change logs the display once more at this key.
    if (m_split.VideoChangePending()) {
        WriteContentEvent(now, false);
    }
}

void CRecordSegments::SegmentOnShareChange(uint32_t now, bool start) {
    switch (m_split.OnShareChange(now, start)) {
        case CSegmentSplitter::kShareNewSegment:
            SaveAnotherRecordFile(now, false);
            break;
        case CSegmentSplitter::kShareMarkVideo:
            m_split.MarkVideoChange(now);
            break;
        case CSegmentSplitter::kShareContentEvent:
            WriteContentEvent(now, false);
            break;
        case CSegmentSplitter::kShareIgnored:
            break;
    }
}
