// CSegmentSplitter: when a split recording's segment changes, the segment names and the
// segments' event logs.
#include "flash/flv/segmentsplitter.h"

#include <algorithm>
#include <cstdio>

#include "flash/flv/stdflvrecorder_text.h"
#include "qvbase/logwrapper.h"
#include "qvbase/util.h"

namespace {

using flvrecorder_text::Format;

}  // namespace

void CSegmentSplitter::Reset(uint32_t splitMinutes) {
    m_dwSplitInterval = 0;
    // Zero minutes leaves the interval at 0. Otherwise the milliseconds are computed in 64 bits,
    // capped at 0x7FFFFFFF and raised to at least kMinSegmentMs. Example: 5 minutes give 300000,
    // and 0xFFFFFFFF minutes give 0x7FFFFFFF.
    if (splitMinutes != 0) {
        const uint64_t interval = static_cast<uint64_t>(splitMinutes) * 60000;
        m_dwSplitInterval = static_cast<uint32_t>(std::min<uint64_t>(interval, 0x7FFFFFFF));
        m_dwSplitInterval = std::max(m_dwSplitInterval, kMinSegmentMs);
    }
    // A count of 0 makes the first name use count 0, and kNone means no video change is pending.
    m_dwRecordStartTime = m_dwSegmentCount = 0;
    m_dwLastVideoParamChange = kNone;
    m_usedNames.clear();
    m_events.reset();
}

std::string CSegmentSplitter::NextSegmentName(uint32_t random,
                                              const std::function<uint32_t()>& tick) {
    uint32_t r = random;
    if (r == 0) {
        r = tick();
    }
    // Unsigned arithmetic wraps modulo 2^32, and different draws and counts can give the same
    // product; the used-name check below tells such repeats apart.
    const uint32_t value = 59u * r * (m_dwSegmentCount + 217u);
    std::string name;
    // Each decimal digit d becomes the letter 'g'+d, so '0' gives 'g' and '9' gives 'p', up to 10
    // letters. Example: the value 305 gives "jgl".
    for (char digit : std::to_string(value)) {
        if (name.size() == 10) {
            break;
        }
        name += static_cast<char>('g' + (digit - '0'));
    }
    // A repeated name gets the tick's decimal digits appended before the extension, and the
    // extended name is recorded as used.
    for (const std::string& used : m_usedNames) {
        if (used == name + ".grf") {
            name += std::to_string(tick());
            break;
        }
    }
    name += ".grf";
    m_usedNames.push_back(name);
    return name;
}

void CSegmentSplitter::BeginSegment(uint32_t start) {
    m_dwRecordStartTime = start;
    // The count rises here, so the next NextSegmentName uses a larger multiplier.
    ++m_dwSegmentCount;
}

void CSegmentSplitter::OpenEventLog(uint32_t start) {
    if (!m_events) {
        m_events = std::make_unique<CSegmentEventWriter>();
    }
    // The log object is made once and reused. Its Reset fails while the previous segment's texts
    // remain, so TakeEvents must run before a new log opens.
    m_events->Reset(start);
}

std::string CSegmentSplitter::TakeEvents() {
    std::string events;
    if (m_events) {
        m_events->GetXML(&events, true);
    }
    return events;
}

std::string CSegmentSplitter::MultiRecordEntry(const std::string& events, uint32_t stop,
                                               const std::string& mediaName,
                                               int64_t fileSize) const {
    // Times are ms shown as seconds with three decimals. The duration is an unsigned subtraction,
    // so stop must not precede the segment start. Example: 60000 to 120000 gives a duration of
    // 60.000.
    std::string entry = Format(
        "<multirecord starttimestamp=\"%.3f\" stoptimestamp=\"%.3f\" duration=\"%.3f\" "
        "multimedia=\"%s\" filesize=\"%llu\"",
        m_dwRecordStartTime * 0.001, stop * 0.001, (stop - m_dwRecordStartTime) * 0.001,
        mediaName.c_str(), static_cast<unsigned long long>(fileSize));
    if (events.empty()) {
        entry += "/>";
    } else {
        entry.append(">").append(events).append("</multirecord>");
    }
    return entry;
}

bool CSegmentSplitter::AddContentEvent(uint32_t time, const Display& display, bool final) {
    // Without a log, false is returned and any pending video change stays.
    if (!m_events) {
        QvAssertFailed("segmentsplitter.cpp", __LINE__, "m_xml_writer");
        return false;
    }
    std::string text = "<content";
    bool any = false;
    if (display.hasPage) {
        // speedup is "true" for any step above 0.
        text += Format(" document=\"%u\" page=\"%u\" speedup=\"%s\" step=\"%u\"",
                       display.document, display.page, display.step > 0 ? "true" : "false",
                       unsigned{display.step});
        any = true;
    }
    switch (display.video) {
        case Display::kShare:
            text += Format(" videotype=\"as\" width=\"%u\" height=\"%u\"", display.width,
                           display.height);
            any = true;
            break;
        case Display::kCamera:
            text += Format(" videotype=\"video\" width=\"%u\" height=\"%u\"", display.width,
                           display.height);
            any = true;
            break;
        case Display::kPhoto:
            text += Format(" videotype=\"photo\" width=\"%u\" height=\"%u\" photofile=\"%s\"",
                           display.width, display.height, display.photoFile.c_str());
            any = true;
            break;
        case Display::kNoVideo:
            break;
    }
    if (display.layout != kNone) {
        text += Format(" layout=\"%u\"", display.layout);
        any = true;
    }
    // Annotations are written only when some other attribute was. An empty display logs nothing
    // unless final, where a "none" event at time 0 (mapped to the segment start) is added.
    if (any) {
        text += "/>";
        if (!display.annotationIds.empty()) {
            text += "<annotation>";
            for (const std::string& id : display.annotationIds) {
                text += Format("<command id=\"%s\" />", id.c_str());
            }
            text += "</annotation>";
        }
        m_events->AddEvent(time, text, false);
    } else if (final) {
        text += " videotype=\"none\" />";
        m_events->AddEvent(0, text, false);
    }
    // Every call that has a log clears the pending video change, even one that logged nothing.
    m_dwLastVideoParamChange = kNone;
    return true;
}

void CSegmentSplitter::AddSingleEvent(uint32_t time, const std::string& xml) {
    CStringWrapper id;
    // A vote without an "id=" attribute, or arriving with no log open, is dropped; only its id is
    // kept in the command element.
    if (!m_events || CUtilAPI::XMLGetAttribute(CStringWrapper(xml), "id=", id) != QV_OK) {
        return;
    }
    m_events->AddEvent(time, Format("<command id=\"%s\"/>", id.c_str()), true);
}

void CSegmentSplitter::AddVideoKey(uint32_t time, uint32_t position, bool isConfig) {
    if (m_events) {
        m_events->AddVideoKey(time, position, isConfig);
    }
}

bool CSegmentSplitter::DueAtAudio(uint32_t now, bool keySeen, uint32_t lastVideoFrame,
                                  int64_t fileOffset) const {
    // Widening to 64 bits keeps start plus interval from wrapping near the 32-bit limit.
    const uint64_t at = now;
    // With video running, segments change at key frames.
    const bool videoRunning =
        keySeen && at < static_cast<uint64_t>(lastVideoFrame) + m_dwSplitInterval;
    const bool due = at >= static_cast<uint64_t>(m_dwRecordStartTime) + m_dwSplitInterval;
    // The offset limit applies whatever the time or the video.
    return (due && !videoRunning) || fileOffset >= kMaxSegmentOffset;
}

bool CSegmentSplitter::DueAtKey(uint32_t now, bool firstKeyOfShare, bool keyAndConfigWritten,
                                int64_t fileBytes) const {
    const uint64_t at = now;
    const uint64_t start = m_dwRecordStartTime;
    // Example: start 10000 with a two-minute interval. A share's first key changes the segment
    // from 70000. A normal key needs 130000 with the key and header written, or 70000 without
    // them.
    const bool shareDue = firstKeyOfShare && at >= start + kMinSegmentMs;
    const uint32_t need = keyAndConfigWritten ? m_dwSplitInterval : kMinSegmentMs;
    return shareDue || at >= start + need || fileBytes >= kMaxSegmentBytes;
}

CSegmentSplitter::ShareChange CSegmentSplitter::OnShareChange(uint32_t now, bool start) const {
    // The final index stops a running share after the last segment was finished: no new
    // segment then.
    if (!m_events) {
        return kShareIgnored;
    }
    // Example: with the segment start at 1000, a change at 31000 begins a new segment. At 30999, a
    // start marks the video and a stop logs the content.
    if (now >= static_cast<uint64_t>(m_dwRecordStartTime) + kShareSegmentMs) {
        return kShareNewSegment;
    }
    return start ? kShareMarkVideo : kShareContentEvent;
}
