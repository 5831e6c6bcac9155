// URL and Base64 encoding and decoding, as tables and round trips of every byte.
#include "qvbase/util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "qvbase/src/testing/qvbase_test_support.h"

namespace {

namespace fs = std::filesystem;

std::string Hex(const unsigned char* digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0x0F];
    }
    return text;
}

std::string Md5Hex(const std::string& data) {
    unsigned char digest[16];
    return Hex(CUtilAPI::MD5(data.data(), static_cast<uint32_t>(data.size()), digest));
}

// Collects every log line written while it lives.
class LogCapture {
public:
    LogCapture() { CLogWrapper::SetObserverForTesting(&LogCapture::Observe, this); }
    ~LogCapture() { CLogWrapper::SetObserverForTesting(nullptr, nullptr); }

    int Count(const std::string& line) const {
        int n = 0;
        for (const std::string& l : m_lines) {
            n += l == line ? 1 : 0;
        }
        return n;
    }
    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    static void Observe(void* context, uint32_t, uint32_t, const char* text) {
        static_cast<LogCapture*>(context)->m_lines.emplace_back(text);
    }
    std::vector<std::string> m_lines;
};

// Each test gets a folder of its own, which is also the program folder and
// the data folder, so that the log never writes beside the build.
class UtilAPI : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folders.Use(m_temp.Path()));
        qvbase_test::SkipExitSleep();
    }
    std::string Folder() const { return m_temp.Path(); }

private:
    oxla_testing::TempDir m_temp{"utilapi_test"};
    qvbase_test::ScopedFolders m_folders;
};

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Opens the protected disk probes to the tests.
struct DiskProbe : CUtilAPI {
    using CUtilAPI::CanAccess;
    using CUtilAPI::IsUSBDisk;
};

// ---- URL coding ----

TEST_F(UtilAPI, URLEncodeTable) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"a b/c", "a+b%2Fc"},         {"AZaz09*-._", "AZaz09*-._"},
        {"~!'()", "%7E%21%27%28%29"}, {std::string("a\0b", 3), "a%00b"},
        {"\xff\x80", "%FF%80"},
    };
    for (const Case& c : cases) {
        CStringWrapper out("stale");
        EXPECT_EQ(CUtilAPI::URLEncode(c.in.data(), static_cast<uint32_t>(c.in.size()), out), 0);
        EXPECT_EQ(out.str(), c.out) << c.in;
    }
    CStringWrapper out("kept");
    EXPECT_EQ(CUtilAPI::URLEncode(nullptr, 3, out), QV_ERROR_FAILURE);
    EXPECT_EQ(CUtilAPI::URLEncode("abc", 0, out), QV_ERROR_FAILURE);
    EXPECT_EQ(out.str(), "kept");
}

TEST_F(UtilAPI, URLDecodeTable) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"a+b%2Fc", "a b/c"},
        {"%41%42c", "ABc"},
        {"", ""},
        {"plain", "plain"},
        {"%00x", std::string("\0x", 2)},
        // A "%" without two characters after it stays as written.
        {"abc%", "abc%"},
        {"abc%4", "abc%4"},
        {"%", "%"},
        {"%4", "%4"},
        {"50%+", "50%+"},
    };
    for (const Case& c : cases) {
        CStringWrapper out("stale");
        EXPECT_EQ(CUtilAPI::URLDecode(c.in, out), 0);
        EXPECT_EQ(out.str(), c.out) << c.in;
    }
    CStringWrapper out;
    EXPECT_EQ(CUtilAPI::URLDecode(nullptr, out), QV_ERROR_INVALID_ARG);
}

TEST_F(UtilAPI, URLEncodeDecodeRoundTripOfEveryByte) {
    std::string all;
    for (int i = 1; i < 256; ++i) {  // URLDecode takes a zero-terminated text
        all += static_cast<char>(i);
    }
    CStringWrapper encoded;
    CStringWrapper decoded;
    ASSERT_EQ(CUtilAPI::URLEncode(all.data(), static_cast<uint32_t>(all.size()), encoded), 0);
    ASSERT_EQ(CUtilAPI::URLDecode(encoded.c_str(), decoded), 0);
    EXPECT_EQ(decoded.str(), all);
}

// ---- Base64 ----

TEST_F(UtilAPI, Base64EncoderTable) {
    // RFC 4648 section 10, plus the kit's own examples.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"abc", "YWJj"},
                 {"ab", "YWI="}};
    for (const Case& c : cases) {
        CStringWrapper out("stale");
        CUtilAPI::Base64Encoder(c.in, static_cast<uint32_t>(std::strlen(c.in)), out);
        EXPECT_EQ(out.str(), c.out) << c.in;
    }
    CStringWrapper out("stale");
    CUtilAPI::Base64Encoder(nullptr, 5, out);
    EXPECT_EQ(out.str(), "");
}

TEST_F(UtilAPI, Base64DecoderTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  YWI=", "ab"},
        {"\t Zm9vYmFy", "foobar"},
        {"YWJj", "abc"},
        {"Zm9v YmFy", "foo"},  // stops at the first character outside the alphabet
        {"YWJj=garbage", "abc"},
        {"YWI", "ab"},  // missing padding
        {"", ""},
        {"   ", ""},
        {"!!", ""},
    };
    for (const Case& c : cases) {
        CStringWrapper out("stale");
        CUtilAPI::Base64Decoder(c.in, out);
        EXPECT_EQ(out.str(), c.out) << c.in;
    }
    CStringWrapper out("stale");
    CUtilAPI::Base64Decoder(nullptr, out);
    EXPECT_EQ(out.str(), "");
}

TEST_F(UtilAPI, Base64RoundTripOfEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    for (size_t length : {size_t{254}, size_t{255}, size_t{256}}) {
        CStringWrapper encoded;
        CStringWrapper decoded;
        CUtilAPI::Base64Encoder(all.data(), static_cast<uint32_t>(length), encoded);
        CUtilAPI::Base64Decoder(encoded.c_str(), decoded);
        EXPECT_EQ(decoded.str(), all.substr(0, length));
    }
}

// ---- XML escapes ----

TEST_F(UtilAPI, XMLSCEncodeTable) {
    struct Case {
        const char* before;
        const char* in;
        const char* after;
    } cases[] = {
        {"", "a<b", "a&lt;b"},   {"", "<>&'\"", "&lt;&gt;&amp;&apos;&quot;"},
        {"x", "<", "x&lt;"},      // escaped text is appended
        {"x", "plain", "plain"},  // nothing to escape: the output is the input
        {"x", "", ""},
    };
    for (const Case& c : cases) {
        CStringWrapper out(c.before);
        EXPECT_EQ(CUtilAPI::XMLSCEncode(c.in, out), 0);
        EXPECT_EQ(out.str(), c.after) << c.in;
    }
}

TEST_F(UtilAPI, XMLSCDecodeTable) {
    struct Case {
        const char* before;
        const char* in;
        QvResult result;
        const char* after;
    } cases[] = {
        {"", "x&gt;y&amp;z", 0, "x>y&z"},
        {"", "&lt;&gt;&amp;&apos;&quot;", 0, "<>&'\""},
        {"p", "q&lt;", 0, "pq<"},
        {"p", "", 0, "p"},
        {"", "a&b", QV_ERROR_WRONG_STATUS, "a"},
        {"", "ab&", QV_ERROR_WRONG_STATUS, "ab"},
        {"", "&lt", QV_ERROR_WRONG_STATUS, ""},
        {"", "&amp;&nbsp;", QV_ERROR_WRONG_STATUS, "&"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        CStringWrapper out(c.before);
        EXPECT_EQ(CUtilAPI::XMLSCDecode(c.in, out), c.result) << c.in;
        EXPECT_EQ(out.str(), c.after) << c.in;
        EXPECT_EQ(log.Count("util.cpp:727 Assert failed: FALSE"), c.result == 0 ? 0 : 1) << c.in;
    }
}

// ---- XML scanner ----

TEST_F(UtilAPI, XMLGetElementWalksTheDocument) {
    const CStringWrapper doc("<list><item id=\"1\"/><item>x</item></list>");
    uint32_t offset = 0;
    CStringWrapper element;
    ASSERT_EQ(CUtilAPI::XMLGetElement(doc, offset, "item", element), 0);
    EXPECT_EQ(element.str(), "<item id=\"1\"/>");
    EXPECT_EQ(offset, 20u);
    ASSERT_EQ(CUtilAPI::XMLGetElement(doc, offset, "item", element), 0);
    EXPECT_EQ(element.str(), "<item>x</item>");
    EXPECT_EQ(offset, 34u);
    EXPECT_EQ(CUtilAPI::XMLGetElement(doc, offset, "item", element), QV_ERROR_FAILURE);
    EXPECT_EQ(offset, 34u);
    EXPECT_EQ(element.str(), "<item>x</item>");

    // The name is matched as a prefix of the tag's name.
    offset = 0;
    ASSERT_EQ(CUtilAPI::XMLGetElement(doc, offset, "li", element), QV_ERROR_FAILURE);
    ASSERT_EQ(CUtilAPI::XMLGetElement("<items/>", offset, "item", element), 0);
    EXPECT_EQ(element.str(), "<items/>");
}

TEST_F(UtilAPI, XMLGetElementRefusesMalformedText) {
    struct Case {
        const char* doc;
        uint32_t offset;
        const char* name;
    } cases[] = {
        {"", 0, "item"},
        {"<item", 0, "item"},          // no ">"
        {"<item>x", 0, "item"},        // no closing tag
        {"<item>x</item", 0, "item"},  // closing tag cut short
        {"<item/>", 8, "item"},        // offset past the end
        {"<item/>", 0xFFFFFFFF, "item"},
        {"<item/>", 0, ""},
        {"<item/>", 0, nullptr},
        {"<a></b>", 0, "a"},
    };
    for (const Case& c : cases) {
        uint32_t offset = c.offset;
        CStringWrapper element("kept");
        EXPECT_EQ(CUtilAPI::XMLGetElement(c.doc, offset, c.name, element), QV_ERROR_FAILURE)
            << c.doc;
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(element.str(), "kept");
    }
}

TEST_F(UtilAPI, XMLGetAttributeTable) {
    struct Case {
        const char* element;
        const char* attribute;
        QvResult result;
        const char* value;
    } cases[] = {
        {"<item id='1'>", "id=", 0, "1"},
        {"<item id=\"2\" x='3'>", "id=", 0, "2"},
        {"<item id=\"\">", "id=", 0, ""},
        {"<item x='3' id=\"4\">", "x=", 0, "4"},  // a double quote after it wins
        {"<item id='1'>", "name=", QV_ERROR_NOT_FOUND, "kept"},
        {"<item id=1>", "id=", QV_ERROR_NOT_FOUND, "kept"},
        {"<item id=\"1>", "id=", QV_ERROR_NOT_FOUND, "kept"},
        {"<item id='1>", "id=", QV_ERROR_NOT_FOUND, "kept"},
        {"", "id=", QV_ERROR_NOT_FOUND, "kept"},
        {"<item id='1'>", "", QV_ERROR_NOT_FOUND, "kept"},
        {"<item id='1'>", nullptr, QV_ERROR_NOT_FOUND, "kept"},
    };
    for (const Case& c : cases) {
        CStringWrapper value("kept");
        EXPECT_EQ(CUtilAPI::XMLGetAttribute(c.element, c.attribute, value), c.result) << c.element;
        EXPECT_EQ(value.str(), c.value) << c.element;
    }
}

// ---- Strings and addresses ----

TEST_F(UtilAPI, GetLastSubStrNoCaseTable) {
    struct Case {
        const char* text;
        const char* part;
        int at;  // -1: null
    } cases[] = {
        {"abcABC", "bc", 4}, {"abc", "ABC", 0},
        {"aaa", "aa", 1},    {"Basic realm=x REALM=y", "realm=", 14},
        {"abc", "abcd", -1}, {"abc", "x", -1},
        {"", "a", -1},       {"abc", "", -1},
        {nullptr, "a", -1},  {"abc", nullptr, -1},
    };
    for (const Case& c : cases) {
        const char* found = CUtilAPI::GetLastSubStrNoCase(c.text, c.part);
        if (c.at < 0) {
            EXPECT_EQ(found, nullptr) << (c.text ? c.text : "null");
        } else {
            EXPECT_EQ(found, c.text + c.at) << c.text;
        }
    }
}

TEST_F(UtilAPI, GetIPValueTable) {
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"192.168.1.2", 0xC0A80102u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"0.0.0.0", 0u},
        {"10.0.0.1.99", 0x0A000001u},  // after a fourth dot: ignored
        {"1.2.3.4x", 0x01020304u},
        {"1.2.3.300", 0x0102032Cu},  // each part one byte
        {"1.2.3.99999999999999999999999", 0x010203FFu},
        {"192.168", 0u},
        {"1.2.3", 0u},
        {"nodots", 0u},
        {"", 0u},
        {nullptr, 0u},
        // A part of the first three longer than three characters is no address.
        {"1921.168.1.2", 0u},
        {"1.2222222222222222222.3.4", 0u},
        {"1.2.0003.4", 0u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CUtilAPI::GetIPValue(c.text), c.value) << (c.text ? c.text : "null");
    }
}

TEST_F(UtilAPI, CopyStringMakesAnOwnedCopy) {
    const char* text = "hello";
    char* copy = CUtilAPI::CopyString(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, "hello");
    delete[] copy;
    EXPECT_EQ(CUtilAPI::CopyString(nullptr), nullptr);
    EXPECT_EQ(CUtilAPI::InitBoxEnv(), 0);
}

// ---- MD5 ----

TEST_F(UtilAPI, MD5MatchesRfc1321TestSuite) {
    struct Case {
        const char* in;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Md5Hex(c.in), c.digest) << c.in;

        // The same digest in steps of every size from 1 to 7 bytes.
        for (size_t step = 1; step < 8; ++step) {
            CUtilAPI::MD5_CTX context;
            CUtilAPI::MD5Init(&context);
            const std::string text(c.in);
            for (size_t at = 0; at < text.size(); at += step) {
                const std::string piece = text.substr(at, step);
                CUtilAPI::MD5Update(&context, piece.data(), static_cast<uint32_t>(piece.size()));
            }
            CUtilAPI::MD5Final(&context);
            EXPECT_EQ(Hex(context.digest), c.digest) << c.in << " step " << step;
        }
    }
}

TEST_F(UtilAPI, MD5AgreesWithMd5sumTool) {
    std::string data;
    uint32_t seed = 12345;
    for (int i = 0; i < 200003; ++i) {  // crosses many blocks and ends mid-block
        seed = seed * 1103515245u + 12345u;
        data += static_cast<char>(seed >> 24);
    }
    const std::string file = Folder() + "/data.bin";
    WriteFile(file, data);

    FILE* tool = popen(("md5sum '" + file + "'").c_str(), "r");
    ASSERT_NE(tool, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, tool), nullptr);
    ASSERT_EQ(pclose(tool), 0);
    EXPECT_EQ(Md5Hex(data), std::string(line, 32));
}

TEST_F(UtilAPI, MD5WithoutBufferKeepsEachThreadsDigest) {
    const unsigned char* mine = CUtilAPI::MD5("abc", 3, nullptr);
    ASSERT_NE(mine, nullptr);
    const unsigned char* theirs = nullptr;
    std::string theirHex;
    std::thread other([&] {
        theirs = CUtilAPI::MD5("a", 1, nullptr);
        theirHex = Hex(theirs);
    });
    other.join();
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(Hex(mine), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(theirHex, "0cc175b9c0f1b6a831c399e269772661");
}

TEST_F(UtilAPI, MD5RefusesNullData) {
    unsigned char digest[16];
    EXPECT_EQ(CUtilAPI::MD5(nullptr, 4, digest), nullptr);
    EXPECT_EQ(Hex(CUtilAPI::MD5(nullptr, 0, digest)), "d41d8cd98f00b204e9800998ecf8427e");
    // Null contexts and data are ignored rather than followed.
    CUtilAPI::MD5Init(nullptr);
    CUtilAPI::MD5Update(nullptr, "a", 1);
    CUtilAPI::MD5Final(nullptr);
    CUtilAPI::MD5_CTX context;
    CUtilAPI::MD5Init(&context);
    CUtilAPI::MD5Update(&context, nullptr, 10);
    CUtilAPI::MD5Final(&context);
    EXPECT_EQ(Hex(context.digest), "d41d8cd98f00b204e9800998ecf8427e");
}

// ---- Machine description ----

TEST_F(UtilAPI, WindowsVersionNameTable) {
    struct Case {
        bool known, nt;
        uint32_t major, minor;
        bool native;
        uint16_t nativeArch, arch;
        const char* name;
    } cases[] = {
        {false, true, 6, 1, true, 9, 9, "windows old version like 95"},
        {true, false, 4, 10, true, 0, 0, "Windows Old version like 95"},
        {true, true, 6, 0, true, 6, 6, "windows vista IA64"},
        {true, true, 6, 1, true, 6, 6, "windows 7 IA64"},
        {true, true, 6, 0, true, 9, 0, "Vista X64"},
        {true, true, 6, 0, true, 7, 0, "Vista X64"},
        {true, true, 6, 2, true, 9, 0, "Windows 7 X64"},
        {true, true, 6, 1, true, 7, 0, "Windows 7 X64"},
        {true, true, 6, 0, true, 0, 0, "Vista X86"},
        {true, true, 6, 0, false, 9, 9, "Vista X86"},  // native information not available
        {true, true, 6, 1, true, 0, 9, "Windows 7 X86"},
        {true, true, 6, 1, false, 6, 6, "Windows 7 X86"},
        {true, true, 5, 2, true, 0, 6, "Windows 2003 IA64"},
        {true, true, 5, 2, true, 9, 7, "Windows 2003 X64"},
        {true, true, 5, 2, true, 9, 9, "Windows 2003 X86"},
        {true, true, 5, 2, false, 0, 0, "Windows 2003 X86"},
        {true, true, 5, 1, true, 0, 0, "Windows XP"},
        {true, true, 5, 0, true, 0, 0, "Windows 2000"},
        {true, true, 5, 3, true, 0, 0, "Windows Old version like 95"},
        {true, true, 4, 0, true, 0, 0, "Windows NT"},
        {true, true, 3, 51, true, 0, 0, "Windows NT"},
        {true, true, 10, 0, true, 9, 9, "Windows Old version like 95"},
        {true, true, 7, 0, true, 9, 9, "Windows Old version like 95"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(CUtilAPI::WindowsVersionName(c.known, c.nt, c.major, c.minor, c.native,
                                                  c.nativeArch, c.arch),
                     c.name)
            << c.major << "." << c.minor << " native " << c.nativeArch << " arch " << c.arch;
    }
}

TEST_F(UtilAPI, GetMachineInfoDescribesThisMachine) {
    CStringWrapper processor("stale");
    CStringWrapper system("stale");
    uint32_t total = 0;
    uint32_t free = 0;
    CUtilAPI::GetMachineInfo(processor, system, total, free);

    utsname names;
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(system.str(), std::string(names.sysname) + " " + names.release);
    EXPECT_LE(processor.length(), 48u);
    EXPECT_EQ(std::strlen(processor.c_str()), processor.length());
#if defined(__x86_64__)
    EXPECT_NE(processor.str(), "stale");
#endif
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    const uint64_t pages = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES));
    const uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(total, static_cast<uint32_t>((pages * pageSize) >> 20));
}

// ---- Disks ----

TEST_F(UtilAPI, CanAccessProbesWithATemporaryFolder) {
    const std::string root = Folder() + "/";
    EXPECT_EQ(DiskProbe::CanAccess(root.c_str()), 1);
    EXPECT_FALSE(fs::exists(root + "qzncasttmp"));  // removed again

    ASSERT_EQ(mkdir((root + "qzncasttmp").c_str(), 0700), 0);
    EXPECT_EQ(DiskProbe::CanAccess(root.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(root + "qzncasttmp"));  // somebody else's: kept

    EXPECT_EQ(DiskProbe::CanAccess((Folder() + "/missing/").c_str()), 0);
    EXPECT_EQ(DiskProbe::CanAccess(nullptr), 0);
}

TEST_F(UtilAPI, IsUSBDiskIsZeroForWhatCannotBeTold) {
    EXPECT_EQ(DiskProbe::IsUSBDisk("/no/such/mount/"), 0);
    EXPECT_EQ(DiskProbe::IsUSBDisk(nullptr), 0);
    // /proc is no block device at all.
    EXPECT_EQ(DiskProbe::IsUSBDisk("/proc/"), 0);
}

TEST_F(UtilAPI, GetMaxFreeSpaceDiskIsAWritableRootChosenOnce) {
    const char* disk = CUtilAPI::GetMaxFreeSpaceDisk();
    if (disk == nullptr) {
        GTEST_SKIP() << "no local disk mounted from a block device here";
    }
    const std::string root(disk);
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.back(), '/');
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(DiskProbe::IsUSBDisk(disk), 0);
    EXPECT_EQ(CUtilAPI::GetMaxFreeSpaceDisk(), disk);
}

// ---- Folder removal ----

TEST_F(UtilAPI, RemoveAllFilesRemovesATree) {
    const std::string tree = Folder() + "/tree";
    fs::create_directories(tree + "/a/b/c");
    fs::create_directories(tree + "/empty");
    WriteFile(tree + "/top.txt", "1");
    WriteFile(tree + "/.hidden", "2");
    WriteFile(tree + "/a/b/c/deep.bin", "3");

    LogCapture log;
    EXPECT_EQ(CUtilAPI::RemoveAllFiles(tree, 1), 0);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(UtilAPI, RemoveAllFilesWithoutFlagKeepsTheFolder) {
    const std::string tree = Folder() + "/tree";
    fs::create_directories(tree + "/sub");
    WriteFile(tree + "/sub/file", "x");
    // Separators may be "\" as the kit's callers have always written them.
    std::string windowsStyle = tree + "\\";
    EXPECT_EQ(CUtilAPI::RemoveAllFiles(windowsStyle, 0), 0);
    EXPECT_TRUE(fs::is_directory(tree));
    EXPECT_TRUE(fs::is_empty(tree));
}

TEST_F(UtilAPI, RemoveAllFilesRemovesLinksButSparesTheirTargets) {
    // A tree holding links to a folder and a file outside it, and a dangling
    // link: the links go, what they point at stays.
    const std::string outside = Folder() + "/outside";
    fs::create_directories(outside + "/inner");
    WriteFile(outside + "/keep.txt", "keep");
    WriteFile(outside + "/inner/keep2.txt", "keep");
    const std::string tree = Folder() + "/tree";
    fs::create_directories(tree + "/sub");
    fs::create_directory_symlink(outside, tree + "/dirlink");
    fs::create_directory_symlink(outside, tree + "/sub/dirlink2");
    fs::create_symlink(outside + "/keep.txt", tree + "/filelink");
    fs::create_symlink(Folder() + "/nowhere", tree + "/dangling");

    EXPECT_EQ(CUtilAPI::RemoveAllFiles(tree, 1), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
    EXPECT_TRUE(fs::exists(outside + "/inner/keep2.txt"));
}

TEST_F(UtilAPI, RemoveAllFilesLeavesALinkedFolderAlone) {
    const std::string target = Folder() + "/target";
    fs::create_directories(target);
    WriteFile(target + "/keep.txt", "keep");
    const std::string link = Folder() + "/link";
    fs::create_directory_symlink(target, link);

    EXPECT_EQ(CUtilAPI::RemoveAllFiles(link, 1), 0);
    EXPECT_EQ(CUtilAPI::RemoveAllFiles(link + "/", 1), 0);
    EXPECT_TRUE(fs::exists(target + "/keep.txt"));
}

TEST_F(UtilAPI, RemoveAllFilesRefusesAnEmptyPath) {
    LogCapture log;
    EXPECT_EQ(CUtilAPI::RemoveAllFiles("", 1), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(log.Count("util.cpp:1024 Assert failed: strPath.length() > 0"), 1);

    EXPECT_EQ(CUtilAPI::RemoveAllFiles(Folder() + "/missing", 1), 0);
}

// ---- COM counting ----

TEST_F(UtilAPI, CoInitializeCountsPerThread) {
    const std::string id = std::to_string(gettid());
    LogCapture log;
    EXPECT_EQ(CUtilAPI::CoInitialize(), 0);
    EXPECT_EQ(CUtilAPI::CoInitialize(), 0);
    EXPECT_EQ(CUtilAPI::CoInitializeCountForTesting(), 2u);
    EXPECT_EQ(log.Count("CoInitialize begin, threadid=" + id), 2);
    EXPECT_EQ(log.Count("CoInitialize, threadid=" + id), 1);

    // Another thread has a count of its own.
    std::thread other([] {
        EXPECT_EQ(CUtilAPI::CoInitializeCountForTesting(), 0u);
        EXPECT_EQ(CUtilAPI::CoInitialize(), 0);
        EXPECT_EQ(CUtilAPI::CoInitializeCountForTesting(), 1u);
        CUtilAPI::CoUninitialize();
        EXPECT_EQ(CUtilAPI::CoInitializeCountForTesting(), 0u);
    });
    other.join();

    CUtilAPI::CoUninitialize();
    EXPECT_EQ(CUtilAPI::CoInitializeCountForTesting(), 1u);  // still initialised
    EXPECT_EQ(log.Count("CoUninitialize, threadid=" + id), 0);
    CUtilAPI::CoUninitialize();
    EXPECT_EQ(CUtilAPI::CoInitializeCountForTesting(), 0u);
    EXPECT_EQ(log.Count("CoUninitialize, threadid=" + id), 1);

    // Without an entry nothing changes; initialising again starts afresh.
    CUtilAPI::CoUninitialize();
    EXPECT_EQ(log.Count("CoUninitialize begin, threadid=" + id), 3);
    EXPECT_EQ(log.Count("CoUninitialize, threadid=" + id), 1);
    EXPECT_EQ(CUtilAPI::CoInitialize(), 0);
    EXPECT_EQ(log.Count("CoInitialize, threadid=" + id), 2);
    CUtilAPI::CoUninitialize();
}

// ---- Firewall ----

TEST_F(UtilAPI, EnableApplicationLogsWhyNothingWasAdded) {
    struct Case {
        const wchar_t* path;
        const wchar_t* name;
        const char* line;
    } cases[] = {
        {nullptr, L"App",
         "CUtilAPI::EnableApplication, can't add appliaction to  the firewall, nErr=7"},
        {L"/opt/app", nullptr,
         "CUtilAPI::EnableApplication, can't add appliaction to  the firewall, nErr=7"},
        {L"", L"App",
         "CUtilAPI::EnableApplication, can't add appliaction to  the firewall, nErr=11"},
        {L"/opt/app", L"",
         "CUtilAPI::EnableApplication, can't add appliaction to  the firewall, nErr=11"},
        {L"/opt/app", L"App", "CUtilAPI::EnableApplication, can't init the firewall, nErr=1"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        CUtilAPI::EnableApplication(c.path, c.name);
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0], c.line);
    }
}

}  // namespace
