/*
 * Decodes conference module PDUs and turns them into calls on an IRecordTarget. ModulePduReader
 * checks each read against the bytes left and stops at the first failure, so a handler checks Good
 * once after a chain of reads. The vote and screen-sharing handlers keep what arrives while
 * recording is off and replay it when SetEnable turns recording on. CAVInterleaveQueue holds
 * frames of one kind until a frame of the other kind overtakes them in time. It writes them with
 * direct set so they reach the recorder without coming back through the queue.
 */
#include "livemodulesink.h"

#include <cstdio>

#include "qvbase/logwrapper.h"

namespace {

// Compared with PeekType's result, the 16-bit value that follows the lead byte.
constexpr uint16_t kPduVote = 0x0702;
constexpr uint16_t kPduAsParameters = 0x0901;
constexpr uint16_t kPduAsFrame = 0x0902;
constexpr uint16_t kPduAsState = 0x0903;

// The text between `open` and the next "</module>" behind it (to the end when there is none);
// empty when `open` is missing.
std::string ModuleBody(const std::string& content, const std::string& open) {
    const size_t begin = content.find(open);
    if (begin == std::string::npos) {
        return std::string();
    }
    const size_t from = begin + open.size();
    // The search starts after the opening tag, so an earlier "</module>" is not matched. Example:
    // content "a</module><module name=\"vote\">X</module>" gives "X".
    const size_t end = content.find("</module>", from);
    return content.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The next search starts past the inserted text. "]]]]><![CDATA[>" itself contains "]]>", so
    // searching from `at` would match it again forever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

uint16_t ModulePduReader::PeekType(CDataPackage* package) {
    unsigned char bytes[2];
    // Peeks 2 bytes at offset 1, past the lead byte. Bytes 02 07 give 0x0702.
    if (package == nullptr || package->Peek(bytes, 2, 1) != QV_OK) {
        return 0;
    }
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

ModulePduReader& ModulePduReader::Header() {
    uint8_t lead = 0;
    uint16_t type = 0;
    return *this >> lead >> type;
}

ModulePduReader& ModulePduReader::Skip(uint32_t bytes) {
    if (m_stream.IsGood() && bytes > 0) {
        if (Left() < bytes) {
            // The package storage checks the length against the bytes left before it copies
            // anything, so this fails (and latches, with its one log line) without touching
            // the one-byte buffer.
            char unused = 0;
            m_stream.Read(&unused, bytes);
            return *this;
        }
        // When the bytes fit, the read pointer moves on without copying them.
        m_package->AdvancePackageReadPtr(bytes);
    }
    return *this;
}

ModulePduReader& ModulePduReader::String32(std::string& text) {
    if (m_stream.IsGood()) {
        m_stream.ReadString32(text);
    }
    return *this;
}

ModulePduReader& ModulePduReader::Count(uint32_t& count, uint32_t itemBytes) {
    *this >> count;
    // Multiplied in 64 bits so a huge count cannot wrap. Count 0x80000000 with 8-byte items is
    // 2^34, clamped to UINT32_MAX, which Skip then fails on.
    if (m_stream.IsGood() && static_cast<uint64_t>(count) * itemBytes > Left()) {
        // Too many items for the bytes left: fail here, once, instead of item by item.
        Skip(static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, uint64_t{count} * itemBytes)));
    }
    return *this;
}

std::string ModulePduReader::Rest() {
    std::string rest;
    if (m_stream.IsGood()) {
        // Reads exactly what is left; on a failed reader this returns empty.
        rest.resize(Left());
        m_stream.Read(rest.data(), static_cast<uint32_t>(rest.size()));
    }
    return rest;
}

void PackageDeleter::operator()(CDataPackage* package) const {
    if (package == nullptr) {
        return;
    }
    // Duplicated chains from SharePackage are released with DestroyPackage; single blocks from
    // MakePackage are deleted.
    if (package->GetFlags() & CDataPackage::DUPLICATED) {
        package->DestroyPackage();
    } else {
        delete package;
    }
}

PackagePtr MakePackage(const std::string& bytes) {
    auto* package = new CDataPackage(static_cast<uint32_t>(bytes.size()) + 1, nullptr);
    package->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return PackagePtr(package);
}

PackagePtr SharePackage(const CDataPackage& package) {
    return PackagePtr(package.DuplicatePackage());
}

std::string FormatColor(uint32_t color) {
    // Eight bytes fit "#RRGGBB" and its terminator; each channel is masked to one byte, so
    // 0x00332211 gives "#112233".
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF,
                  (color >> 16) & 0xFF);
    return text;
}

std::string CDataText(const std::string& text) {
    std::string out = text;
    // "]]>" is split first, because the second pass inserts "]]>" markers that must not be split
    // again.
    ReplaceAll(out, "]]>", "]]]]><![CDATA[>");
    ReplaceAll(out, "</", "<]]><![CDATA[/");
    return out;
}

void CRecordVideoSink::SetCameraState(const std::string& config, uint16_t width, uint16_t height,
                                      uint16_t fps, bool photo) {
    m_config = config;
    m_width = width;
    m_height = height;
    m_fps = fps;
    m_bPhoto = photo;
    // While recording, a new camera state is announced at once instead of waiting for the next
    // enable.
    if (m_bEnable) {
        SetEnable(true);
    }
}

void CRecordVideoSink::SetEnable(bool enable) {
    m_bEnable = enable;
    // Turning off only clears the flag; with no configuration held, enabling sends nothing.
    if (!enable || m_config.empty()) {
        return;
    }
    PackagePtr config = MakePackage(m_config);
    if (m_bPhoto) {
        m_target->RecordPhoto(m_width, m_height, config.get());
    } else {
        m_target->SetVideoParameters(m_width, m_height, m_fps, true);
        m_target->SetVideoConfigure(config.get());
    }
}

void CRecordVoteSink::OnDataIndication(uint32_t, uint32_t b, CDataPackage* package) {
    // Only PDUs whose b has low byte 1 and whose type is the vote type are handled.
    if ((b & 0xFF) != 1 || ModulePduReader::PeekType(package) != kPduVote) {
        return;
    }
    ModulePduReader reader(package);
    uint8_t command = 0;
    std::string id;
    uint64_t unused = 0;
    std::string content;
    reader.Header() >> command >> id >> unused >> content;
    if (!reader.Good()) {
        return;
    }
    auto find = [this](const std::string& key) {
        for (auto it = m_votes.begin(); it != m_votes.end(); ++it) {
            if (it->first == key) {
                return it;
            }
        }
        return m_votes.end();
    };
    switch (command) {
        // Adds or replaces: the old entry is erased first, so ids stay unique and a replaced vote
        // moves to the end.
        case 1:
            if (auto it = find(id); it != m_votes.end()) {
                m_votes.erase(it);
            }
            m_votes.emplace_back(id, content);
            break;
        case 2:
            if (auto it = find(id); it != m_votes.end()) {
                m_votes.erase(it);
            }
            break;
        // Publishes only while recording. Non-empty content is a survey published as it came;
        // otherwise the stored content of `id` is published, and an unknown id publishes nothing.
        case 3:
            if (m_bEnable) {
                if (!content.empty()) {
                    Publish(std::string(), content);
                } else if (auto it = find(id); it != m_votes.end()) {
                    Publish(id, it->second);
                }
            }
            break;
        default:
            break;
    }
}

// A survey carries its own content (`id` empty); a vote publishes what was stored for its id.
void CRecordVoteSink::Publish(const std::string& id, const std::string& content) {
    const bool survey = id.empty();
    const std::string body =
        ModuleBody(content, survey ? "<module name=\"survey\">" : "<module name=\"vote\">");
    // No matching module element, or an empty one, records nothing.
    if (!body.empty()) {
        m_target->RecordText(survey ? kRecordSurvey : kRecordVote, body);
    }
}

void CRecordASSink::OnDataIndication(uint32_t, uint32_t, CDataPackage* package) {
    const uint16_t type = ModulePduReader::PeekType(package);
    ModulePduReader reader(package);
    if (type == kPduAsParameters) {
        std::string config;
        uint32_t width = 0;
        uint32_t height = 0;
        uint8_t fps = 0;
        uint8_t unused = 0;
        reader.Header() >> config >> width >> height >> fps >> unused;
        if (!reader.Good()) {
            return;
        }
        // Parameters are kept even while recording is off, so a later SetEnable or share start can
        // announce them.
        m_config = std::move(config);
        m_width = width;
        m_height = height;
        m_fps = fps;
        if (m_bEnable && m_bShareOn) {
            Announce();
        }
    } else if (type == kPduAsFrame) {
        if (!m_bEnable) {
            return;
        }
        uint8_t key = 0;
        uint32_t time = 0;
        reader.Header() >> key >> time;
        // Frames are dropped while recording is off, and so are frames with no bytes after the
        // time.
        if (!reader.Good() || reader.Left() == 0) {
            return;
        }
        PackagePtr frame = MakePackage(reader.Rest());
        // Direct is clear, so the frame goes through the interleaving queue.
        m_target->RecordVideo(time, frame.get(), key != 0, false);
    } else if (type == kPduAsState) {
        uint8_t state = 0;
        std::string unused;
        reader.Header() >> state >> unused;
        // Only 1 (share on) and 2 (share off) change state; other values are ignored.
        if (!reader.Good() || (state != 1 && state != 2)) {
            return;
        }
        // The share state is kept while recording is off, so SetEnable can replay it.
        m_bShareOn = state == 1;
        if (m_bEnable) {
            m_target->SetScreenShare(m_bShareOn);
            if (m_bShareOn) {
                Announce();
            }
        }
    }
}

void CRecordASSink::SetEnable(bool enable) {
    m_bEnable = enable;
    // Turning off only clears the flag; the target is not told that sharing stopped.
    if (enable && m_bShareOn) {
        m_target->SetScreenShare(true);
        Announce();
    }
}

void CRecordASSink::Announce() {
    // Nothing is announced until a parameters PDU has supplied a configuration.
    if (m_config.empty()) {
        return;
    }
    PackagePtr config = MakePackage(m_config);
    m_target->SetVideoConfigure(config.get());
    // camera=false marks this as a screen-share start.
    m_target->SetVideoParameters(static_cast<uint16_t>(m_width), static_cast<uint16_t>(m_height),
                                 m_fps, false);
}

QvResult CAVInterleaveQueue::Push(Kind kind, CDataPackage* package, uint32_t time) {
    if (package == nullptr || package->GetPackageLength() == 0) {
        return QV_ERROR_INVALID_ARG;
    }
    const bool audio = kind == kAudio;
    // Both video kinds count as video. The first frame of the second kind sets its flag and falls
    // through to be queued, since the queue is empty then.
    if (!m_bAudioSeen || !m_bVideoSeen) {  // (2) pass through until both kinds were seen
        (audio ? m_bAudioSeen : m_bVideoSeen) = true;
        if (!(audio ? m_bVideoSeen : m_bAudioSeen)) {
            Write(kind, time, package);
            return QV_OK;
        }
    }
    // The queue only ever holds one kind, because frames of the other kind are written or drain it
    // first. Example: queued audio 100 and 120, video 110 arrives: audio 100 is written, 120
    // waits, and video 110 is written directly.
    if (!m_entries.empty() && audio != m_bQueuedIsAudio) {  // (4) the other kind
        while (!m_entries.empty() && m_entries.front().time <= time) {
            Entry front = std::move(m_entries.front());
            m_entries.pop_front();
            Write(front.kind, front.time, front.package.get());
        }
        if (!m_entries.empty()) {
            m_bQueuedIsAudio = m_entries.front().kind == kAudio;
            Write(kind, time, package);
            return QV_OK;
        }
    }
    // If the queue was drained, the new frame starts a queue of its own kind. Continuing the
    // example, video 130 writes audio 120, then waits itself.
    if (m_entries.empty()) {  // (5)
        m_bQueuedIsAudio = audio;
    }
    // The queue keeps a duplicate, so the caller may release its package after Push returns.
    m_entries.push_back({kind, time, SharePackage(*package)});  // (6)
    if (m_entries.size() > kMaxQueued) {
        Entry front = std::move(m_entries.front());
        m_entries.pop_front();
        // The queue still has kMaxQueued entries here, so front() is valid.
        m_bQueuedIsAudio = m_entries.front().kind == kAudio;
        Write(front.kind, front.time, front.package.get());
    }
    return QV_OK;
}

void CAVInterleaveQueue::FlushAll() {
    // Writes whatever is waiting, oldest first, whatever its kind.
    while (!m_entries.empty()) {
        Entry front = std::move(m_entries.front());
        m_entries.pop_front();
        Write(front.kind, front.time, front.package.get());
    }
}

// Writes with direct set so the frame reaches the recorder instead of re-entering the queue;
// kVideoKey sets the key flag.
void CAVInterleaveQueue::Write(Kind kind, uint32_t time, CDataPackage* package) {
    if (kind == kAudio) {
        m_target->RecordAudio(time, package, true);
    } else {
        m_target->RecordVideo(time, package, kind == kVideoKey, true);
    }
}
