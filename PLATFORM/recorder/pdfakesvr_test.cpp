// The document handler: PDU bytes to the exact records and XML it hands on, the document and
// page tables through show, close and re-open, and PDUs cut short that must change nothing.
#include "pdfakesvr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "liveconference_fake.h"
#include "PLATFORM/recorder/testing/livesink_test_support.h"

namespace {

using namespace livetest;
using Lines = std::vector<std::string>;

class PDFakeSvrTest : public ::testing::Test {
protected:
    void Feed(const Lines& pdus) {
        for (const std::string& bytes : pdus) {
            PackagePtr package = MakePackage(bytes);
            svr.OnDataIndication(0, 0, package.get());
        }
    }
    static std::string TwoPages(uint32_t id, const std::string& name) {
        return DocumentOpen(id, 0x10003, name,
                            {{1, 800, -600, "T1", "text one", "One", "u1",
                              "<anim><slide n=\"1\"/></anim>"},
                             {2, 1024, 768, "T2", "", "Two", "", "no slides"}});
    }

    CallLog log;
    FakeConference conference;
    CPDFakeSvr svr{&log, &conference};
};

TEST_F(PDFakeSvrTest, AnnotationsAndActionsBecomeExactXml) {
    svr.SetEnable(true);
    struct Case {
        const char* name;
        std::string pdu;
        Lines recorded;
    };
    const Case cases[] = {
        {"pointer", Pointer(5, -3, 7),
         {"xml2 <command id=\"5\" type=\"1\" timestamp=\"\"><p>-3,7</p></command>"}},
        {"zero-point line", Line(6, 0x00336699, 3, {}),
         {"xml2 <command id=\"6\" type=\"2\" timestamp=\"\" color=\"#996633\" linesize=\"3\">"
          "</command>"}},
        {"line with points", Line(7, 0x000000FF, 2, {{1, 2}, {-3, 4}}),
         {"xml2 <command id=\"7\" type=\"2\" timestamp=\"\" color=\"#FF0000\" linesize=\"2\">"
          "<p>1,2</p><p>-3,4</p></command>"}},
        {"text whose content holds the CDATA end and a closing tag",
         Text(8, 0x00FF00, 12, 10, 20, "a]]>b</command>c"),
         {"xml2 <command id=\"8\" type=\"4\" color=\"#00FF00\" fontsize=\"12\" timestamp=\"\">"
          "<p>10,20</p><![CDATA[a]]]]><![CDATA[>b<]]><![CDATA[/command>c]]></command>"}},
        {"remove", RemoveAnnotation(9, 7),
         {"xml2 <command id=\"9\" type=\"3\" removed=\"7\" timestamp=\"\"></command>"}},
        {"action from the first <command to the last />",
         Action("junk<command a=\"1\"/><command b=\"2\"/>tail"),
         {"xml5 <command a=\"1\"/><command b=\"2\"/>"}},
        {"action without />", Action("<command a=\"1\">"), {}},
        {"action without <command", Action("<x/>"), {}},
        {"unknown type", Pdu(0x0899).U64(1).bytes, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed({c.pdu});
        EXPECT_EQ(log.Take(), c.recorded);
    }
    svr.SetEnable(false);
    Feed({Pointer(5, 1, 1), Action("<command/>")});
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(PDFakeSvrTest, ShowingPagesRecordsDocumentAndPageOnce) {
    conference.SetPageData(7, 1, "SWF-1");
    conference.SetPageData(7, 2, "SWF-2");
    svr.SetEnable(true);
    Feed({TwoPages(7, "Lesson \"A\"")});
    EXPECT_TRUE(log.Take().empty());  // opening records nothing

    const std::string page1 =
        "page 1 One 800x4294966696 thumb=T1 url=u1 text=text one anim=<slide n=\"1\"/></anim>";
    Feed({ShowPage(7, 1, 0x10005)});
    EXPECT_EQ(log.Take(), (Lines{"doc 7 Lesson \"A\" type=3", page1 + " step=5 speedup=1 data=SWF-1"}));
    EXPECT_EQ(conference.OptionCalls(), (Lines{"0x102=7", "0x103=1", "0x104"}));
    conference.ClearOptionCalls();

    Feed({ShowPage(7, 1, 0x10005)});  // already current
    EXPECT_TRUE(log.Take().empty());
    Feed({ShowPage(7, 2)});  // same document: the page only
    EXPECT_EQ(log.Take(),
              Lines{"page 2 Two 1024x768 thumb=T2 url= text= anim= step=0 speedup=0 data=SWF-2"});

    Feed({PageInfo(1, 7, 2, "Two & more"), PageInfo(2, 7, 9, "x"), PageInfo(2, 8, 2, "x")});
    EXPECT_EQ(log.Take(), Lines{"info 7/2 1 Two & more"});  // unknown page or document: ignored

    // Re-enabling announces document and page again, with the updated title.
    svr.SetEnable(false);
    Feed({ShowPage(7, 1)});
    EXPECT_TRUE(log.Take().empty());
    svr.SetEnable(true);
    const Lines again = log.Take();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], "doc 7 Lesson \"A\" type=3");
    EXPECT_EQ(again[1].substr(0, 10), "page 1 One");
}

TEST_F(PDFakeSvrTest, ClosedDocumentResetsTheCurrentPageAndReOpeningRecordsItAgain) {
    conference.SetPageData(7, 1, "P");
    svr.SetEnable(true);
    Feed({TwoPages(7, "D"), ShowPage(7, 1)});
    log.Take();
    Feed({CloseDocument(7)});
    EXPECT_EQ(svr.CurrentDocument(), CPDFakeSvr::kNone);
    EXPECT_EQ(svr.CurrentPage(), CPDFakeSvr::kNone);
    EXPECT_EQ(svr.DocumentCount(), 0u);
    EXPECT_TRUE(log.Take().empty());

    Feed({TwoPages(7, "D2"), ShowPage(7, 1)});
    const Lines lines = log.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "doc 7 D2 type=3");

    // A page of a document never opened: the ids move, nothing is recorded, and opening it
    // later records nothing until the next switch.
    Feed({ShowPage(9, 1), DocumentOpen(9, 1, "late", {{1, 1, 1, "", "", "L", "", ""}})});
    EXPECT_EQ(svr.CurrentDocument(), 9u);
    EXPECT_TRUE(log.Take().empty());
    // Regression: the switch to another page of it used to record the page alone, filed
    // under the previous document. The document comes first now.
    conference.SetPageData(9, 3, "P3");
    Feed({DocumentOpen(9, 1, "late", {{1, 1, 1, "", "", "L", "", ""}, {3, 1, 1, "", "", "M", "", ""}}),
          ShowPage(9, 3)});
    const Lines late = log.Take();
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0], "doc 9 late type=1");
    EXPECT_EQ(late[1].substr(0, 8), "page 3 M");
    Feed({ShowPage(9, 2)});  // not a page of it: nothing
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(PDFakeSvrTest, WithoutConferenceOrPageDataOnlyTheDocumentIsRecorded) {
    CPDFakeSvr alone(&log, nullptr);
    alone.SetEnable(true);
    for (const std::string& bytes : {TwoPages(7, "D"), ShowPage(7, 1)}) {
        PackagePtr package = MakePackage(bytes);
        alone.OnDataIndication(0, 0, package.get());
    }
    EXPECT_EQ(log.Take(), Lines{"doc 7 D type=3"});

    svr.SetEnable(true);
    Feed({TwoPages(7, "D"), ShowPage(7, 1)});  // the conference has no data for the page
    EXPECT_EQ(log.Take(), Lines{"doc 7 D type=3"});
    EXPECT_EQ(conference.OptionCalls(), (Lines{"0x102=7", "0x103=1", "0x104-"}));
}

// Every prefix of every PDU: nothing recorded, no state changed, at most one ERROR line.
TEST_F(PDFakeSvrTest, PduCutAnywhereIsDroppedWithoutChangingState) {
    conference.SetPageData(7, 1, "P");
    svr.SetEnable(true);
    Feed({TwoPages(7, "D"), ShowPage(7, 1)});
    log.Take();
    const Lines pdus = {TwoPages(8, "E"), ShowPage(7, 2), CloseDocument(7),
                        PageInfo(1, 7, 1, "title"), Pointer(1, 2, 3), Line(1, 2, 3, {{4, 5}}),
                        Text(1, 2, 3, 4, 5, "hello"), RemoveAnnotation(1, 2),
                        Action("<command/>")};
    ErrorLog errors;
    for (const std::string& pdu : pdus) {
        for (size_t cut = 3; cut < pdu.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "type " << int(uint8_t(pdu[1])) << " cut " << cut);
            Feed({pdu.substr(0, cut)});
            EXPECT_TRUE(log.Take().empty());
            EXPECT_EQ(svr.CurrentDocument(), 7u);
            EXPECT_EQ(svr.CurrentPage(), 1u);
            EXPECT_EQ(svr.DocumentCount(), 1u);
            EXPECT_LE(errors.Take().size(), 1u);
        }
    }
    // A line claiming more points than it carries fails at the count, with one line.
    Feed({Pdu(0x0803).U64(1).U32(0).U32(0).U32(0).U32(0).U8(1).U32(0x40000000).U32(4).Raw("abcd")
              .bytes});
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(errors.Take().size(), 1u);
    // The title left unchanged: re-announcing shows it.
    svr.SetEnable(true);
    const Lines lines = log.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(0, 10), "page 1 One");
}

}  // namespace
