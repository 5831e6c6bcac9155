#include "recordindex.h"

#include <cctype>
#include <set>

#include "PLATFORM/recorder/grcontainer.h"

namespace qvrecorder {
namespace {

// The value of attribute `attr` inside one element's text; false when absent.
bool FindAttribute(const std::string& element, const char* attr, std::string* value) {
    const std::string key = std::string(attr) + "=\"";
    size_t at = 0;
    while ((at = element.find(key, at)) != std::string::npos) {
        // Whole attribute names only ("filename=" is not "name=").
        if (at == 0 || std::isspace(static_cast<unsigned char>(element[at - 1]))) {
            const size_t begin = at + key.size();
            const size_t end = element.find('"', begin);
            if (end == std::string::npos) {
                return false;
            }
            *value = element.substr(begin, end - begin);
            return true;
        }
        at += key.size();
    }
    return false;
}

bool ParseSize(const std::string& text, int64_t* size) {
    if (text.empty() || text.size() > 15) {
        return false;
    }
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    *size = value;
    return true;
}

}  // namespace

QvResult ParseRecordIndex(const std::string& text, std::vector<RecordFileEntry>* files) {
    files->clear();
    std::set<std::string> seen;
    size_t at = 0;
    while ((at = text.find("<file", at)) != std::string::npos) {
        const size_t end = text.find('>', at);
        if (end == std::string::npos) {
            return QV_ERROR_NOT_AVAILABLE;
        }
        const char next = text[at + 5];
        const std::string element = text.substr(at + 5, end - at - 5);
        at = end;
        if (!std::isspace(static_cast<unsigned char>(next))) {
            continue;  // another element ("<files>")
        }
        RecordFileEntry entry;
        std::string size;
        if (!FindAttribute(element, "name", &entry.name) || !IsBareFileName(entry.name) ||
            entry.name[0] == '.' || !seen.insert(entry.name).second) {
            return QV_ERROR_NOT_AVAILABLE;
        }
        if (FindAttribute(element, "size", &size) && !ParseSize(size, &entry.size)) {
            return QV_ERROR_NOT_AVAILABLE;
        }
        if (files->size() == kMaxIndexFiles) {
            return QV_ERROR_NOT_AVAILABLE;
        }
        files->push_back(std::move(entry));
    }
    return files->empty() ? QV_ERROR_NOT_FOUND : QV_OK;
}

std::string FileUrlBesideIndex(const std::string& indexUrl, const std::string& name) {
    std::string base = indexUrl.substr(0, indexUrl.find_first_of("?#"));
    const size_t scheme = base.find("://");
    const size_t slash = base.rfind('/');
    if (slash == std::string::npos || (scheme != std::string::npos && slash < scheme + 3)) {
        base += '/';
    } else {
        base.resize(slash + 1);
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            base += static_cast<char>(c);
        } else {
            base += '%';
            base += kHex[c >> 4];
            base += kHex[c & 0x0F];
        }
    }
    return base;
}

}  // namespace qvrecorder
