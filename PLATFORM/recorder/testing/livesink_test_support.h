// Test-only helpers of the live recording's tests: a recording target that writes every call it
// gets as one line of text, and a capture of the ERROR lines of the log. One test thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "PLATFORM/recorder/livemodulesink.h"
#include "qvbase/logwrapper.h"

namespace livetest {

inline std::string Bytes(CDataPackage* data) {
    return data == nullptr ? std::string("-") : data->FlattenPackage().str();
}

class CallLog : public IRecordTarget {
public:
    void RecordAudio(uint32_t time, CDataPackage* data, bool direct) override {
        Add("A" + std::to_string(time) + (direct ? "" : "q") + ":" + Bytes(data));
    }
    void RecordVideo(uint32_t time, CDataPackage* data, bool key, bool direct) override {
        Add((key ? "K" : "V") + std::to_string(time) + (direct ? "" : "q") + ":" + Bytes(data));
    }
    void SetVideoConfigure(CDataPackage* data) override { Add("config " + Bytes(data)); }
    void RecordModuleData(const RecordDataInfo& info, CDataPackage* data) override {
        if (info.type == kRecordDocument) {
            Add("doc " + std::to_string(info.id) + " " + info.text + " type=" +
                std::to_string(info.docType));
        } else if (info.type == kRecordPage) {
            Add("page " + std::to_string(info.id) + " " + info.text + " " +
                std::to_string(info.width) + "x" + std::to_string(info.height) +
                " thumb=" + info.thumb + " url=" + info.url + " text=" + info.pageText +
                " anim=" + info.animation + " step=" + std::to_string(info.step) +
                " speedup=" + std::to_string(info.speedup) + " data=" + Bytes(data));
        } else {
            Add("xml" + std::to_string(info.type) + " " + info.text);
        }
    }
    void RecordText(uint32_t kind, const std::string& text) override {
        Add((kind == kRecordVote ? "vote " : "survey ") + text);
    }
    void RecordPhoto(uint16_t width, uint16_t height, CDataPackage* data) override {
        Add("photo " + std::to_string(width) + "x" + std::to_string(height) + " " + Bytes(data));
    }
    void UpdatePageInfo(uint32_t documentId, uint32_t pageId, const std::string& text,
                        uint8_t kind) override {
        Add("info " + std::to_string(documentId) + "/" + std::to_string(pageId) + " " +
            std::to_string(kind) + " " + text);
    }
    void SetScreenShare(bool on) override { Add(on ? "share on" : "share off"); }
    void SetVideoParameters(uint16_t width, uint16_t height, uint16_t fps, bool camera) override {
        Add(std::string(camera ? "camera " : "share ") + std::to_string(width) + "x" +
            std::to_string(height) + "@" + std::to_string(fps));
    }

    std::vector<std::string> Take() {
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }

private:
    void Add(std::string line) { m_lines.push_back(std::move(line)); }
    std::vector<std::string> m_lines;
};

// ERROR lines written while it lives, from any thread.
class ErrorLog {
public:
    ErrorLog() { CLogWrapper::SetObserverForTesting(&Observe, this); }
    ~ErrorLog() { CLogWrapper::SetObserverForTesting(nullptr, nullptr); }
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }
    bool Contains(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& line : m_lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    static void Observe(void* context, uint32_t level, uint32_t, const char* text) {
        auto* self = static_cast<ErrorLog*>(context);
        if (level == QV_LOG_ERROR) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_lines.emplace_back(text);
        }
    }
    std::mutex m_mutex;  // guards m_lines
    std::vector<std::string> m_lines;
};

}  // namespace livetest
