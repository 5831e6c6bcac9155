// Fuzz harness of the recording index reader: each input is written as "record.xml" and read
// with CXmlReader::Init, then every lookup runs over what was read. Besides crashes, hangs and
// sanitizer reports it stops on broken promises of the reader (an unsafe side-file name, a
// stop before its start, a cursor walk longer than the map). One thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dflvreader/localxmlreader.h"
#include "PLATFORM/flash/testing/fuzzsupport.h"

namespace {

std::string g_index;  // the index file in the harness's own temporary folder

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
    for (const CQvRefPtr<CXmlMultiPart>& part : reader.GetMultiParts()) {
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
    // The program folder is the harness's own, and its log is off: millions of runs must not
    // fill a log or write beside the binary.
    g_index = flash_fuzz::SetUpQuietHomeOrAbort() + "/record.xml";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_index.empty()) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    flash_fuzz::WriteInput("record.xml", data, size);
    // A probe time from the input's last bytes lets the fuzzer steer Locate.
    const uint32_t probe = flash_fuzz::TailProbe(data, size);

    const CQvRefPtr<CXmlReader> reader(new CXmlReader);
    reader->Init(g_index, true);
    Exercise(*reader, probe);
    // Again on the same reader, without votes: what the first read left must go.
    reader->Init(g_index, false);
    Exercise(*reader, probe / 2);
    return 0;
}
