// The module handlers of a live recording: each turns the PDUs of one conference module into
// calls on the recording target (audio, camera video, votes and surveys, screen sharing; the
// document handler is in pdfakesvr.h), plus the reader of module PDUs and the queue that puts
// audio and video into one time order before the recorder.
// One thread: the recorder data sink's owner thread calls every method. Handlers borrow their
// target (it outlives them); the queue holds its own copies of the packages it keeps.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytestream.h"
#include "flash/flv/stdflvrecorder.h"
#include "qvbase/datapackage.h"
#include "qvbase/qvresult.h"

// What the handlers call to record. CRecorderDataSink forwards each to the FLV recorder; tests
// put a recording fake in its place.
class IRecordTarget {
public:
    virtual ~IRecordTarget() = default;
    // `direct` set: straight to the recorder; clear: through the interleaving queue.
    virtual void RecordAudio(uint32_t time, CDataPackage* data, bool direct) = 0;
    virtual void RecordVideo(uint32_t time, CDataPackage* data, bool key, bool direct) = 0;
    virtual void SetVideoConfigure(CDataPackage* data) = 0;
    // A document, page, annotation (XML) or action (XML) record; `data` may be null.
    virtual void RecordModuleData(const RecordDataInfo& info, CDataPackage* data) = 0;
    // kind 3 vote, 4 survey.
    virtual void RecordText(uint32_t kind, const std::string& text) = 0;
    // The photo road of camera video: the configuration kept as a picture.
    virtual void RecordPhoto(uint16_t width, uint16_t height, CDataPackage* data) = 0;
    virtual void UpdatePageInfo(uint32_t documentId, uint32_t pageId, const std::string& text,
                                uint8_t kind) = 0;
    virtual void SetScreenShare(bool on) = 0;
    // camera set: camera video parameters; clear: screen-share start.
    virtual void SetVideoParameters(uint16_t width, uint16_t height, uint16_t fps,
                                    bool camera) = 0;
};

// Module PDU fields in order (little-endian; header: a leading byte and the 16-bit type). The
// first read that fails (short data, a string16 of 32767 bytes or more, a string longer than the
// bytes left) leaves the reader failed: the stream logs that once and every later read is
// skipped without touching memory or the log, so a PDU is decoded in full or not at all.
class ModulePduReader {
public:
    explicit ModulePduReader(CDataPackage* package) : m_package(package), m_stream(*package) {}

    // The type at offset 1 without consuming; 0 when the package is shorter than the header.
    static uint16_t PeekType(CDataPackage* package);

    template <class T>
    ModulePduReader& operator>>(T& value) {
        if (m_stream.IsGood()) {
            m_stream >> value;
        }
        return *this;
    }
    ModulePduReader& Header();
    ModulePduReader& Skip(uint32_t bytes);
    ModulePduReader& String32(std::string& text);
    // A count of items of at least `itemBytes` each: fails when they cannot all be present.
    ModulePduReader& Count(uint32_t& count, uint32_t itemBytes);
    // Everything left.
    std::string Rest();
    uint32_t Left() const { return m_package->GetPackageLength(); }
    bool Good() const { return m_stream.IsGood(); }

private:
    CDataPackage* m_package;  // outlives the reader
    CPackageByteStream m_stream;
};

// A package of the caller's: one block made by MakePackage, or a chain from DuplicatePackage
// (which shares the blobs instead of copying them).
struct PackageDeleter {
    void operator()(CDataPackage* package) const;
};
using PackagePtr = std::unique_ptr<CDataPackage, PackageDeleter>;
PackagePtr MakePackage(const std::string& bytes);
PackagePtr SharePackage(const CDataPackage& package);

// "#RRGGBB" of a colour whose low byte is red, then green, then blue.
std::string FormatColor(uint32_t color);

// Text for a CDATA section: "]]>" and "</" are split across two sections, so neither the text's
// own end marker nor a closing tag inside it can end the element early.
std::string CDataText(const std::string& text);

class CRecordModuleSink {
public:
    explicit CRecordModuleSink(IRecordTarget* target) : m_target(target) {}
    virtual ~CRecordModuleSink() = default;
    CRecordModuleSink(const CRecordModuleSink&) = delete;
    CRecordModuleSink& operator=(const CRecordModuleSink&) = delete;

    // One module PDU; a and b are the conference's values that come with it.
    virtual void OnDataIndication(uint32_t a, uint32_t b, CDataPackage* package) = 0;
    virtual void SetEnable(bool enable) { m_bEnable = enable; }
    virtual uint32_t GetModuleType() const = 0;
    bool IsEnabled() const { return m_bEnable; }

protected:
    IRecordTarget* m_target;  // outlives this
    bool m_bEnable = false;
};

class CRecordAudioSink : public CRecordModuleSink {
public:
    using CRecordModuleSink::CRecordModuleSink;
    void OnDataIndication(uint32_t, uint32_t, CDataPackage*) override {}
    uint32_t GetModuleType() const override { return 1; }
};

// Camera video's held state: the codec configuration and its parameters, re-announced when
// recording turns on.
class CRecordVideoSink : public CRecordModuleSink {
public:
    using CRecordModuleSink::CRecordModuleSink;
    void OnDataIndication(uint32_t, uint32_t, CDataPackage*) override {}
    void SetEnable(bool enable) override;
    uint32_t GetModuleType() const override { return 2; }
    // The camera's configuration as the conference reports it; `photo` keeps it as a picture.
    void SetCameraState(const std::string& config, uint16_t width, uint16_t height, uint16_t fps,
                        bool photo);

private:
    std::string m_config;  // empty: none held
    uint16_t m_width = 0;
    uint16_t m_height = 0;
    uint16_t m_fps = 0;
    bool m_bPhoto = false;
};

class CRecordVoteSink : public CRecordModuleSink {
public:
    using CRecordModuleSink::CRecordModuleSink;
    void OnDataIndication(uint32_t a, uint32_t b, CDataPackage* package) override;
    uint32_t GetModuleType() const override { return 3; }

private:
    void Publish(const std::string& id, const std::string& content);
    std::vector<std::pair<std::string, std::string>> m_votes;  // (id, content), in arrival order
};

class CRecordASSink : public CRecordModuleSink {
public:
    using CRecordModuleSink::CRecordModuleSink;
    void OnDataIndication(uint32_t a, uint32_t b, CDataPackage* package) override;
    void SetEnable(bool enable) override;
    uint32_t GetModuleType() const override { return 4; }

private:
    void Announce();
    std::string m_config;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint8_t m_fps = 0;
    bool m_bShareOn = false;
};

// Audio and video into one time-stamp order: once both kinds have been seen, frames of one kind
// wait until a frame of the other kind with a later stamp arrives (at most 9 wait).
class CAVInterleaveQueue {
public:
    enum Kind : uint32_t { kAudio = 0, kVideoKey = 1, kVideo = 2 };
    static constexpr size_t kMaxQueued = 9;

    explicit CAVInterleaveQueue(IRecordTarget* target) : m_target(target) {}
    // 0; QV_ERROR_INVALID_ARG a package with no bytes. The queue keeps a copy of what it holds.
    QvResult Push(Kind kind, CDataPackage* package, uint32_t time);
    void FlushAll();
    size_t Size() const { return m_entries.size(); }

private:
    struct Entry {
        Kind kind;
        uint32_t time;
        PackagePtr package;
    };
    void Write(Kind kind, uint32_t time, CDataPackage* package);

    IRecordTarget* m_target;  // outlives this
    std::deque<Entry> m_entries;
    bool m_bAudioSeen = false;
    bool m_bVideoSeen = false;
    bool m_bQueuedIsAudio = true;
};
