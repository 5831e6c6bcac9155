// The registrations that oxla_embed_resource() and oxla_register_product_version() generate
// for this program (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "win32/last_error.h"
#include "win32/module_path.h"
#include "win32/resource.h"

namespace {

std::string ResourceBytes(LPCWSTR name, LPCWSTR type) {
    HRSRC resource = FindResourceW(nullptr, name, type);
    EXPECT_NE(resource, nullptr) << GetLastError();
    if (resource == nullptr) {
        return "<missing>";
    }
    const void* data = LockResource(LoadResource(nullptr, resource));
    return std::string(static_cast<const char*>(data), SizeofResource(nullptr, resource));
}

std::string FileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EmbedTest, GeneratedResourcesHoldTheFilesBytes) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    EXPECT_EQ(ResourceBytes(MAKEINTRESOURCEW(117), L"WAVE"), all);
    EXPECT_EQ(ResourceBytes(MAKEINTRESOURCEW(114), L"ZIPRES"), FileBytes(OXLA_ZIPRES_SOURCE));
    EXPECT_EQ(ResourceBytes(L"EMPTY_ONE", L"sample"), "");
}

TEST(EmbedTest, GeneratedVersionIsTheProgramsVersion) {
    wchar_t path[4096];
    ASSERT_GT(GetModuleFileNameW(nullptr, path, 4096), 0u);
    const DWORD size = GetFileVersionInfoSizeW(path, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(fixed->dwProductVersionMS, (3u << 16) | 10u);
    EXPECT_EQ(fixed->dwProductVersionLS, (0u << 16) | 27u);
    EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
}

}  // namespace
