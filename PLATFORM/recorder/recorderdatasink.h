// CRecorderDataSink: records a live class. The conference hands it every module PDU by session;
// it fans them out to five module handlers (audio, camera video, documents, votes, screen
// sharing), runs the record commands (start, stop, pause, resume) and writes what the handlers
// give it through the audio/video interleaving queue into an FLV recorder. StopRecord packs the
// recording folder into a container or removes it.
// Owner thread: the one that builds it (it must have a timer queue for Destroy). OnSessionData
// and Destroy may come from any thread and are forwarded to the owner; every other method is
// owner-only. Owns the handlers, the queue and the recorder; borrows the conference, which
// outlives it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flash/flv/stdflvrecorder.h"
#include "livemodulesink.h"
#include "threadcheck/owner_thread.h"
#include "tp/core/timerwrapper.h"

class CPDFakeSvr;
class CThreadWrapper;
class IRecordConference;

class CRecorderDataSink : public IRecordTarget, public CTimerDeleteT {
public:
    // Record commands (the last byte of a record command PDU). Stored by the conference: never
    // renumber.
    enum : uint8_t {
        REC_CMD_START = 1,
        REC_CMD_STOP = 2,
        REC_CMD_PAUSE = 3,
        REC_CMD_RESUME = 4,
        REC_CMD_NONE = 0xFF,
    };
    // Sessions of the conference's module PDUs.
    static constexpr uint32_t kSessionAudio = 1;
    static constexpr uint32_t kSessionVideo = 2;
    static constexpr uint32_t kSessionDocument = 3;
    static constexpr uint32_t kSessionVote = 6;
    static constexpr uint32_t kSessionScreenShare = 7;
    static constexpr uint32_t kSessionRecordCommand = 19;
    static constexpr uint32_t kSplitMinutes = 5;

    struct Options {
        std::string folder;   // the recording folder; empty: a new one under the module's
                              // temporary folder
        RecorderClock clock;  // the recorder's clocks; tickMs also stamps module data
    };

    explicit CRecorderDataSink(Options options = {});
    ~CRecorderDataSink() override;

    // Keeps the conference, creates the handlers and the recorder and registers with the
    // conference. 0; QV_ERROR_WRONG_STATUS when initialised before (assertion "!m_gcc");
    // QV_ERROR_INVALID_ARG no conference.
    QvResult Init(IRecordConference* gcc, uint32_t mode);
    // Any thread: one module PDU of `sessionId`. From another thread the bytes are copied and
    // handled on the owner thread, in the order they came.
    void OnSessionData(uint32_t sessionId, uint32_t a, uint32_t b, CDataPackage* c);
    // A record command PDU (session 19).
    void OnDataIndication(uint32_t flag, uint32_t arg, CDataPackage* package);
    void On_Record_Notify(uint8_t command);
    // Ends the recording: with `pack` set and a target the folder is packed into the container
    // `target` (written whole or not at all), else it is removed. When packing fails the folder
    // stays and a later call may pack it again; a start command meanwhile leaves it on disk
    // (listed by KeptFolders) and records the new class in a fresh folder beside it.
    // 0; QV_ERROR_WRONG_STATUS no recording was made; the packing's code. The sink may record again
    // after a new start command.
    QvResult StopRecord(const std::string& target, bool pack);
    // Any thread: leaves the conference and deletes the sink on a later turn of the owner
    // thread. Once.
    void Destroy();

    // Camera state as the conference reports it (see CRecordVideoSink::SetCameraState).
    void SetCameraState(const std::string& config, uint16_t width, uint16_t height, uint16_t fps,
                        bool photo);

    // The recording operations (IRecordTarget): the handlers call them, and so does the
    // conference's media delivery for camera audio and video.
    void RecordAudio(uint32_t time, CDataPackage* data, bool direct) override;
    void RecordVideo(uint32_t time, CDataPackage* data, bool key, bool direct) override;
    void SetVideoConfigure(CDataPackage* data) override;
    void RecordModuleData(const RecordDataInfo& info, CDataPackage* data) override;
    void RecordText(uint32_t kind, const std::string& text) override;
    void RecordPhoto(uint16_t width, uint16_t height, CDataPackage* data) override;
    void UpdatePageInfo(uint32_t documentId, uint32_t pageId, const std::string& text,
                        uint8_t kind) override;
    void SetScreenShare(bool on) override;
    void SetVideoParameters(uint16_t width, uint16_t height, uint16_t fps, bool camera) override;

    bool IsStarted() const { return m_bStartRecord; }
    bool IsPaused() const { return m_bPause; }
    uint8_t LastCommand() const { return m_byCmd; }
    const std::string& RecordFolder() const { return m_strRecordFolder; }
    // Folders of recordings whose packing failed and that a later class moved away from; they
    // stay on disk for the person to keep.
    const std::vector<std::string>& KeptFolders() const { return m_keptFolders; }
    const CPDFakeSvr* DocumentsForTesting() const { return m_pDocuments; }

private:
    class CSessionDataMsg;
    class CDestroyMsg;

    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const { return m_owner.Check(where); }
    void HandleSessionData(uint32_t sessionId, uint32_t a, uint32_t b, CDataPackage* c);
    void StartRecorder();
    void KeepUnpackedAndMoveOn();
    void EnableHandlers(bool recording);
    uint32_t NowMs() const;
    bool Recording() const { return m_pRecorder && m_bStartRecord && !m_bPause; }

    Options m_options;
    threadcheck::OwnerThread m_owner;
    CThreadWrapper* m_ownerThread = nullptr;  // null: not a thread of the platform
    IRecordConference* m_gcc = nullptr;       // outlives this
    std::vector<std::unique_ptr<CRecordModuleSink>> m_handlers;  // in creation order
    CRecordModuleSink* m_bySession[8] = {};  // sessions 1 to 7; into m_handlers
    CRecordVideoSink* m_pVideo = nullptr;    // into m_handlers
    CPDFakeSvr* m_pDocuments = nullptr;      // into m_handlers
    std::unique_ptr<CSTDFLVRecorder> m_pRecorder;
    std::unique_ptr<CAVInterleaveQueue> m_pQueue;
    std::string m_strRecordFileName;
    std::string m_strRecordFolder;  // ends in '/'
    std::string m_strBaseFolder;    // the first recording folder; fresh ones are named after it
    std::vector<std::string> m_keptFolders;
    bool m_bStartRecord = false;
    bool m_bPause = true;
    bool m_bScreenShare = false;
    bool m_bDestroying = false;
    bool m_bPackPending = false;  // a stopped recording whose folder is not packed or removed
    uint8_t m_byCmd = REC_CMD_NONE;
    // Messages from other threads hold a weak reference: one that arrives after the sink was
    // deleted finds it expired and does nothing. Set and reset on the owner thread only.
    std::shared_ptr<CRecorderDataSink*> m_self;
};
