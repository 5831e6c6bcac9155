// CXmlReader: the queries over a parsed index (commands in time order, location, files,
// modules, documents, pages, screen sizes).
#include "dflvreader/localxmlreader.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "qvbase/logwrapper.h"

QvResult CXmlReader::GetNextCommand(const XmlCommand** entry) {
    if (entry == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    if (m_pPendingVideoParam != nullptr) {
        *entry = m_pPendingVideoParam;
        m_pPendingVideoParam = nullptr;
        return QV_OK;
    }
    if (m_pPendingPhoto != nullptr) {
        *entry = m_pPendingPhoto;
        m_pPendingPhoto = nullptr;
        return QV_OK;
    }
    if (m_cursor == m_commands.end()) {
        return QV_ERROR_NOT_FOUND;
    }
    *entry = &m_cursor->second;
    if (m_cursor->second.record->kind == kXmlDocument) {
        m_wCurrentDocumentType =
            static_cast<const XmlDocumentRecord*>(m_cursor->second.record)->documentType;
    }
    ++m_cursor;
    return QV_OK;
}

void CXmlReader::Locate(uint32_t time, const XmlCommand** document) {
    m_pPendingPhoto = nullptr;
    m_pPendingVideoParam = nullptr;
    if (document != nullptr) {
        *document = nullptr;
    }
    if (m_commands.empty()) {
        return;
    }
    if (time == kNoTime) {
        m_cursor = m_commands.end();
        return;
    }
    if (time == 0) {
        m_cursor = m_commands.begin();
        return;
    }

    const XmlCommand* currentDocument = nullptr;
    auto openScreen = m_commands.cend();
    auto place = m_commands.cend();
    bool atPage = false;
    for (auto it = m_commands.cbegin(); it != m_commands.cend() && place == m_commands.cend();
         ++it) {
        const XmlCommand& command = it->second;
        switch (command.record->kind) {
            case kXmlDocument:
                currentDocument = &command;
                m_wCurrentDocumentType =
                    static_cast<const XmlDocumentRecord*>(command.record)->documentType;
                break;
            case kXmlPage:
                // A page that ends within half a second is not worth showing again.
                if (command.stop > uint64_t{time} + 500) {
                    place = it;
                    atPage = true;
                }
                break;
            case kXmlScreenStart:
                if (command.start >= time) {
                    place = it;
                } else {
                    openScreen = it;
                }
                break;
            case kXmlScreenStop:
                if (command.start > time) {
                    place = openScreen != m_commands.cend() ? openScreen : it;
                } else {
                    openScreen = m_commands.cend();
                }
                break;
            default:
                if (command.start >= time) {
                    place = openScreen != m_commands.cend() ? openScreen : it;
                }
                break;
        }
    }
    m_cursor = place;
    if (atPage && document != nullptr) {
        *document = currentDocument;
    }

    // What is in force at `time` but lies before the cursor is handed out first, so that
    // playback starts with the right video size and the photo on show.
    const uint32_t cursorKey = m_cursor == m_commands.end() ? kNoTime : m_cursor->first;
    auto before = [cursorKey](uint32_t key) { return cursorKey == kNoTime || key < cursorKey; };
    for (size_t i = 0; i < m_videoParams.size(); ++i) {
        if (m_videoParams[i].start < time && before(m_videoParamKeys[i])) {
            m_pPendingVideoParam = &m_videoParams[i];
        }
    }
    for (size_t i = 0; i < m_photos.size(); ++i) {
        const XmlCommand& photo = m_photos[i];
        // A photo still on show when the index was written has stop 0, read as its start.
        const bool onShow = photo.start <= time && (photo.stop > time || photo.stop == photo.start);
        if (onShow && before(m_photoKeys[i])) {
            m_pPendingPhoto = &photo;
        }
    }
}

void CXmlReader::GetFileList(std::vector<std::string>* names) const {
    if (names == nullptr) {
        return;
    }
    names->clear();
    std::unordered_set<std::string> seen;
    auto add = [&](const std::string& name) {
        if (!name.empty() && seen.insert(name).second) {
            names->push_back(name);
        }
    };
    for (const auto& [key, command] : m_commands) {
        if (command.record->kind == kXmlPage) {
            add(command.text);
            add(static_cast<const XmlPageRecord*>(command.record)->thumb);
        } else if (command.record->kind == kXmlPhoto) {
            add(command.text);
        }
    }
    for (const std::string& name : m_fileSet) {
        add(name);
    }
}

QvResult CXmlReader::GetModuleXml(uint32_t type, std::string* text) const {
    if (text == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    if (type == 0) {
        *text = m_strDocument;
    } else {
        text->assign(m_strHeader).append(m_strDocument).append("</conf>");
    }
    return QV_OK;
}

void CXmlReader::GetDocuments(std::vector<XmlDocumentInfo>* documents) const {
    if (documents == nullptr) {
        return;
    }
    documents->clear();
    std::unordered_map<uint32_t, size_t> byId;  // document id -> index in `documents`
    size_t current = documents->size();         // none before the first document
    for (const auto& [key, command] : m_commands) {
        if (command.record->kind == kXmlDocument) {
            const auto* record = static_cast<const XmlDocumentRecord*>(command.record);
            const auto [it, added] = byId.emplace(record->value, documents->size());
            if (added) {
                XmlDocumentInfo info;
                info.documentId = record->value;
                info.name = record->text;
                info.type = record->documentType;
                documents->push_back(std::move(info));
            }
            current = it->second;
        } else if (command.record->kind == kXmlPage && current < documents->size()) {
            (*documents)[current].pages.push_back(
                *static_cast<const XmlPageRecord*>(command.record));
        }
    }
}

void CXmlReader::GetPages(std::vector<XmlPageInfo>* pages, uint32_t time) const {
    if (pages == nullptr) {
        return;
    }
    pages->clear();
    uint32_t documentId = 0;
    bool haveLastStarted = false;
    XmlPageInfo lastStarted;
    for (const auto& [key, command] : m_commands) {
        if (command.record->kind == kXmlDocument) {
            documentId = command.record->value;
        } else if (command.record->kind == kXmlPage) {
            XmlPageInfo info{documentId, command.record->value, command.start, command.text};
            if (time != kNoTime && command.start <= time) {
                lastStarted = std::move(info);
                haveLastStarted = true;
            } else {
                pages->push_back(std::move(info));
            }
        }
    }
    if (haveLastStarted) {
        pages->insert(pages->begin(), std::move(lastStarted));
    }
}

int CXmlReader::GetScreenSize(uint32_t time, int which, uint32_t* value) const {
    for (const XmlScreenPeriod& period : m_screens) {
        if (period.start <= time && time < period.end) {
            if (value != nullptr && which == 1) {
                *value = period.width;
            } else if (value != nullptr && which == 2) {
                *value = period.height;
            }
            return 1;
        }
    }
    return 0;
}
