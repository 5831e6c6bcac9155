/*
 * Loads a recording's index file whole into m_strText and scans it as plain text into the reader's
 * collections. Init reads the file, ParseHeader reads the attributes of the "<conf" tag and
 * returns the offset after it, and ParseModule walks every "<module ...>...</module>" from there,
 * sending each body to the parser its name selects. Timed elements become records handed to
 * AddCommand, which files each under a unique millisecond key in m_commands, using the runs in
 * m_takenKeys to step past keys already taken. Side-file names go through AddFile. Pages look up
 * their slide in m_animations while they are parsed, so an "animationsetting" module only reaches
 * pages of a "document" module that follows it.
 */
#include "dflvreader/localxmlreader.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "dflvreader/localxmlreader_text.h"
#include "qvbase/logwrapper.h"
#include "qvbase/qvfile.h"
#include "qvbase/timevalue.h"

using namespace xmlreader_text;  // the reader's scanning helpers

// The cursor starts at the end of the empty command map; only a ParseModule that gets through
// every module moves it to the first command.
CXmlReader::CXmlReader() : m_cursor(m_commands.end()) {}

CXmlReader::~CXmlReader() {
    Clear();
}

// Returns the header fields to the member initialisers' values (audio codec 2, video codec 7,
// second stream start kNoTime), so Init can run again on the same object.
void CXmlReader::Clear() {
    m_multiParts.clear();
    // The pending pointers point into m_photos and m_videoParams, so they are reset together with
    // those vectors.
    m_pPendingPhoto = nullptr;
    m_pPendingVideoParam = nullptr;
    m_commands.clear();
    m_takenKeys.clear();
    // Re-pointed after the clear, because the old iterator is invalid once the map is emptied.
    m_cursor = m_commands.end();
    // Entries in m_commands hold raw pointers into these records, so the records go only after the
    // map is emptied.
    m_records.clear();
    m_videoKeys.clear();
    m_photos.clear();
    m_photoKeys.clear();
    m_videoParams.clear();
    m_videoParamKeys.clear();
    m_screens.clear();
    m_animations.clear();
    m_fileSet.clear();
    m_fileSetIndex.clear();
    m_strText.clear();
    m_strHeader.clear();
    m_strDocument.clear();
    m_strFlv.clear();
    m_strSubFlv.clear();
    m_dwDuration = 0;
    m_dwFlvStartTimeStamp = 0;
    m_dwSubFlvStartTimeStamp = kNoTime;
    m_bNoVideo = false;
    m_dwVideoHeight = 0;
    m_dwVideoWidth = 0;
    m_dwVersion = 0;
    m_dwAudioCodec = 2;
    m_dwVideoCodec = 7;
    m_wCurrentDocumentType = 0;
}

QvResult CXmlReader::Init(const std::string& fileName, bool loadVotes) {
    // An empty name is rejected before Clear, so in that one case the previous contents survive
    // the failed call.
    if (fileName.empty()) {
        QvAssertFailed("localxmlreader.cpp", __LINE__, "filename.length() > 0");
        return QV_ERROR_WRONG_STATUS;
    }
    // From here on the old contents are gone, so any later failure leaves only what this call
    // parsed.
    Clear();
    m_bLoadVotes = loadVotes;

    FileHolder file(CQVFileFactory::CreateQVFile(CQVFileFactory::QV_FILE_SIMPLE));
    if (file.Get() == nullptr) {
        QvAssertFailed("localxmlreader.cpp", __LINE__, "pFile.Get()");
        return QV_ERROR_NULL_POINTER;
    }
    if (file->fopen(fileName, "rb") != QV_OK) {
        QV_LOG(QV_LOG_WARN,
               "CXmlReader::Init, can't open the file, filename=" << fileName.c_str() << this);
        return QV_ERROR_INVALID_ARG;
    }
    file->fseek(0, 2);
    const int64_t length = file->ftell();
    // A zero or negative length is refused before the buffer is sized.
    if (length <= 0) {
        QV_LOG(QV_LOG_WARN,
               "CXmlReader::Init, file length is 0, filename=" << fileName.c_str() << this);
        return QV_ERROR_INVALID_ARG;
    }
    // Checked before the resize, so the buffer never grows beyond kMaxIndexBytes.
    if (length > kMaxIndexBytes) {
        QV_LOG(QV_LOG_WARN, "CXmlReader::Init, file too large, dwfileLength="
                                << length << ", filename=" << fileName.c_str() << this);
        return QV_ERROR_FAILURE;
    }
    file->fseek(0, 0);
    m_strText.resize(static_cast<size_t>(length));
    int64_t got = 0;
    // Reads at most 1 MiB (1 << 20) per call, so the request always fits in uint32_t; a 2.5 MiB
    // file takes reads of 1 MiB, 1 MiB and 0.5 MiB. A zero or negative read ends the loop, and the
    // length check below turns that into an error.
    while (got < length) {
        const uint32_t ask = static_cast<uint32_t>(std::min<int64_t>(length - got, 1 << 20));
        const int64_t read = file->fread(m_strText.data() + got, ask);
        if (read <= 0) {
            break;
        }
        got += read;
    }
    // On a short read the buffer is dropped and nothing has been parsed yet.
    if (got != length) {
        QV_LOG(QV_LOG_WARN, "CXmlReader::Init, read file wrong, nRead=" << got << ", dwfileLength="
                                                                        << length << this);
        m_strText = std::string();
        return QV_ERROR_WRONG_STATUS;
    }

    // The offset after the "<conf" tag is passed on, so the module search starts only after the
    // header.
    size_t position = 0;
    QvResult rv = ParseHeader(&position);
    if (rv == QV_OK) {
        rv = ParseModule(position);
    }
    m_strText = std::string();  // the parsed collections hold copies of what they need
    return rv;
}

// The header runs from byte 0 of the text to the first '>' after the first "<conf", so anything
// before the tag is kept in m_strHeader too. Attributes are read only from the tag's own slice.
// "duration" is always required; "flv" and "flvstarttimestamp" are required only when "ver" is
// absent or 0, and for other versions they stay empty and 0.
QvResult CXmlReader::ParseHeader(size_t* position) {
    const std::string_view text(m_strText);
    const size_t conf = text.find("<conf");
    if (conf == npos) {
        QV_LOG(QV_LOG_INFO, "CXmlReader::ParseHeader, can't find header" << this);
        return QV_ERROR_NOT_FOUND;
    }
    const size_t tagEnd = text.find('>', conf);
    if (tagEnd == npos) {
        QV_LOG(QV_LOG_WARN, "CXmlReader::ParseHeader, can't find header end" << this);
        return QV_ERROR_FAILURE;
    }
    m_strHeader.assign(text.substr(0, tagEnd + 1));
    const std::string_view tag = text.substr(conf, tagEnd + 1 - conf);
    *position = tagEnd + 1;

    std::string value;
    QvResult rv = GetAttribute(tag, "duration", &value);
    if (rv != QV_OK) {
        QvAssertFailed("localxmlreader.cpp", __LINE__, "RV_SUCCEEDED(rv)");
        return rv;
    }
    // A missing "duration" fails the whole index, while the other attributes below keep their
    // cleared defaults when missing.
    m_dwDuration = ParseTime(value);
    if (GetAttribute(tag, "novideo", &value) == QV_OK) {
        m_bNoVideo = value == "true";
    }
    if (GetAttribute(tag, "videoheight", &value) == QV_OK) {
        m_dwVideoHeight = ParseUInt32(value);
    }
    if (GetAttribute(tag, "videowidth", &value) == QV_OK) {
        m_dwVideoWidth = ParseUInt32(value);
    }
    if (GetAttribute(tag, "ver", &value) == QV_OK) {
        m_dwVersion = ParseUInt32(value);
    }
    if (m_dwVersion == 0) {
        rv = GetAttribute(tag, "flv", &m_strFlv);
        if (rv != QV_OK) {
            QvAssertFailed("localxmlreader.cpp", __LINE__, "RV_SUCCEEDED(rv)");
            return rv;
        }
        // An empty stream name is accepted as it is. A name that fails IsPlainFileName is cleared
        // and fails the whole index.
        if (!m_strFlv.empty() && !IsPlainFileName(m_strFlv)) {
            QV_LOG(QV_LOG_WARN,
                   "CXmlReader::ParseHeader, refused file name, flv=" << m_strFlv.c_str() << this);
            m_strFlv.clear();
            return QV_ERROR_FAILURE;
        }
        rv = GetAttribute(tag, "flvstarttimestamp", &value);
        if (rv != QV_OK) {
            QvAssertFailed("localxmlreader.cpp", __LINE__, "RV_SUCCEEDED(rv)");
            return rv;
        }
        m_dwFlvStartTimeStamp = ParseTime(value);
    }
    if (GetAttribute(tag, "audiocodec", &value) == QV_OK) {
        m_dwAudioCodec = ParseUInt32(value);
    }
    // An empty live-text name is skipped, and AddFile checks the name again before keeping it.
    if (GetAttribute(tag, "livetextfile", &value) == QV_OK && !value.empty()) {
        AddFile(value);
    }
    if (GetAttribute(tag, "subflv", &value) == QV_OK) {
        // A refused second stream name is only logged: m_strSubFlv stays empty and its start stays
        // kNoTime, because the start is read only for an accepted name.
        if (value.empty() || IsPlainFileName(value)) {
            m_strSubFlv = value;
            if (GetAttribute(tag, "subflvstarttimestamp", &value) == QV_OK) {
                m_dwSubFlvStartTimeStamp = ParseTime(value);
            }
        } else {
            QV_LOG(QV_LOG_WARN,
                   "CXmlReader::ParseHeader, refused file name, subflv=" << value.c_str() << this);
        }
    }
    return QV_OK;
}

// Each pass finds the next "<module", takes "name" from its start tag and ends the body at the
// first "</module>" after that tag. Modules that are not command modules always leave rv at QV_OK,
// so apart from a missing tag end, name or module end, only ParseCommModule can stop the loop. The
// loop ends when no "<module" remains after the last module end.
QvResult CXmlReader::ParseModule(size_t position) {
    const std::string_view text(m_strText);
    for (;;) {
        const size_t moduleStart = text.find("<module", position);
        if (moduleStart == npos) {
            break;
        }
        const size_t tagEnd = text.find('>', moduleStart);
        if (tagEnd == npos) {
            QV_LOG(QV_LOG_INFO, "CXmlReader::ParseModule, can't find module tag end" << this);
            return QV_ERROR_FAILURE;
        }
        std::string name;
        QvResult rv =
            GetAttribute(text.substr(moduleStart, tagEnd + 1 - moduleStart), "name", &name);
        if (rv != QV_OK) {
            QV_LOG(QV_LOG_INFO, "CXmlReader::ParseModule, can't find module name" << this);
            return rv;
        }
        constexpr std::string_view kModuleEnd = "</module>";
        const size_t moduleEnd = text.find(kModuleEnd, tagEnd + 1);
        if (moduleEnd == npos) {
            QV_LOG(QV_LOG_INFO, "CXmlReader::ParseModule, can't find module end" << this);
            return QV_ERROR_WRONG_STATUS;
        }
        // The offset always moves past the module's end tag, so each search starts further on and
        // the loop is bounded by the text.
        position = moduleEnd + kModuleEnd.size();
        const Span body{tagEnd + 1, moduleEnd};
        const std::string_view region = text.substr(body.begin, body.end - body.begin);

        // Element parsers skip what they cannot use; only command modules can fail the index.
        auto scan = [region](std::string_view element, ElementScanner::Form form, auto&& parse) {
            ElementScanner scanner(region, element, form);
            std::string_view found;
            while (scanner.Next(&found)) {
                parse(found);
            }
        };
        // Names must match exactly. The document module is kept whole, from "<module" through
        // "</module>", before its documents and pages are filed.
        if (name == "document") {
            m_strDocument.assign(text.substr(moduleStart, position - moduleStart));
            ParseDocumentModule(body);
        } else if (name == "as") {
            scan("screen", ElementScanner::kShort, [this](auto e) { ParseScreen(e); });
        } else if (name == "videokey") {
            scan("videokey", ElementScanner::kShort, [this](auto e) { ParseVideoKey(e); });
        } else if (name == "animationsetting") {
            // Slides are stored by (document id, page id), and ParsePage reads them only for pages
            // parsed after this module.
            scan("docpage", ElementScanner::kLong, [this](auto e) { ParseAnimation(e); });
        } else if (name == "photo") {
            scan("photo", ElementScanner::kShort, [this](auto e) { ParsePhoto(e); });
        } else if (name == "lottery") {
            scan("lottery", ElementScanner::kShort, [this](auto e) { ParseLottery(e); });
        } else if (name == "layout") {
            scan("layout", ElementScanner::kShort, [this](auto e) { ParseLayout(e); });
        } else if (name == "videoparam") {
            scan("videoparam", ElementScanner::kShort, [this](auto e) { ParseVideoParam(e); });
        } else if (name == "multirecord") {
            // Entries come in the long form (with key frames) and the short form ("/>").
            scan("multirecord", ElementScanner::kByStartTag, [this](auto e) { ParseMultiPart(e); });
        } else if (name == "recordpause") {
            // Pauses are not played back.
        } else {
            // Any other name is a command module. An unknown name fails only once it holds a
            // "command" element; a module with no command elements passes.
            rv = ParseCommModule(name, body);
        }
        if (rv != QV_OK) {
            QV_LOG(QV_LOG_WARN,
                   "CXmlReader::ParseModule, modulename=" << name.c_str() << ", rv=" << rv << this);
            return rv;
        }
    }
    // Set only after every module has parsed; after a failure the cursor stays at the end.
    m_cursor = m_commands.begin();
    return QV_OK;
}

// Commands of "document action" are scanned in the short form, all other modules in the long form.
// The first command that CreateCommPdu rejects ends the module with QV_ERROR_FAILURE, whatever the
// reason it gave.
QvResult CXmlReader::ParseCommModule(const std::string& moduleName, Span body) {
    QV_LOG(QV_LOG_INFO, "CXmlReader::ParseCommModule, modulename=" << moduleName.c_str() << this);
    const std::string_view region =
        std::string_view(m_strText).substr(body.begin, body.end - body.begin);
    ElementScanner scanner(
        region, "command",
        moduleName == "document action" ? ElementScanner::kShort : ElementScanner::kLong);
    std::string_view element;
    while (scanner.Next(&element)) {
        // Turns the element's offset within the body into an offset within the whole text; it is
        // used only in the log line.
        const size_t next = body.begin + static_cast<size_t>(element.data() - region.data());
        QV_LOG(QV_LOG_INFO, "CXmlReader::ParseCommModule, nNextElementPos="
                                << static_cast<unsigned long long>(next) << ", dwEndPos="
                                << static_cast<unsigned long long>(body.end) << this);
        if (CreateCommPdu(element, moduleName) != QV_OK) {
            return QV_ERROR_FAILURE;
        }
    }
    return QV_OK;
}

// Each command becomes a standalone XML text: the declaration, then `<module name="annotation">`,
// the element itself and "</module>" for an annotation. The fixed pieces take 25 characters,
// within the 32 reserved. Start and stop are both the command's timestamp.
QvResult CXmlReader::CreateCommPdu(std::string_view element, const std::string& moduleName) {
    std::string value;
    const QvResult rv = GetAttribute(element, "timestamp", &value);
    if (rv != QV_OK) {
        return rv;
    }
    // The timestamp is checked before this filter, so a vote without a timestamp fails the module
    // even when votes are not loaded.
    if (!m_bLoadVotes && (moduleName == "vote" || moduleName == "survey")) {
        return QV_OK;
    }
    static const std::unordered_map<std::string, XmlCommandKind> kKinds = {
        {"annotation", kXmlAnnotation},
        {"vote", kXmlVote},
        {"survey", kXmlSurvey},
        {"document action", kXmlDocumentAction},
    };
    const auto kind = kKinds.find(moduleName);
    if (kind == kKinds.end()) {
        QV_LOG(QV_LOG_WARN,
               "CXmlReader::CreateCommPdu, don't support module=" << moduleName.c_str() << this);
        return QV_ERROR_WRONG_STATUS;
    }
    auto record = std::make_unique<XmlCommandRecord>(kind->second);
    record->text.reserve(kXmlDeclaration.size() + moduleName.size() + element.size() + 32);
    record->text.append(kXmlDeclaration)
        .append("<module name=\"")
        .append(moduleName)
        .append("\">")
        .append(element)
        .append("</module>");
    const uint32_t time = ParseTime(value);
    // AddCommand's result is ignored: a command with no free key is dropped and the module still
    // succeeds.
    AddCommand(std::move(record), time, time, std::string());
    return QV_OK;
}

void CXmlReader::ParseDocumentModule(Span body) {
    const std::string_view region =
        std::string_view(m_strText).substr(body.begin, body.end - body.begin);
    ElementScanner scanner(region, "document", ElementScanner::kLong);
    std::string_view element;
    while (scanner.Next(&element)) {
        ParseDocument(element);
    }
}

// The tag ends at the element's first '>'. The document is filed before its pages, so at equal
// times it gets the lower key. Its id (given or generated) is passed to every page for the slide
// look-up. A missing timestamp files the document at 0.
void CXmlReader::ParseDocument(std::string_view element) {
    const size_t tagEnd = element.find('>');
    if (tagEnd == npos) {
        QvAssertFailed("localxmlreader.cpp", __LINE__, "nPos != CStringWrapper::npos");
        return;
    }
    const std::string_view tag = element.substr(0, tagEnd + 1);
    auto record = std::make_unique<XmlDocumentRecord>();
    std::string value;
    if (GetAttribute(tag, "id", &value) == QV_OK) {
        record->value = static_cast<uint32_t>(ParseInteger(value));
    }
    if (record->value == 0) {
        // A document without its own id still needs one that its pages can refer to.
        record->value = CTimeValueWrapper::GetTickCount();
    }
    GetAttribute(tag, "name", &record->text);
    if (GetAttribute(tag, "type", &value) == QV_OK) {
        record->documentType = static_cast<uint16_t>(ParseInteger(value));
    }
    uint32_t time = 0;
    if (GetAttribute(tag, "timestamp", &value) == QV_OK) {
        time = ParseTime(value);
    }
    const uint32_t documentId = record->value;
    AddCommand(std::move(record), time, time, std::string());

    // Pages are looked for only after the document's start tag, so the tag's own attributes cannot
    // match.
    ElementScanner pages(element.substr(tagEnd + 1), "page", ElementScanner::kShort);
    std::string_view page;
    while (pages.Next(&page)) {
        ParsePage(page, documentId);
    }
}

// Optional attributes keep their defaults when missing. A page without an id uses 0, also in the
// slide look-up. The content file goes into the entry's text rather than the record. The text file
// goes only to the file set, and the thumbnail stays in the record.
void CXmlReader::ParsePage(std::string_view element, uint32_t documentId) {
    auto record = std::make_unique<XmlPageRecord>();
    std::string value;
    if (GetAttribute(element, "id", &value) == QV_OK) {
        record->value = ParseUInt32(value);
    }
    GetAttribute(element, "title", &record->text);
    // A refused side-file name is dropped: the page still plays, without that file.
    auto sideFile = [&](const char* attribute, std::string* name) {
        // A missing attribute and an empty value both leave the name empty.
        if (GetAttribute(element, attribute, name) != QV_OK || name->empty()) {
            name->clear();
            return;
        }
        if (!IsPlainFileName(*name)) {
            QV_LOG(QV_LOG_WARN, "CXmlReader::ParsePage, refused file name, "
                                    << attribute << "=" << name->c_str() << this);
            name->clear();
        }
    };
    sideFile("thumb", &record->thumb);
    if (GetAttribute(element, "height", &value) == QV_OK) {
        record->height = ParseUInt32(value);
    }
    if (GetAttribute(element, "width", &value) == QV_OK) {
        record->width = ParseUInt32(value);
    }
    GetAttribute(element, "url", &record->url);
    if (GetAttribute(element, "speedup", &value) == QV_OK) {
        // Only the exact value "true" counts; "TRUE" or "1" give 0.
        record->speedup = value == "true" ? 1 : 0;
    }
    if (GetAttribute(element, "step", &value) == QV_OK) {
        record->step = static_cast<uint16_t>(ParseInteger(value));
    }
    std::string content;
    sideFile("content", &content);
    std::string textFile;
    sideFile("text", &textFile);
    if (!textFile.empty()) {
        AddFile(textFile);
    }
    // Found only when the "animationsetting" module came earlier in the index.
    const auto animation = m_animations.find({documentId, record->value});
    if (animation != m_animations.end()) {
        record->animation.assign(kXmlDeclaration).append(animation->second);
    }
    uint32_t start = 0;
    uint32_t stop = 0;
    if (GetAttribute(element, "starttimestamp", &value) == QV_OK) {
        start = ParseTime(value);
    }
    if (GetAttribute(element, "stoptimestamp", &value) == QV_OK) {
        stop = ParseTime(value);
    }
    // With no stop time, stop stays 0 and AddCommand raises it to the start.
    AddCommand(std::move(record), start, stop, std::move(content));
}

namespace {

// Reads the attributes `names` of an element into `values`; false (after the assertion line)
// when one is missing.
template <size_t N>
bool GetRequired(std::string_view element, const char* const (&names)[N],
                 std::string (&values)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (GetAttribute(element, names[i], &values[i]) != QV_OK) {
            // The caller drops the whole element. Values of names read before the missing one are
            // left filled but unused.
            QvAssertFailed("localxmlreader.cpp", __LINE__, "RV_SUCCEEDED(rv)");
            return false;
        }
    }
    return true;
}

}  // namespace

// Files two commands and one period. With timestamp 1000 and stop 5000, the start command is filed
// at key 1000 or later, the stop command at 4999 or later, and the period is [1000, 4999].
void CXmlReader::ParseScreen(std::string_view element) {
    static const char* const kNames[] = {"width", "height", "fps", "timestamp", "stop"};
    std::string v[5];
    if (!GetRequired(element, kNames, v)) {
        return;
    }
    auto record = std::make_unique<XmlVideoSizeRecord>(kXmlScreenStart);
    record->width = ParseUInt32(v[0]);
    record->height = ParseUInt32(v[1]);
    record->fps = ParseUInt32(v[2]);
    const uint32_t start = ParseTime(v[3]);
    const uint32_t stopTime = ParseTime(v[4]);
    // The stop command sits just before the stop time, so that a command at the stop time
    // itself already plays without the shared screen.
    const uint32_t end = stopTime > 0 ? stopTime - 1 : 0;
    // The period keeps the times as given, not the keys AddCommand may move the commands to.
    m_screens.push_back({start, end, record->width, record->height});
    AddCommand(std::move(record), start, start, std::string());
    AddCommand(std::make_unique<XmlCommandRecord>(kXmlScreenStop), end, end, std::string());
}

// Appends to m_videoKeys, which ParseMultiPart also uses as scratch. Only the low 8 bits of
// "isconfig" are kept, so 257 gives 1.
void CXmlReader::ParseVideoKey(std::string_view element) {
    static const char* const kNames[] = {"timestamp", "filepos", "isconfig"};
    std::string v[3];
    if (!GetRequired(element, kNames, v)) {
        return;
    }
    m_videoKeys.push_back(
        {ParseKeyTime(v[0]), ParseUInt32(v[1]), static_cast<uint8_t>(ParseInteger(v[2]))});
}

void CXmlReader::ParseAnimation(std::string_view element) {
    static const char* const kNames[] = {"docid", "pageid"};
    std::string v[2];
    if (!GetRequired(element, kNames, v)) {
        return;
    }
    // Only the first "slide" after the docpage start tag is kept, in either form; a docpage
    // without one is dropped.
    ElementScanner slides(AfterStartTag(element), "slide", ElementScanner::kEither);
    std::string_view slide;
    if (!slides.Next(&slide)) {
        QvAssertFailed("localxmlreader.cpp", __LINE__, "RV_SUCCEEDED(rv)");
        return;
    }
    // emplace does not overwrite, so when a (document, page) pair repeats, the first slide wins.
    m_animations.emplace(std::make_pair(ParseUInt32(v[0]), ParseUInt32(v[1])), slide);
}

// A refused file name drops the whole photo. Width and height are cut to 16 bits, so 70000 becomes
// 4464.
void CXmlReader::ParsePhoto(std::string_view element) {
    static const char* const kNames[] = {"file", "width", "height", "starttime", "stoptime"};
    std::string v[5];
    if (!GetRequired(element, kNames, v)) {
        return;
    }
    if (!IsPlainFileName(v[0])) {
        QV_LOG(QV_LOG_WARN,
               "CXmlReader::ParsePhoto, refused file name, file=" << v[0].c_str() << this);
        return;
    }
    auto record = std::make_unique<XmlPhotoRecord>();
    record->text = v[0];
    record->width = static_cast<uint16_t>(ParseInteger(v[1]));
    record->height = static_cast<uint16_t>(ParseInteger(v[2]));
    uint32_t key = 0;
    if (!AddCommand(std::move(record), ParseTime(v[3]), ParseTime(v[4]), v[0], &key)) {
        return;
    }
    // The copy is taken after filing, so it carries the raised stop and the same record pointer;
    // m_photoKeys[i] is the key of m_photos[i].
    m_photos.push_back(m_commands.at(key));
    m_photoKeys.push_back(key);
    // Reached only when the photo got a key, so a dropped photo adds no file.
    AddFile(v[0]);
}

void CXmlReader::ParseLottery(std::string_view element) {
    static const char* const kNames[] = {"timestamp", "cmd"};
    std::string v[2];
    if (!GetRequired(element, kNames, v)) {
        return;
    }
    auto record = std::make_unique<XmlCommandRecord>(kXmlLottery);
    // "cmd" is required and goes to value; "info" is optional text.
    record->value = ParseUInt32(v[1]);
    GetAttribute(element, "info", &record->text);
    const uint32_t time = ParseTime(v[0]);
    AddCommand(std::move(record), time, time, std::string());
}

void CXmlReader::ParseLayout(std::string_view element) {
    static const char* const kNames[] = {"timestamp"};
    std::string v[1];
    if (!GetRequired(element, kNames, v)) {
        return;
    }
    auto record = std::make_unique<XmlCommandRecord>(kXmlLayout);
    std::string type;
    if (GetAttribute(element, "type", &type) == QV_OK) {
        // Without "type" the layout value stays 0.
        record->value = ParseUInt32(type);
    }
    const uint32_t time = ParseTime(v[0]);
    AddCommand(std::move(record), time, time, std::string());
}

void CXmlReader::ParseVideoParam(std::string_view element) {
    static const char* const kNames[] = {"timestamp", "width", "height"};
    std::string v[3];
    if (!GetRequired(element, kNames, v)) {
        return;
    }
    auto record = std::make_unique<XmlVideoSizeRecord>(kXmlVideoParam);
    // Width, height and fps are cut to 16 bits even though the fields hold 32.
    record->width = static_cast<uint16_t>(ParseInteger(v[1]));
    record->height = static_cast<uint16_t>(ParseInteger(v[2]));
    std::string fps;
    if (GetAttribute(element, "fps", &fps) == QV_OK) {
        record->fps = static_cast<uint16_t>(ParseInteger(fps));
    }
    const uint32_t time = ParseTime(v[0]);
    uint32_t key = 0;
    if (!AddCommand(std::move(record), time, time, std::string(), &key)) {
        return;
    }
    // Copied after filing, as for photos, with m_videoParamKeys[i] the key of m_videoParams[i].
    m_videoParams.push_back(m_commands.at(key));
    m_videoParamKeys.push_back(key);
}

// Accepts the short form with no '>' inside (the whole element then counts as the tag) and the
// long form. A part missing any of its three attributes is dropped without an assertion. The part
// is listed before its key frames are read.
void CXmlReader::ParseMultiPart(std::string_view element) {
    const size_t tagEnd = element.find('>');
    const std::string_view tag = element.substr(0, tagEnd == npos ? element.size() : tagEnd + 1);
    std::string start;
    std::string stop;
    std::string file;
    if (GetAttribute(tag, "starttimestamp", &start) != QV_OK ||
        GetAttribute(tag, "stoptimestamp", &stop) != QV_OK ||
        GetAttribute(tag, "multimedia", &file) != QV_OK) {
        return;
    }
    if (!IsPlainFileName(file)) {
        QV_LOG(QV_LOG_WARN, "CXmlReader::ParseMultiPart, refused file name, multimedia="
                                << file.c_str() << this);
        return;
    }
    CQvRefPtr<CXmlMultiPart> part(new CXmlMultiPart);
    part->start = ParseTime(start);
    part->stop = ParseTime(stop);
    part->file = std::move(file);
    m_multiParts.push_back(part);

    ElementScanner keyLists(AfterStartTag(element), "videokeys", ElementScanner::kLong);
    std::string_view keyList;
    if (keyLists.Next(&keyList)) {
        // Inside the list only: "<videokey" is also the start of "<videokeys>".
        std::string_view inside = AfterStartTag(keyList);
        // Drops the last 12 characters, the length of "</videokeys>"; the min keeps the cut from
        // going past the start of a shorter view.
        inside.remove_suffix(std::min(inside.size(), std::string_view("</videokeys>").size()));
        ElementScanner keys(inside, "videokey", ElementScanner::kShort);
        std::string_view key;
        while (keys.Next(&key)) {
            ParseVideoKey(key);
        }
        // Whatever m_videoKeys holds at this point moves into the part, including key frames of a
        // "videokey" module parsed earlier. Only the first key list of an element is read.
        part->videoKeys = std::move(m_videoKeys);
        // A moved-from vector's contents are unspecified, so it is emptied explicitly.
        m_videoKeys.clear();
    }
}

// Runs of taken keys let one look-up skip any number of collisions. With the run 100→102 and start
// 101, the run holds 101, so free becomes 103 and the run grows to 100→103. If a run 104→110 also
// exists, the two merge into 100→110. The entry keeps start 101 while its key is 103.
bool CXmlReader::AddCommand(std::unique_ptr<XmlCommandRecord> record, uint32_t start, uint32_t stop,
                            std::string text, uint32_t* key) {
    // The first free key at or after the start: one past the run of taken keys holding it.
    uint32_t free = start;
    auto next = m_takenKeys.upper_bound(free);
    if (next != m_takenKeys.begin()) {
        const auto run = std::prev(next);
        // The run before the start covers it only when the run's last key reaches the start.
        if (run->second >= free) {
            // Nothing is free after a run that reaches kMaxTime, so a key never becomes kNoTime
            // and never wraps to 0.
            if (run->second >= kMaxTime) {
                QV_LOG(QV_LOG_WARN, "CXmlReader::AddCommand, no free time, kind="
                                        << record->kind << ", start=" << start << this);
                return false;
            }
            free = run->second + 1;
            // Runs are disjoint and not adjacent, so the run after this one starts at free + 1 or
            // later.
            next = std::next(run);
        }
    }
    // Take it, joining the runs that end just before and start just after it.
    const bool joinsNext = next != m_takenKeys.end() && next->first == free + 1;
    // The run that may end just before free is the one before next.
    auto previous = next == m_takenKeys.begin() ? m_takenKeys.end() : std::prev(next);
    const bool joinsPrevious = previous != m_takenKeys.end() && previous->second + 1 == free;
    if (joinsPrevious && joinsNext) {
        previous->second = next->second;
        m_takenKeys.erase(next);
    } else if (joinsPrevious) {
        previous->second = free;
    } else if (joinsNext) {
        const uint32_t last = next->second;
        m_takenKeys.erase(next);
        // Map keys cannot change, so the following run is extended downward by erasing it and
        // inserting it again.
        m_takenKeys.emplace(free, last);
    } else {
        m_takenKeys.emplace(free, free);
    }

    XmlCommand entry;
    entry.record = record.get();
    entry.start = start;
    // A stop below the start is raised to it: start 500 with stop 0 gives stop 500.
    entry.stop = std::max(stop, start);
    entry.text = std::move(text);
    // Only the unique_ptr moves into the vector, not the record, so the pointer taken above stays
    // valid when the vector grows.
    m_records.push_back(std::move(record));
    // free was outside every run, so this key is new and the emplace always inserts.
    m_commands.emplace(free, std::move(entry));
    if (key != nullptr) {
        *key = free;
    }
    return true;
}

// The set drops repeats and the vector keeps the order names were first seen. Refused names are
// logged and kept out of both.
void CXmlReader::AddFile(const std::string& name) {
    if (!IsPlainFileName(name)) {
        QV_LOG(QV_LOG_WARN, "CXmlReader::AddFile, refused file name=" << name.c_str() << this);
        return;
    }
    if (m_fileSetIndex.insert(name).second) {
        m_fileSet.push_back(name);
    }
}
