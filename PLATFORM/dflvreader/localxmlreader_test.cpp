// The recording's index files read from disk: modules, documents and pages, split recordings,
// and the header and module failures.
#include "dflvreader/localxmlreader.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "PLATFORM/base/testing/player_test_support.h"
#include "oxla_testing/temp_dir.h"
#include "qvbase/timevalue.h"

namespace {

using player_test::PlayerFolderTest;
namespace fs = std::filesystem;

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// A "<conf" header with `attributes`, then `modules` and "</conf>".
std::string Index(const std::string& attributes, const std::string& modules = "") {
    return std::string(kDeclaration) + "<conf " + attributes + ">" + modules + "</conf>";
}

// The header attributes a single-file recording needs.
constexpr const char* kPlainHeader =
    "duration=\"61.250\" flv=\"record.flv\" flvstarttimestamp=\"0.120\"";

std::string Module(const std::string& name, const std::string& body) {
    return "<module name=\"" + name + "\">" + body + "</module>";
}

// The kind of each command in key order.
std::vector<uint32_t> Kinds(const CXmlReader& reader) {
    std::vector<uint32_t> kinds;
    for (const auto& [key, command] : reader.GetCommands()) {
        kinds.push_back(command.record->kind);
    }
    return kinds;
}

std::vector<uint32_t> Keys(const CXmlReader& reader) {
    std::vector<uint32_t> keys;
    for (const auto& [key, command] : reader.GetCommands()) {
        keys.push_back(key);
    }
    return keys;
}

// Times are written as "%.3f" seconds and read back truncated, and key-frame times pass
// through a float: either may come back 1 ms short.
#define EXPECT_TIME(actual, expected) EXPECT_NEAR(double(actual), double(expected), 1.0)

class XmlReaderTest : public PlayerFolderTest {
protected:
    // Writes `text` as an index file of this test and reads it.
    QvResult Read(const std::string& text, bool loadVotes = true) {
        const fs::path path = m_home / "record.xml";
        oxla_testing::WriteFile(path, text);
        return m_reader.Init(path.string(), loadVotes);
    }

    std::string Fixture(const std::string& name) const {
        return oxla_testing::ReadFileOrEmpty(fs::path(OXLA_DFLVREADER_TESTDATA) /
                                             "localxmlreader_corpus" / name);
    }

    CXmlReader m_reader;
};

// --- A whole index as the recorder writes it -------------------------------------------------

TEST_F(XmlReaderTest, ReadsTheRecordersSingleFileIndex) {
    ASSERT_EQ(Read(Fixture("single_file_index.xml")), QV_OK);

    EXPECT_TIME(m_reader.GetDuration(), 61250);
    EXPECT_EQ(m_reader.GetFlvName(), "record.flv");
    EXPECT_TIME(m_reader.GetFlvStartTimeStamp(), 120);
    EXPECT_EQ(m_reader.GetSubFlvName(), "");
    EXPECT_EQ(m_reader.GetSubFlvStartTimeStamp(), CXmlReader::kNoTime);
    EXPECT_FALSE(m_reader.IsNoVideo());
    EXPECT_EQ(m_reader.GetVideoHeight(), 480u);
    EXPECT_EQ(m_reader.GetVideoWidth(), 640u);
    EXPECT_EQ(m_reader.GetVersion(), 0u);
    EXPECT_EQ(m_reader.GetAudioCodec(), 10u);
    EXPECT_EQ(m_reader.GetVideoCodec(), 7u);

    // Every module's commands, merged by time; "recordpause" is not played.
    EXPECT_EQ(
        Kinds(m_reader),
        (std::vector<uint32_t>{kXmlVideoParam, kXmlDocument, kXmlPage, kXmlLayout, kXmlAnnotation,
                               kXmlAnnotation, kXmlVote, kXmlSurvey, kXmlPage, kXmlDocumentAction,
                               kXmlDocument, kXmlPage, kXmlVideoParam, kXmlScreenStart, kXmlLottery,
                               kXmlLottery, kXmlScreenStop, kXmlPhoto, kXmlPhoto}));

    const auto& commands = m_reader.GetCommands();
    const XmlCommand& document = commands.at(1000);
    const auto& documentRecord = static_cast<const XmlDocumentRecord&>(*document.record);
    EXPECT_EQ(documentRecord.value, 7u);
    EXPECT_EQ(documentRecord.text, "Intro &amp; more");  // values are taken as they stand
    EXPECT_EQ(documentRecord.documentType, 3);

    const XmlCommand& page = commands.at(1001);  // same time as its document: one key later
    const auto& pageRecord = static_cast<const XmlPageRecord&>(*page.record);
    EXPECT_EQ(pageRecord.value, 1u);
    EXPECT_EQ(pageRecord.text, "First");
    EXPECT_EQ(pageRecord.thumb, "thumb1.jpg");
    EXPECT_EQ(pageRecord.height, 600u);
    EXPECT_EQ(pageRecord.width, 800u);
    EXPECT_EQ(pageRecord.url, "http://x/?a=1&amp;b=2");
    EXPECT_EQ(pageRecord.speedup, 1u);
    EXPECT_EQ(pageRecord.step, 2);
    EXPECT_EQ(pageRecord.animation, std::string(kDeclaration) + "<slide effect=\"fade\"/>");
    EXPECT_EQ(page.text, "page1.swf");
    EXPECT_TIME(page.start, 1000);
    EXPECT_TIME(page.stop, 20000);

    const XmlCommand& annotation = commands.at(12500);
    EXPECT_EQ(annotation.record->text,
              std::string(kDeclaration) + "<module name=\"annotation\"><command id=\"a1\" " +
                  "timestamp=\"12.500 \"><line x=\"1\" y=\"2\"/></command></module>");
    const XmlCommand& action = commands.at(25000);
    EXPECT_EQ(action.record->text,
              std::string(kDeclaration) + "<module name=\"document action\"><command " +
                  "type=\"flip\" timestamp=\"25.000\" documentid=\"7\" pageid=\"2\"/></module>");

    const XmlCommand& lottery = commands.at(40000);
    EXPECT_EQ(lottery.record->value, 1u);
    EXPECT_EQ(lottery.record->text, "winner");
    EXPECT_EQ(commands.at(41000).record->text, "");
    EXPECT_EQ(commands.at(5000).record->value, 2u);  // layout type

    const auto& screen = static_cast<const XmlVideoSizeRecord&>(*commands.at(35000).record);
    EXPECT_EQ(screen.kind, kXmlScreenStart);
    EXPECT_EQ(screen.width, 1024u);
    EXPECT_EQ(screen.height, 768u);
    EXPECT_EQ(screen.fps, 10u);
    EXPECT_EQ(commands.at(44999).record->kind, kXmlScreenStop);

    ASSERT_EQ(m_reader.GetPhotoList().size(), 2u);
    const XmlCommand& photo = m_reader.GetPhotoList()[0];
    EXPECT_EQ(photo.text, "photo1.jpg");
    EXPECT_TIME(photo.start, 50000);
    EXPECT_TIME(photo.stop, 55000);
    EXPECT_EQ(static_cast<const XmlPhotoRecord&>(*photo.record).width, 320);
    // A photo still on show when the index was written has stop 0: raised to its start.
    EXPECT_EQ(m_reader.GetPhotoList()[1].stop, m_reader.GetPhotoList()[1].start);

    ASSERT_EQ(m_reader.GetVideoParamList().size(), 2u);
    const auto& videoParam =
        static_cast<const XmlVideoSizeRecord&>(*m_reader.GetVideoParamList()[1].record);
    EXPECT_EQ(videoParam.width, 320u);
    EXPECT_EQ(videoParam.height, 240u);
    EXPECT_EQ(videoParam.fps, 10u);

    ASSERT_EQ(m_reader.GetVideoKeys().size(), 3u);
    EXPECT_TIME(m_reader.GetVideoKeys()[2].time, 10120);
    EXPECT_EQ(m_reader.GetVideoKeys()[2].filePos, 5000u);
    EXPECT_EQ(m_reader.GetVideoKeys()[0].isConfig, 1);
    EXPECT_TRUE(m_reader.GetMultiParts().empty());

    std::vector<std::string> files;
    m_reader.GetFileList(&files);
    EXPECT_EQ(files,
              (std::vector<std::string>{"page1.swf", "thumb1.jpg", "page2.swf", "page3.swf",
                                        "photo1.jpg", "photo2.jpg", "livetext.xml", "text1.txt"}));
}

TEST_F(XmlReaderTest, HandsOutModuleTextsDocumentsAndPages) {
    const std::string text = Fixture("single_file_index.xml");
    ASSERT_EQ(Read(text), QV_OK);

    const size_t documentStart = text.find("<module name =\"document\">");
    const size_t documentEnd = text.find("</module>", documentStart) + 9;
    const std::string documentModule = text.substr(documentStart, documentEnd - documentStart);
    std::string xml;
    EXPECT_EQ(m_reader.GetModuleXml(0, &xml), QV_OK);
    EXPECT_EQ(xml, documentModule);
    EXPECT_EQ(m_reader.GetModuleXml(1, &xml), QV_OK);
    EXPECT_EQ(xml,
              text.substr(0, text.find('>', text.find("<conf")) + 1) + documentModule + "</conf>");

    std::vector<XmlDocumentInfo> documents;
    m_reader.GetDocuments(&documents);
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0].documentId, 7u);
    EXPECT_EQ(documents[0].type, 3u);
    ASSERT_EQ(documents[0].pages.size(), 2u);
    EXPECT_EQ(documents[0].pages[1].value, 2u);
    EXPECT_EQ(documents[1].name, "Second");
    EXPECT_EQ(documents[1].pages.size(), 1u);

    std::vector<XmlPageInfo> pages;
    m_reader.GetPages(&pages);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].documentId, 8u);
    EXPECT_EQ(pages[2].text, "page3.swf");
    // From 25 s: the page on show first, then the pages still to come.
    m_reader.GetPages(&pages, 25000);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].text, "page2.swf");
    EXPECT_EQ(pages[1].text, "page3.swf");
}

TEST_F(XmlReaderTest, DocumentShownAgainKeepsItsPagesTogether) {
    const std::string documents =
        "<document name =\"A\" id = \"7\" type= \"1\" timestamp = \"1.000\">"
        "<page id = \"1\" content=\"a1.swf\" starttimestamp =\"1.000\" stoptimestamp=\"2.000\" />"
        "</document><document name =\"B\" id = \"8\" type= \"1\" timestamp = \"2.000\">"
        "<page id = \"1\" content=\"b1.swf\" starttimestamp =\"2.000\" stoptimestamp=\"3.000\" />"
        "</document><document name =\"A\" id = \"7\" type= \"1\" timestamp = \"3.000\">"
        "<page id = \"2\" content=\"a2.swf\" starttimestamp =\"3.000\" stoptimestamp=\"4.000\" />"
        "</document>";
    ASSERT_EQ(Read(Index(kPlainHeader, Module("document", documents))), QV_OK);

    std::vector<XmlDocumentInfo> infos;
    m_reader.GetDocuments(&infos);
    ASSERT_EQ(infos.size(), 2u);
    ASSERT_EQ(infos[0].pages.size(), 2u);
    EXPECT_EQ(infos[0].pages[1].value, 2u);
    EXPECT_EQ(infos[1].pages.size(), 1u);
}

TEST_F(XmlReaderTest, DocumentIdsKeepTheirLow32BitsAndZeroTakesTheTickCount) {
    CTimeValueWrapper::SetTickSourceForTesting([]() -> uint32_t { return 4242; });
    const std::string documents =
        "<document name =\"A\" id = \"0\" type= \"1\" timestamp = \"1\">"
        "<page id = \"1\" starttimestamp =\"1\" stoptimestamp=\"2\" /></document>"
        "<document name =\"B\" id = \"4294967301\" type= \"70000\" timestamp = \"2\">"
        "<page id = \"1\" starttimestamp =\"2\" stoptimestamp=\"3\" /></document>";
    const QvResult result = Read(Index(kPlainHeader, Module("document", documents)));
    CTimeValueWrapper::ResetTickSourceForTesting();
    ASSERT_EQ(result, QV_OK);
    std::vector<XmlPageInfo> pages;
    m_reader.GetPages(&pages);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].documentId, 4242u);
    EXPECT_EQ(pages[1].documentId, 5u);
    const auto& second =
        static_cast<const XmlDocumentRecord&>(*m_reader.GetCommands().at(2000).record);
    EXPECT_EQ(second.documentType, 70000 % 65536);
}

TEST_F(XmlReaderTest, ReadsASplitRecordingsParts) {
    ASSERT_EQ(Read(Fixture("split_index.xml")), QV_OK);
    EXPECT_EQ(m_reader.GetVersion(), 2u);
    EXPECT_EQ(m_reader.GetFlvName(), "");  // parts carry the streams
    EXPECT_TRUE(m_reader.IsNoVideo());
    EXPECT_TIME(m_reader.GetDuration(), 120000);

    // The long form (with key frames) and the short form ("/>") both make a part.
    const auto& parts = m_reader.GetMultiParts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->file, "part0.grf");
    EXPECT_TIME(parts[0]->stop, 60000);
    ASSERT_EQ(parts[0]->videoKeys.size(), 2u);
    EXPECT_TIME(parts[0]->videoKeys[0].time, 500);
    EXPECT_EQ(parts[0]->videoKeys[1].filePos, 60u);
    EXPECT_EQ(parts[1]->file, "part1.grf");
    EXPECT_TIME(parts[1]->start, 60000);
    EXPECT_TRUE(parts[1]->videoKeys.empty());
    EXPECT_TRUE(m_reader.GetVideoKeys().empty());  // moved into the part
}

TEST_F(XmlReaderTest, MultiRecordFormsAndIncompleteEntries) {
    const std::string module = Module(
        "multirecord",
        "<multirecord starttimestamp=\"0.000\" stoptimestamp=\"1.000\" multimedia=\"a.grf\"/>"
        "<multirecord starttimestamp=\"1.000\" stoptimestamp=\"2.000\" multimedia=\"b.grf\"/>"
        "<multirecord starttimestamp=\"2.000\" stoptimestamp=\"3.000\" multimedia=\"c.grf\">"
        "<videokeys><videokey timestamp=\"2.100\" filepos = \"9\" isconfig=\"0\"/></videokeys>"
        "</multirecord>"
        "<multirecord starttimestamp=\"3.000\" multimedia=\"d.grf\"/>"
        "<multirecord starttimestamp=\"3.000\" stoptimestamp=\"4.000\" multimedia=\"../d.grf\"/>");
    ASSERT_EQ(Read(Index("duration=\"4\" ver=\"2\"", module)), QV_OK);
    const auto& parts = m_reader.GetMultiParts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]->file, "a.grf");
    EXPECT_EQ(parts[1]->file, "b.grf");
    EXPECT_EQ(parts[2]->file, "c.grf");
    ASSERT_EQ(parts[2]->videoKeys.size(), 1u);
    EXPECT_TIME(parts[2]->videoKeys[0].time, 2100);

    // A part a caller still holds outlives the reader's next Init.
    const CQvRefPtr<CXmlMultiPart> kept = parts[2];
    ASSERT_EQ(Read(Index("duration=\"4\" ver=\"2\"")), QV_OK);
    EXPECT_TRUE(m_reader.GetMultiParts().empty());
    EXPECT_EQ(kept->file, "c.grf");
}

// --- The header --------------------------------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::string text;
    QvResult result;
    std::function<void(const CXmlReader&)> check;
};

TEST_F(XmlReaderTest, HeaderCases) {
    const std::vector<HeaderCase> cases = {
        {"version 1 needs no stream", Index("duration=\"61.25\" ver=\"1\""), QV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(r.GetDuration(), 61250u);
             EXPECT_EQ(r.GetFlvName(), "");
             EXPECT_EQ(r.GetAudioCodec(), 2u);
             EXPECT_EQ(r.GetVideoHeight(), 0u);
         }},
        {"version 0 without flv", Index("duration=\"61.25\" flvstarttimestamp=\"0\""),
         QV_ERROR_NOT_FOUND, nullptr},
        {"version 0 without flvstarttimestamp", Index("duration=\"61.25\" flv=\"r.flv\""),
         QV_ERROR_NOT_FOUND, nullptr},
        {"no duration", Index("ver=\"1\""), QV_ERROR_NOT_FOUND, nullptr},
        {"no conf", std::string(kDeclaration) + "<config2 duration=\"1\">", QV_ERROR_NOT_FOUND,
         nullptr},
        {"conf tag never ends", std::string(kDeclaration) + "<conf duration=\"1\" ver=\"1\"",
         QV_ERROR_FAILURE, nullptr},
        // Single quotes count only where no double quote follows the name.
        {"blanks around = and single quotes",
         Index("duration = '12.5' flv\t=\t'r.flv' flvstarttimestamp ='1' videowidth= '320'"), QV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(r.GetDuration(), 12500u);
             EXPECT_EQ(r.GetFlvName(), "r.flv");
             EXPECT_EQ(r.GetFlvStartTimeStamp(), 1000u);
             EXPECT_EQ(r.GetVideoWidth(), 320u);
         }},
        {"subflv before flv wins the flv lookup",
         Index("duration=\"1\" subflv=\"second.flv\" subflvstarttimestamp=\"2\" flv=\"main.flv\" "
               "flvstarttimestamp=\"0\""),
         QV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(r.GetFlvName(), "second.flv");
             EXPECT_EQ(r.GetSubFlvName(), "second.flv");
             EXPECT_EQ(r.GetSubFlvStartTimeStamp(), 2000u);
         }},
        {"a name that is only a tail does not count without =",
         Index("duration=\"1\" flvx flv=\"main.flv\" flvstarttimestamp=\"0\" novideo=\"TRUE\""),
         QV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(r.GetFlvName(), "main.flv");
             EXPECT_FALSE(r.IsNoVideo());  // only "true" itself
         }},
        {"flv climbing out of the folder",
         Index("duration=\"1\" flv=\"../x.flv\" flvstarttimestamp=\"0\""), QV_ERROR_FAILURE,
         nullptr},
        {"flv with a folder", Index("duration=\"1\" flv=\"media/x.flv\" flvstarttimestamp=\"0\""),
         QV_ERROR_FAILURE, nullptr},
        {"flv with a drive", Index("duration=\"1\" flv=\"c:x.flv\" flvstarttimestamp=\"0\""),
         QV_ERROR_FAILURE, nullptr},
        {"flv with a backslash", Index("duration=\"1\" flv=\"..\\x.flv\" flvstarttimestamp=\"0\""),
         QV_ERROR_FAILURE, nullptr},
        {"unsafe optional names are dropped",
         Index("ver=\"1\" duration=\"1\" subflv=\"/etc/x.flv\" subflvstarttimestamp=\"3\" "
               "livetextfile=\"..\""),
         QV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(r.GetSubFlvName(), "");
             EXPECT_EQ(r.GetSubFlvStartTimeStamp(), CXmlReader::kNoTime);
             EXPECT_TRUE(r.GetFileSet().empty());
         }},
        {"an empty livetextfile names no file", Index("ver=\"1\" duration=\"1\" livetextfile=\"\""),
         QV_OK, [](const CXmlReader& r) { EXPECT_TRUE(r.GetFileSet().empty()); }},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.text), c.result);
        if (c.check) {
            c.check(m_reader);
        }
    }
}

// --- Modules -----------------------------------------------------------------------------------

TEST_F(XmlReaderTest, ModuleFailureCases) {
    struct Case {
        const char* name;
        std::string modules;
        QvResult result;
    };
    const std::vector<Case> cases = {
        {"module without name", "<module kind=\"annotation\"></module>", QV_ERROR_NOT_FOUND},
        {"module without end", "<module name=\"layout\"><layout timestamp=\"1\"/>",
         QV_ERROR_WRONG_STATUS},
        {"commands in a module of another name",
         Module("chat", "<command timestamp=\"1\">hi</command>"), QV_ERROR_FAILURE},
        {"a module of another name without commands", Module("chat", "<line/>"), QV_OK},
        {"command without time stamp", Module("annotation", "<command id=\"1\"></command>"),
         QV_ERROR_FAILURE},
        {"elements missing required attributes are skipped",
         Module("as", "<screen width=\"1\" height=\"1\" timestamp=\"1\" stop=\"2\"/>") +
             Module("videokey", "<videokey timestamp=\"1\" filepos=\"1\"/>") +
             Module("photo", "<photo file=\"p.jpg\" width=\"1\" height=\"1\" starttime=\"1\"/>") +
             Module("lottery", "<lottery cmd=\"1\"/>") + Module("layout", "<layout type=\"1\"/>") +
             Module("videoparam", "<videoparam timestamp=\"1\" width=\"1\"/>") +
             Module("animationsetting", "<docpage docid=\"1\"><slide/></docpage>"),
         QV_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(Index(kPlainHeader, c.modules)), c.result);
        if (c.result == QV_OK) {
            EXPECT_TRUE(m_reader.GetCommands().empty());
            EXPECT_TRUE(m_reader.GetVideoKeys().empty());
        }
    }
    // The last module's tag never ends: the file ends first.
    EXPECT_EQ(Read(Index(kPlainHeader) + "<module name=\"layout\""), QV_ERROR_FAILURE);

    EXPECT_EQ(Seen(QV_LOG_WARN, "CXmlReader::ParseModule, modulename=chat, rv=10001"), 1u);
    EXPECT_EQ(Seen(QV_LOG_WARN, "CXmlReader::CreateCommPdu, don't support module=chat"), 1u);
    EXPECT_EQ(Seen(QV_LOG_INFO, "CXmlReader::ParseModule, can't find module end"), 1u);
}

TEST_F(XmlReaderTest, VotesAndSurveysOnlyWhenAskedFor) {
    const std::string text =
        Index(kPlainHeader, Module("vote", "<command timestamp=\"1\"></command>") +
                                Module("survey", "<command timestamp=\"2\"></command>"));
    ASSERT_EQ(Read(text, false), QV_OK);
    EXPECT_TRUE(m_reader.GetCommands().empty());
    ASSERT_EQ(Read(text, true), QV_OK);
    EXPECT_EQ(Kinds(m_reader), (std::vector<uint32_t>{kXmlVote, kXmlSurvey}));
}

TEST_F(XmlReaderTest, EqualTimesKeepFileOrderOneMillisecondApart) {
    // Scenario: two annotations at 12.5 s, then commands whose own times collide with the keys
    // the first ones were moved to.
    ASSERT_EQ(Read(Index(kPlainHeader, Module("annotation",
                                              "<command id=\"1\" timestamp=\"12.5\"></command>"
                                              "<command id=\"2\" timestamp=\"12.5\"></command>") +
                                           Module("layout",
                                                  "<layout type=\"1\" timestamp=\"12.501\"/>"
                                                  "<layout type=\"2\" timestamp=\"12.5\"/>"
                                                  "<layout type=\"3\" timestamp=\"12.504\"/>"
                                                  "<layout type=\"4\" timestamp=\"12.503\"/>"))),
              QV_OK);
    EXPECT_EQ(Keys(m_reader), (std::vector<uint32_t>{12500, 12501, 12502, 12503, 12504, 12505}));
    const auto& commands = m_reader.GetCommands();
    EXPECT_NE(commands.at(12500).record->text.find("id=\"1\""), std::string::npos);
    EXPECT_NE(commands.at(12501).record->text.find("id=\"2\""), std::string::npos);
    EXPECT_EQ(commands.at(12501).start, 12500u);
    EXPECT_EQ(commands.at(12502).record->value, 1u);
    EXPECT_EQ(commands.at(12503).record->value, 2u);
    EXPECT_EQ(commands.at(12504).record->value, 3u);
    EXPECT_EQ(commands.at(12505).record->value, 4u);
    EXPECT_TIME(commands.at(12505).start, 12503u);
}

TEST_F(XmlReaderTest, ManyCommandsAtOneTimeAreFiledWithoutProbingEachKey) {
    // Scenario: a hostile index with 100000 commands at one time. Probing key by key would take
    // billions of map look-ups; the runs of taken keys find each free key at once.
    std::string layouts;
    for (int i = 0; i < 100000; ++i) {
        layouts += "<layout timestamp=\"7\"/>";
    }
    ASSERT_EQ(Read(Index(kPlainHeader, Module("layout", layouts))), QV_OK);
    const auto& commands = m_reader.GetCommands();
    ASSERT_EQ(commands.size(), 100000u);
    EXPECT_EQ(commands.begin()->first, 7000u);
    EXPECT_EQ(commands.rbegin()->first, 7000u + 99999u);
    EXPECT_EQ(commands.rbegin()->second.start, 7000u);
}

TEST_F(XmlReaderTest, TimesAreClampedNotConvertedOutOfRange) {
    struct Case {
        const char* text;
        uint32_t time;
    };
    const std::vector<Case> cases = {
        {"-1", 0},
        {"-inf", 0},
        {"nan", 0},
        {"garbage", 0},
        {"", 0},
        {" 1.5", 1500},
        {"+2", 2000},
        {"inf", CXmlReader::kMaxTime},
        {"1e300", CXmlReader::kMaxTime},
        {"4294967.295", CXmlReader::kMaxTime},
        {"4294967.2931", 4294967293u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string t = c.text;
        ASSERT_EQ(Read(Index("ver=\"1\" duration=\"" + t + "\"",
                             Module("layout", "<layout timestamp=\"" + t + "\"/>") +
                                 Module("videokey", "<videokey timestamp=\"" + t +
                                                        "\" filepos=\"1\" isconfig=\"0\"/>"))),
                  QV_OK);
        EXPECT_TIME(m_reader.GetDuration(), c.time);
        ASSERT_EQ(m_reader.GetCommands().size(), 1u);
        EXPECT_TIME(m_reader.GetCommands().begin()->first, c.time);
        ASSERT_EQ(m_reader.GetVideoKeys().size(), 1u);
        // Through a float: within a float's step of the time (256 ms near 2^32 ms).
        EXPECT_NEAR(double(m_reader.GetVideoKeys()[0].time), double(c.time),
                    std::max(1.0, c.time / 8388608.0));
        EXPECT_NE(m_reader.GetVideoKeys()[0].time, CXmlReader::kNoTime);
    }
}

TEST_F(XmlReaderTest, CommandsBeyondTheLastTimeAreDropped) {
    ASSERT_EQ(Read(Index(kPlainHeader, Module("layout",
                                              "<layout type=\"1\" timestamp=\"1e9\"/>"
                                              "<layout type=\"2\" timestamp=\"1e9\"/>"
                                              "<layout type=\"3\" timestamp=\"1\"/>"))),
              QV_OK);
    EXPECT_EQ(Keys(m_reader), (std::vector<uint32_t>{1000, CXmlReader::kMaxTime}));
    EXPECT_EQ(m_reader.GetCommands().at(CXmlReader::kMaxTime).record->value, 1u);
}

TEST_F(XmlReaderTest, NumbersAreReadInTheCLocaleWhateverTheProcessLocale) {
    // A desktop toolkit may switch the process to a locale with a decimal comma.
    const char* const candidates[] = {"de_DE.UTF-8", "de_DE.utf8",  "de_DE",      "fr_FR.UTF-8",
                                      "fr_FR.utf8",  "ru_RU.UTF-8", "nl_NL.UTF-8"};
    const std::string saved = setlocale(LC_ALL, nullptr);
    const char* chosen = nullptr;
    for (const char* name : candidates) {
        if (setlocale(LC_ALL, name) != nullptr && *localeconv()->decimal_point == ',') {
            chosen = name;
            break;
        }
    }
    if (chosen == nullptr) {
        setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    ASSERT_EQ(strtod("1.5", nullptr), 1.0) << "the locale should read only up to the dot";
    const QvResult result = Read(
        Index("duration=\"61.250\" flv=\"r.flv\" flvstarttimestamp=\"0.750\"",
              Module("videokey", "<videokey timestamp=\"2.500\" filepos=\"1\" isconfig=\"0\"/>")));
    setlocale(LC_ALL, saved.c_str());
    ASSERT_EQ(result, QV_OK) << chosen;
    EXPECT_EQ(m_reader.GetDuration(), 61250u);
    EXPECT_EQ(m_reader.GetFlvStartTimeStamp(), 750u);
    ASSERT_EQ(m_reader.GetVideoKeys().size(), 1u);
    EXPECT_EQ(m_reader.GetVideoKeys()[0].time, 2500u);
}

TEST_F(XmlReaderTest, ScreenSharingPeriods) {
    ASSERT_EQ(Read(Index(kPlainHeader,
                         Module("as",
                                "<screen width=\"800\" height=\"600\" fps=\"5\" timestamp=\"2\" "
                                "stop=\"10\"/><screen width=\"1\" height=\"1\" fps=\"1\" "
                                "timestamp=\"0\" stop=\"0\"/>"))),
              QV_OK);
    const auto& commands = m_reader.GetCommands();
    EXPECT_EQ(commands.at(9999).record->kind, kXmlScreenStop);
    uint32_t value = 0;
    EXPECT_EQ(m_reader.GetScreenSize(9999, 1, &value), 0);
    EXPECT_EQ(m_reader.GetScreenSize(1999, 1, &value), 0);
    EXPECT_EQ(m_reader.GetScreenSize(2000, 1, &value), 1);
    EXPECT_EQ(value, 800u);
    EXPECT_EQ(m_reader.GetScreenSize(9998, 2, &value), 1);
    EXPECT_EQ(value, 600u);
    // A stop at 0 cannot go 1 ms earlier: the stop command sits at 0.
    EXPECT_EQ(commands.at(0).record->kind, kXmlScreenStart);
    EXPECT_EQ(commands.at(1).record->kind, kXmlScreenStop);
}

TEST_F(XmlReaderTest, SideFileNamesMustBePlainNamesAndAreListedOnce) {
    const std::string document =
        "<document name =\"D\" id = \"1\" type= \"0\" timestamp = \"1\">"
        "<page id = \"1\" content=\"p.swf\" thumb=\"p.swf\" text=\"t.txt\" "
        "starttimestamp =\"1\" stoptimestamp=\"2\" />"
        "<page id = \"2\" content=\"../p2.swf\" thumb=\"c:\\p2.jpg\" text=\"..\" "
        "starttimestamp =\"2\" stoptimestamp=\"3\" />"
        "<page id = \"3\" content=\"sub/p3.swf\" thumb=\"p3.jpg\" text=\"t.txt\" "
        "starttimestamp =\"3\" stoptimestamp=\"4\" /></document>";
    const std::string photos =
        "<photo file=\"a.jpg\" width=\"1\" height=\"1\" starttime=\"5\" stoptime=\"6\"/>"
        "<photo file=\"a.jpg\" width=\"1\" height=\"1\" starttime=\"7\" stoptime=\"8\"/>"
        "<photo file=\"/etc/b.jpg\" width=\"1\" height=\"1\" starttime=\"9\" stoptime=\"10\"/>"
        "<photo file=\".\" width=\"1\" height=\"1\" starttime=\"9\" stoptime=\"10\"/>";
    ASSERT_EQ(Read(Index(kPlainHeader, Module("document", document) + Module("photo", photos))),
              QV_OK);
    // Pages with refused names still play, without the refused files.
    EXPECT_EQ(Kinds(m_reader), (std::vector<uint32_t>{kXmlDocument, kXmlPage, kXmlPage, kXmlPage,
                                                      kXmlPhoto, kXmlPhoto}));
    EXPECT_EQ(m_reader.GetPhotoList().size(), 2u);
    std::vector<std::string> files;
    m_reader.GetFileList(&files);
    EXPECT_EQ(files, (std::vector<std::string>{"p.swf", "p3.jpg", "a.jpg", "t.txt"}));
    EXPECT_EQ(Seen(QV_LOG_WARN, "refused file name"), 6u);
}

// --- Locate ------------------------------------------------------------------------------------

class XmlReaderLocateTest : public XmlReaderTest {
protected:
    void SetUp() override {
        XmlReaderTest::SetUp();
        const std::string document =
            "<document name =\"D\" id = \"5\" type= \"4\" timestamp = \"1\">"
            "<page id = \"1\" content=\"p1.swf\" starttimestamp =\"1\" stoptimestamp=\"10\" />"
            "<page id = \"2\" content=\"p2.swf\" starttimestamp =\"10\" stoptimestamp=\"30\" />"
            "</document>";
        ASSERT_EQ(
            Read(Index(kPlainHeader,
                       Module("document", document) +
                           Module("as",
                                  "<screen width=\"8\" height=\"6\" fps=\"5\" timestamp=\"40\" "
                                  "stop=\"50\"/>") +
                           Module("layout",
                                  "<layout type=\"1\" timestamp=\"45\"/>"
                                  "<layout type=\"2\" timestamp=\"55\"/>") +
                           Module("videoparam",
                                  "<videoparam timestamp=\"0\" width=\"640\" "
                                  "height=\"480\"/><videoparam timestamp=\"42\" "
                                  "width=\"320\" height=\"240\"/>") +
                           Module("photo",
                                  "<photo file=\"a.jpg\" width=\"1\" height=\"1\" "
                                  "starttime=\"35\" stoptime=\"0\"/>"))),
            QV_OK);
    }

    // The kind and key of the next command handed out, or {99, 0} at the end.
    std::pair<uint32_t, uint32_t> Next() {
        const XmlCommand* entry = nullptr;
        if (m_reader.GetNextCommand(&entry) != QV_OK) {
            return {99, 0};
        }
        return {entry->record->kind, entry->start};
    }
};

TEST_F(XmlReaderLocateTest, AtZeroTheFirstCommandAtNoneTheEnd) {
    const XmlCommand* document = nullptr;
    m_reader.Locate(0, &document);
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(Next(), std::make_pair(uint32_t{kXmlVideoParam}, 0u));
    EXPECT_EQ(Next(), std::make_pair(uint32_t{kXmlDocument}, 1000u));
    EXPECT_EQ(m_reader.GetCurrentDocumentType(), 4);
    m_reader.Locate(CXmlReader::kNoTime, &document);
    EXPECT_EQ(Next().first, 99u);
}

TEST_F(XmlReaderLocateTest, InsideAPageTheCursorIsOnThatPageWithItsDocument) {
    const XmlCommand* document = nullptr;
    m_reader.Locate(5000, &document);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->record->value, 5u);
    // The video parameters in force (from 0 s, behind the cursor) come first.
    EXPECT_EQ(Next(), std::make_pair(uint32_t{kXmlVideoParam}, 0u));
    EXPECT_EQ(Next(), std::make_pair(uint32_t{kXmlPage}, 1000u));

    // Less than 500 ms before the page's end: the next page.
    m_reader.Locate(9600, &document);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(Next(), std::make_pair(uint32_t{kXmlVideoParam}, 0u));
    EXPECT_EQ(Next(), std::make_pair(uint32_t{kXmlPage}, 10000u));
}

TEST_F(XmlReaderLocateTest, InsideScreenSharingTheCursorGoesBackToItsStart) {
    const XmlCommand* document = nullptr;
    m_reader.Locate(44000, &document);
    EXPECT_EQ(document, nullptr);
    // In force but behind the cursor: the video parameters of 0 s and the photo on show since
    // 35 s. Those of 42 s lie after the screen start and come in their turn.
    EXPECT_EQ(Next(), std::make_pair(uint32_t{kXmlVideoParam}, 0u));
    EXPECT_EQ(Next(), std::make_pair(uint32_t{kXmlPhoto}, 35000u));
    EXPECT_EQ(Next(), std::make_pair(uint32_t{kXmlScreenStart}, 40000u));
    EXPECT_EQ(Next(), std::make_pair(uint32_t{kXmlVideoParam}, 42000u));
}

TEST_F(XmlReaderLocateTest, AfterScreenSharingThePendingVideoParametersComeFirst) {
    const XmlCommand* document = nullptr;
    m_reader.Locate(52000, &document);
    EXPECT_EQ(Next(), std::make_pair(uint32_t{kXmlVideoParam}, 42000u));
    EXPECT_EQ(Next(), std::make_pair(uint32_t{kXmlPhoto}, 35000u));
    EXPECT_EQ(Next(), std::make_pair(uint32_t{kXmlLayout}, 55000u));
    EXPECT_EQ(Next().first, 99u);
    // Past everything: the cursor is at the end, the pending entries still come.
    m_reader.Locate(60000, &document);
    EXPECT_EQ(Next().first, uint32_t{kXmlVideoParam});
    EXPECT_EQ(Next().first, uint32_t{kXmlPhoto});
    EXPECT_EQ(Next().first, 99u);
}

// --- Files from outside ------------------------------------------------------------------------

TEST_F(XmlReaderTest, FileErrors) {
    EXPECT_EQ(m_reader.Init("", true), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "Assert failed: filename.length() > 0"), 1u);

    EXPECT_EQ(m_reader.Init((m_home / "missing.xml").string(), true), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(Seen(QV_LOG_WARN, "CXmlReader::Init, can't open the file, filename="), 1u);

    EXPECT_EQ(Read(""), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(Seen(QV_LOG_WARN, "CXmlReader::Init, file length is 0, filename="), 1u);

    // A folder opens for reading here but reads nothing.
    EXPECT_NE(m_reader.Init(m_home.string(), true), QV_OK);
}

TEST_F(XmlReaderTest, ANewInitForgetsThePreviousIndex) {
    ASSERT_EQ(Read(Fixture("single_file_index.xml")), QV_OK);
    ASSERT_EQ(Read(Index("duration=\"2\" ver=\"1\"")), QV_OK);
    EXPECT_TRUE(m_reader.GetCommands().empty());
    EXPECT_TRUE(m_reader.GetVideoKeys().empty());
    EXPECT_TRUE(m_reader.GetPhotoList().empty());
    EXPECT_TRUE(m_reader.GetFileSet().empty());
    EXPECT_EQ(m_reader.GetAudioCodec(), 2u);
    EXPECT_EQ(m_reader.GetVideoWidth(), 0u);
    std::string xml;
    m_reader.GetModuleXml(0, &xml);
    EXPECT_EQ(xml, "");
    const XmlCommand* entry = nullptr;
    EXPECT_EQ(m_reader.GetNextCommand(&entry), QV_ERROR_NOT_FOUND);
}

TEST_F(XmlReaderTest, EveryTruncationOfAnIndexFailsCleanly) {
    // Scenario: a download or an unpacking stopped part way. Cut at every byte, the index
    // either still reads (it ends after a complete module) or fails with an error code.
    const std::string text = Fixture("single_file_index.xml");
    // One file in memory, cut shorter a byte at a time and opened by its path like any index:
    // no cut touches the disk (neither the index nor the log, whose lines are still formatted;
    // only their writing is off), so a busy disk does not add to the test's 2583 reads.
    WriteConfig("[log]\nlogenable=false\n");
    const int fd = ::memfd_create("record.xml", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (size_t length = text.size(); length-- > 0;) {
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0) << length;
        const QvResult result = m_reader.Init(path, true);
        EXPECT_TRUE(result == QV_OK || result == QV_ERROR_FAILURE ||
                    result == QV_ERROR_INVALID_ARG || result == QV_ERROR_NOT_FOUND ||
                    result == QV_ERROR_WRONG_STATUS)
            << "cut at " << length << ": " << result;
        if (length < text.find("<module")) {
            EXPECT_NE(result, QV_OK) << "cut at " << length;
        }
    }
    ::close(fd);
    // Cut inside the "<conf" tag: an index that never finishes its header.
    EXPECT_EQ(Read(text.substr(0, text.find("flv="))), QV_ERROR_FAILURE);
    ASSERT_EQ(Read(text), QV_OK);
}

TEST_F(XmlReaderTest, UnclosedElementsEndTheirModulesScan) {
    std::string keys;
    std::string commands;
    for (int i = 0; i < 20000; ++i) {
        keys += "<videokey timestamp=\"1\" filepos=\"1\" isconfig=\"0\"";
        commands += "<command timestamp=\"1\">";
    }
    ASSERT_EQ(Read(Index(kPlainHeader, Module("videokey", keys) + Module("annotation", commands) +
                                           Module("layout", "<layout timestamp=\"3\"/>"))),
              QV_OK);
    EXPECT_TRUE(m_reader.GetVideoKeys().empty());
    EXPECT_EQ(Kinds(m_reader), (std::vector<uint32_t>{kXmlLayout}));
}

TEST_F(XmlReaderTest, AnimationSettingsReachThePagesThatFollowThem) {
    const std::string animations =
        Module("animationsetting",
               "<docpage docid=\"5\" pageid=\"1\"><slide>first</slide></docpage>"
               "<docpage docid=\"5\" pageid=\"1\"><slide>second</slide></docpage>"
               "<docpage docid=\"5\" pageid=\"2\"><slide a=\"1\"/></docpage>"
               "<docpage docid=\"5\" pageid=\"3\"></docpage>");
    const std::string document =
        Module("document",
               "<document name =\"D\" id = \"5\" type= \"0\" timestamp = \"1\">"
               "<page id = \"1\" starttimestamp =\"1\" stoptimestamp=\"2\" />"
               "<page id = \"2\" starttimestamp =\"2\" stoptimestamp=\"3\" />"
               "<page id = \"3\" starttimestamp =\"3\" stoptimestamp=\"4\" /></document>");
    auto animation = [this](uint32_t key) {
        return static_cast<const XmlPageRecord&>(*m_reader.GetCommands().at(key).record).animation;
    };
    ASSERT_EQ(Read(Index(kPlainHeader, animations + document)), QV_OK);
    EXPECT_EQ(animation(1001), std::string(kDeclaration) + "<slide>first</slide>");
    EXPECT_EQ(animation(2000), std::string(kDeclaration) + "<slide a=\"1\"/>");
    EXPECT_EQ(animation(3000), "");
    // Settings that come after the document in the file are not seen by its pages.
    ASSERT_EQ(Read(Index(kPlainHeader, document + animations)), QV_OK);
    EXPECT_EQ(animation(1001), "");
}

}  // namespace
