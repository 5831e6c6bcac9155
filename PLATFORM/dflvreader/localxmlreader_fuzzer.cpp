// Fuzz harness of the recording index reader: each input is written as "record.xml" and read
// with CXmlReader::Init, then every lookup runs over what was read. Besides crashes, hangs and
// sanitizer reports it stops on broken promises of the reader (an unsafe side-file name, a
// stop before its start, a cursor walk longer than the map). One thread.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dflvreader/localxmlreader.h"
#include "qvbase/configreader.h"

namespace {

std::string g_folder;  // the harness's own temporary folder
std::string g_index;   // the index file inside it

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "%s:%d broken: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                    \
        }                                                                               \
    } while (0)

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." &&
           name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos &&
           name.find("..") == std::string::npos;
}

void Exercise(CXmlReader& reader, uint32_t probe) {
    std::vector<std::string> names;
    reader.GetFileList(&names);
    for (const std::string& name : names) {
        FUZZ_CHECK(IsPlainName(name));
    }
    for (const CXmlMultiPart* part : reader.GetMultiParts()) {
        FUZZ_CHECK(IsPlainName(part->file));
    }
    FUZZ_CHECK(reader.GetFlvName().empty() || IsPlainName(reader.GetFlvName()));
    FUZZ_CHECK(reader.GetSubFlvName().empty() || IsPlainName(reader.GetSubFlvName()));
    for (const auto& [key, command] : reader.GetCommands()) {
        FUZZ_CHECK(command.record != nullptr);
        FUZZ_CHECK(command.stop >= command.start);
        FUZZ_CHECK(key >= command.start && key != CXmlReader::kNoTime);
    }

    std::string text;
    reader.GetModuleXml(0, &text);
    reader.GetModuleXml(1, &text);
    std::vector<XmlDocumentInfo> documents;
    reader.GetDocuments(&documents);
    std::vector<XmlPageInfo> pages;
    reader.GetPages(&pages);
    reader.GetPages(&pages, probe);
    uint32_t value = 0;
    reader.GetScreenSize(probe, 1, &value);
    reader.GetScreenSize(probe, 2, &value);

    const size_t limit = reader.GetCommands().size() + 2;  // pending entries come first
    const uint32_t times[] = {0, probe, reader.GetDuration() / 2, reader.GetDuration(),
                              CXmlReader::kNoTime};
    for (uint32_t time : times) {
        const XmlCommand* document = nullptr;
        reader.Locate(time, &document);
        FUZZ_CHECK(document == nullptr || document->record->kind == kXmlDocument);
        const XmlCommand* entry = nullptr;
        size_t count = 0;
        while (reader.GetNextCommand(&entry) == QV_OK) {
            FUZZ_CHECK(entry != nullptr && entry->record != nullptr);
            std::unique_ptr<XmlCommandRecord> copy = entry->record->Clone();
            FUZZ_CHECK(copy->kind == entry->record->kind);
            FUZZ_CHECK(++count <= limit);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/xmlreader_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    g_folder = pattern;
    g_index = g_folder + "/record.xml";
    // The program folder is the harness's own, and its log is off: millions of runs must not
    // fill a log or write beside the binary.
    std::filesystem::create_directories(g_folder + "/conf");
    std::ofstream(g_folder + "/conf/setup.cfg") << "[log]\nlogenable=false\n";
    CConfigReader::SetProcRunHomeForTesting(g_folder.c_str());
    setenv("XDG_DATA_HOME", (g_folder + "/data").c_str(), 1);
    atexit(&RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_index.empty()) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    {
        std::ofstream out(g_index, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // A probe time from the input's last bytes lets the fuzzer steer Locate.
    uint32_t probe = 0;
    for (size_t i = size >= 4 ? size - 4 : 0; i < size; ++i) {
        probe = probe << 8 | data[i];
    }

    CXmlReader* reader = new CXmlReader;
    reader->AddReference();
    reader->Init(g_index, true);
    Exercise(*reader, probe);
    // Again on the same reader, without votes: what the first read left must go.
    reader->Init(g_index, false);
    Exercise(*reader, probe / 2);
    reader->ReleaseReference();
    return 0;
}
