// CLocalPlayback: the time-ordered merge of the three sources, seeking and rewinding.
#include "dflvreader/localplayback.h"

#include <utility>

#include "qvbase/logwrapper.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

bool IsVideoKey(const FlvTagView& view) {
    return view.type == FLV_TAG_VIDEO && view.dataSize > 0 &&
           (static_cast<uint8_t>(view.payload[0]) >> 4) == 1;
}

}  // namespace

QvResult CLocalPlayback::ReadMain() {
    const int64_t position = m_pMain->Tell();
    if (!m_bHaveAVIndex) {
        m_currentTagPosition = position;
    }
    CQVFlvTag* raw = nullptr;
    const QvResult rv = m_pMain->GetNextTag(&raw);
    if (rv == QV_ERROR_FAILURE) {
        // A tag cut short (a file still being written, a segment not there yet): read it again
        // later rather than end the playback inside it.
        m_pMain->Seek(position, 0);
        return kWaitForData;
    }
    if (rv != QV_OK) {
        m_dwMainTime = kNone;
        return rv;
    }
    m_mainTag = CQvRefPtr<CQVFlvTag>::Adopt(raw);
    m_dwMainTime = m_dwFlvStart + raw->GetTimeStamp();
    return QV_OK;
}

void CLocalPlayback::Deliver(ReaderPackage* package, CQvRefPtr<CQVFlvTag>* tag, uint32_t time,
                             uint32_t stream) {
    Assign(package, time, tag->Get(), stream, true);
    tag->Reset();
}

QvResult CLocalPlayback::GetNextPackage(ReaderPackage* package) {
    for (;;) {
        if (m_mainTag.Get() == nullptr && m_dwMainTime != kNone) {
            for (;;) {
                const QvResult rv = ReadMain();
                if (rv == kWaitForData) {
                    return rv;
                }
                if (rv != QV_OK || m_bStepMode ||
                    m_mainTag.Get()->GetTagType() != FLV_TAG_SCRIPT) {
                    break;
                }
                m_mainTag.Reset();
            }
        }
        if (m_bStepMode && m_bKeyFirst && m_mainTag.Get() != nullptr) {
            Deliver(package, &m_mainTag, m_dwMainTime, 1);
            return QV_OK;
        }
        if (m_bSharingEnded) {
            m_bSharingEnded = false;
            package->time = m_dwMainTime;
            package->type = kPackageModule;
            package->stream = 1;
            package->data.clear();
            package->record = std::make_unique<XmlCommandRecord>(kXmlScreenStop);
            return QV_OK;
        }
        if (m_bHaveSecond && m_secondTag.Get() == nullptr && m_dwSecondTime != kNone) {
            CQVFlvTag* raw = nullptr;
            if (m_second.GetNextTag(&raw) == QV_OK) {
                m_secondTag = CQvRefPtr<CQVFlvTag>::Adopt(raw);
                m_dwSecondTime = m_dwSecondStart + raw->GetTimeStamp();
            } else {
                m_dwSecondTime = kNone;
            }
        }
        if (m_pEvent == nullptr && m_pPendingDocument != nullptr) {
            m_pEvent = std::exchange(m_pPendingDocument, nullptr);
            m_dwEventTime = m_pEvent->start;
        }
        if (m_pEvent == nullptr) {
            const XmlCommand* event = nullptr;
            if (m_reader.GetNextCommand(&event) == QV_OK) {
                m_pEvent = event;
                m_dwEventTime = event->start;
            } else {
                m_dwEventTime = kNone;
            }
        }
        const uint32_t second = m_bHaveSecond ? m_dwSecondTime : kNone;
        if (m_dwMainTime == kNone && m_dwEventTime == kNone && second == kNone) {
            return QV_ERROR_FAILURE;
        }
        // Unsigned comparisons: "none" never wins. At equal times: event, main, second.
        if (m_dwEventTime <= m_dwMainTime && m_dwEventTime <= second) {
            const XmlCommand* event = m_pEvent;
            m_pEvent = nullptr;
            if (DataChange(*event, package) != QV_OK) {
                continue;
            }
            return QV_OK;
        }
        if (m_dwMainTime <= second) {
            Deliver(package, &m_mainTag, m_dwMainTime, 1);
        } else {
            Deliver(package, &m_secondTag, m_dwSecondTime, 2);
        }
        return QV_OK;
    }
}

void CLocalPlayback::Rewind() {
    if (m_pMain && m_pMain->Tell() != m_mainFirst) {
        m_pMain->Seek(m_mainFirst, 0);
        if (m_bHaveSecond && m_second.Tell() != m_secondFirst) {
            m_second.Seek(m_secondFirst, 0);
            m_secondTag.Reset();
            m_dwSecondTime = 0;
        }
        SetModulePosition(0);
        LoadPages(0);
        m_dwMainTime = m_dwEventTime = m_dwLastKeyTimeStamp = 0;
    }
    m_mainTag.Reset();
    m_pEvent = nullptr;
}

void CLocalPlayback::SetModulePosition(uint32_t time) {
    const XmlCommand* document = nullptr;
    m_reader.Locate(m_dwFlvStart + time, &document);
    m_pEvent = nullptr;
    m_dwEventTime = 0;
    // A conversion that starts inside the recording needs the document whose page the cursor
    // lands on; the cursor itself lies past that document's command.
    m_pPendingDocument = m_bMergeMode ? document : nullptr;
    LoadPages(time);
}

void CLocalPlayback::SeekSecond(uint32_t keyTime) {
    if (!m_bHaveSecond) {
        return;
    }
    m_secondTag.Reset();
    m_second.Seek(m_secondFirst, 0);
    m_dwSecondTime = 0;
    const uint64_t mainRecordTime = static_cast<uint64_t>(m_dwFlvStart) + keyTime;
    if (keyTime == 0 || mainRecordTime <= m_dwSecondStart) {
        return;
    }
    const uint64_t threshold = mainRecordTime - m_dwSecondStart;
    FlvTagView view;
    while (m_second.ScanTag(view) == QV_OK) {
        if (view.timeStamp >= threshold) {
            m_secondTag = CQvRefPtr<CQVFlvTag>::Adopt(TagFromView(view));
            m_dwSecondTime = m_dwSecondStart + view.timeStamp;
            return;
        }
    }
}

QvResult CLocalPlayback::SeekAV(uint32_t dwTimeStamp, uint32_t* keyTime) {
    // Already there: the held tag is the one to play next (dropping it would lose it).
    if (dwTimeStamp + m_dwFlvStart == m_dwMainTime && m_dwMainTime != kNone) {
        *keyTime = dwTimeStamp;
        return QV_OK;
    }
    m_mainTag.Reset();
    const uint32_t oldMainTime = m_dwMainTime;
    m_dwMainTime = 0;
    if (dwTimeStamp == 0) {
        m_pMain->Seek(m_mainFirst, 0);
        SeekSecond(0);
        *keyTime = 0;
        return QV_OK;
    }
    QV_LOG(QV_LOG_INFO, "CLocalPlayback::SeekAV, dwTimeStamp="
                            << dwTimeStamp << ", m_bHaveAVIndex=" << int{m_bHaveAVIndex}
                            << ", m_dwLastKeyTimeStamp=" << m_dwLastKeyTimeStamp
                            << ", dwCurrentMainTime=" << oldMainTime << this);
    bool keyBefore = true;
    if (m_bVideoIndex && !m_keys.empty() &&
        (m_bHaveAVIndex || dwTimeStamp <= m_dwLastKeyTimeStamp)) {
        size_t i = 0;
        while (i < m_keys.size() && m_keys[i].time < dwTimeStamp) {
            ++i;
        }
        const KeyEntry* chosen = nullptr;
        if (i < m_keys.size()) {
            const KeyEntry& later = m_keys[i];
            if (later.time == dwTimeStamp) {
                chosen = &later;  // an exact hit needs no choice
            } else if (i == 0) {
                keyBefore = false;
            } else {
                const KeyEntry& earlier = m_keys[i - 1];
                const bool takeEarlier =
                    m_bMergeMode || dwTimeStamp - earlier.time <= later.time - dwTimeStamp;
                chosen = takeEarlier ? &earlier : &later;
            }
        } else if (m_bHaveAVIndex) {
            // The index may end before the stream (saved a minute before a crash, or key
            // frames past 4 GB): scan on from its last key frame before settling for it.
            const KeyEntry& last = m_keys.back();
            m_pMain->Seek(last.position, 0);
            m_dwMainTime = m_dwFlvStart + last.time;
            if (ScanForKey(dwTimeStamp, m_dwMainTime, true, keyTime) == QV_OK) {
                return QV_OK;
            }
            chosen = &last;
            QV_LOG(QV_LOG_WARN, "CLocalPlayback::SeekAV, can't seek the time, dwTimeStamp="
                                    << dwTimeStamp << ", duration=" << m_reader.GetDuration()
                                    << this);
        }
        if (chosen != nullptr) {
            m_pMain->Seek(chosen->position, 0);
            *keyTime = chosen->time;
            m_dwMainTime = m_dwFlvStart + chosen->time;
            SeekSecond(chosen->time);
            return QV_OK;
        }
    }
    return ScanForKey(dwTimeStamp, oldMainTime, keyBefore, keyTime);
}

QvResult CLocalPlayback::ScanForKey(uint32_t target, uint32_t oldMainTime, bool keyBefore,
                                    uint32_t* keyTime) {
    if (oldMainTime == kNone || oldMainTime == 0 ||
        oldMainTime > static_cast<uint64_t>(m_dwFlvStart) + target) {
        m_pMain->Seek(m_mainFirst, 0);
        SeekSecond(0);
    }
    QV_LOG(QV_LOG_INFO, "CLocalPlayback::SeekAV, move in file" << this);
    // Headers only: a tag object is made for the key frame kept and the one played next.
    CQvRefPtr<CQVFlvTag> earlier;
    uint32_t earlierTime = kNone;
    int64_t afterEarlier = 0;
    FlvTagView view;
    for (;;) {
        if (m_pMain->ScanTag(view) != QV_OK) {
            QV_LOG(QV_LOG_WARN, "CLocalPlayback::SeekAV1, can't seek the time, dwTimeStamp="
                                    << target << ", duration=" << m_reader.GetDuration()
                                    << this);
            m_dwMainTime = kNone;
            return QV_ERROR_FAILURE;
        }
        const uint32_t time = view.timeStamp;
        if (!(m_bVideoIndex && keyBefore)) {
            if (view.type == FLV_TAG_AUDIO && time >= target) {
                m_mainTag = CQvRefPtr<CQVFlvTag>::Adopt(TagFromView(view));
                *keyTime = time;
                m_dwMainTime = m_dwFlvStart + time;
                SeekSecond(time);
                return QV_OK;
            }
            continue;
        }
        if (!IsVideoKey(view)) {
            continue;
        }
        if (time < target) {
            if (time != earlierTime) {
                earlierTime = time;
                earlier = CQvRefPtr<CQVFlvTag>::Adopt(TagFromView(view));
                afterEarlier = m_pMain->Tell();
            }
            continue;
        }
        if (earlier.Get() != nullptr && (m_bMergeMode || target - earlierTime <= time - target)) {
            *keyTime = earlierTime;
            m_pMain->Seek(afterEarlier, 0);
            m_mainTag = earlier;
        } else {
            *keyTime = time;
            m_mainTag = CQvRefPtr<CQVFlvTag>::Adopt(TagFromView(view));
        }
        m_dwMainTime = m_dwFlvStart + *keyTime;
        SeekSecond(*keyTime);
        return QV_OK;
    }
}

QvResult CLocalPlayback::GetNearKeyTime(uint32_t dwTimeStamp, uint32_t* before, uint32_t* after) {
    if (m_bHaveAVIndex || dwTimeStamp <= m_dwLastKeyTimeStamp) {
        for (size_t i = 0; i < m_keys.size(); ++i) {
            if (m_keys[i].time >= dwTimeStamp) {
                *before = i > 0 ? m_keys[i - 1].time : m_keys[i].time;
                *after = m_keys[i].time;
                return QV_OK;
            }
        }
        *before = *after = m_keys.empty() ? kNone : m_keys.back().time;
        if (m_bHaveAVIndex) {
            return QV_OK;
        }
    }
    const int64_t position = m_pMain->Tell();
    bool sawVideo = false;
    bool haveEarlier = false;
    uint32_t earlier = 0;
    FlvTagView view;
    while (m_pMain->ScanTag(view) == QV_OK) {
        sawVideo = sawVideo || view.type == FLV_TAG_VIDEO;
        if (!IsVideoKey(view)) {
            continue;
        }
        if (view.timeStamp >= dwTimeStamp) {
            *before = haveEarlier ? earlier : view.timeStamp;
            *after = view.timeStamp;
            m_pMain->Seek(position, 0);
            return QV_OK;
        }
        earlier = view.timeStamp;
        haveEarlier = true;
    }
    if (haveEarlier) {
        *before = *after = earlier;
    } else if (!sawVideo) {
        *before = *after = std::min(dwTimeStamp, m_reader.GetDuration());
    }
    m_pMain->Seek(position, 0);
    return QV_ERROR_FAILURE;
}

QvResult CLocalPlayback::Skip(uint32_t dwTimeStamp, uint32_t* keyTime, ReaderPackage* package) {
    const uint32_t oldMainTime = m_dwMainTime;
    uint32_t reached = 0;
    const QvResult rv = SeekAV(dwTimeStamp, &reached);
    if (rv == QV_OK) {
        uint32_t unused = 0;
        if (m_bMergeMode) {
            SetModulePosition(dwTimeStamp);
            *keyTime = dwTimeStamp;
        } else {
            SetModulePosition(reached);
            *keyTime = reached;
            const bool sharingNow = m_reader.GetScreenSize(m_dwFlvStart + reached, 1, &unused) != 0;
            m_bKeyFirst = m_bVideoIndex || sharingNow;
            m_bSharingEnded =
                oldMainTime != kNone && m_reader.GetScreenSize(oldMainTime, 1, &unused) != 0 &&
                !sharingNow;
        }
        CQVFlvTag* config = FindAvcConfig(reached);
        if (config != nullptr) {
            Assign(package, reached, config, 1, false);
        }
    }
    QV_LOG(QV_LOG_INFO, "CLocalPlayback::Skip, dwTimeStamp=" << dwTimeStamp << ", dwKeyTime="
                                                             << reached << ", rv=" << rv << this);
    return QV_OK;
}

uint32_t CLocalPlayback::GetVideoCount() const {
    return m_bHaveSecond ? 2 : 1;
}

bool CLocalPlayback::HasVideo(uint32_t time) const {
    if (!m_bMergeMode) {
        return !m_reader.IsNoVideo();
    }
    uint32_t unused = 0;
    return m_reader.GetScreenSize(time, 1, &unused) != 0 || !m_reader.GetScreenList().empty() ||
           !m_reader.IsNoVideo();
}

uint32_t CLocalPlayback::GetWidth(uint32_t time) const {
    uint32_t value = 0;
    if (m_bMergeMode && m_reader.GetScreenSize(time, 1, &value) != 0) {
        return value;
    }
    return m_reader.GetVideoWidth();
}

uint32_t CLocalPlayback::GetHeight(uint32_t time) const {
    uint32_t value = 0;
    if (m_bMergeMode && m_reader.GetScreenSize(time, 2, &value) != 0) {
        return value;
    }
    return m_reader.GetVideoHeight();
}
