// Skin files and images: the process-wide skin archive (a zip held in memory, each file inflated
// when first asked for), the resource folder, and image decoding with stb_image.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <stb/stb_image.h>

#include "diag/diag.h"
#include "internal.h"
#include "uikit/paint_manager.h"
#include "win32/module_path.h"
#include "win32/utf16.h"
#include "zip_archive.h"

namespace uikit::internal {
namespace {

struct SkinState {
    std::mutex mutex;
    // Guarded by mutex: the open archive, and the bytes it reads from (so that opening the same
    // archive again is a no-op).
    std::unique_ptr<ZipArchive> zip;
    const void* archive = nullptr;
    bool archiveOpen = false;
    std::wstring resourcePath;
    HINSTANCE instance = nullptr;
};

SkinState& State() {
    static SkinState* state = new SkinState();  // never destroyed: used until exit
    return *state;
}

}  // namespace

std::string NarrowPath(const std::wstring& path) {
    std::string narrow = win32::Utf16ToUtf8Lenient(path);
    for (char& c : narrow) {
        if (c == '\\')
            c = '/';
    }
    return narrow;
}

bool IsAbsolutePath(const std::wstring& path) {
    return !path.empty() && (path[0] == L'/' || path[0] == L'\\');
}

bool ReadDiskFile(const std::wstring& path, std::string* bytes) {
    std::ifstream in(NarrowPath(path), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    if (!in.good() && !in.eof())
        return false;
    *bytes = content.str();
    return true;
}

bool ReadSkinFile(const std::wstring& name, std::string* bytes) {
    if (name.empty() || bytes == nullptr)
        return false;
    SkinState& state = State();
    std::wstring folder;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.archiveOpen) {
            const std::string entry = NarrowPath(name);
            const ZipArchive::Read read = state.zip->Get(entry, bytes);
            if (read == ZipArchive::Read::kBroken)
                diag::Reportf("uikit", "the skin archive's %s cannot be inflated (broken data)",
                              entry.c_str());
            return read == ZipArchive::Read::kFound;
        }
        folder = state.resourcePath;
    }
    if (IsAbsolutePath(name))
        return ReadDiskFile(name, bytes);
    if (!IsAbsolutePath(folder))
        folder = CPaintManagerUI::GetInstancePath() + folder;
    if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\')
        folder += L'/';
    return ReadDiskFile(folder + name, bytes);
}

TImageInfo* MakeImage(const uint32_t* pixels, int width, int height) {
    HBITMAP bitmap = NewBitmap(width, height);
    if (bitmap == nullptr)
        return nullptr;
    BitmapObject* object = AsBitmap(bitmap);
    std::memcpy(object->pixels.data(), pixels, object->pixels.size() * sizeof(uint32_t));
    auto* info = new TImageInfo();
    info->hBitmap = bitmap;
    info->pBits = reinterpret_cast<LPBYTE>(object->pixels.data());
    info->nX = width;
    info->nY = height;
    for (uint32_t pixel : object->pixels) {
        if ((pixel >> 24) != 0xFF) {
            info->bAlpha = true;
            break;
        }
    }
    return info;
}

namespace {

// stb gives RGBA bytes; the canvas wants premultiplied BGRA words.
std::vector<uint32_t> ToPremultipliedBgra(const unsigned char* rgba, size_t count, DWORD mask) {
    std::vector<uint32_t> pixels(count);
    const bool useMask = mask != 0;
    const uint32_t maskRgb = mask & 0x00FFFFFF;
    for (size_t i = 0; i < count; ++i) {
        uint32_t r = rgba[i * 4], g = rgba[i * 4 + 1], b = rgba[i * 4 + 2], a = rgba[i * 4 + 3];
        if (useMask && ((r << 16) | (g << 8) | b) == maskRgb)
            a = 0;
        r = r * a / 255;
        g = g * a / 255;
        b = b * a / 255;
        pixels[i] = (a << 24) | (r << 16) | (g << 8) | b;
    }
    return pixels;
}

// The number of image descriptors in a GIF, walking its blocks without decoding any; stops at
// the trailer or where the bytes end or stop making sense (the decoder refuses those itself).
size_t CountGifFrames(const std::string& bytes) {
    const size_t size = bytes.size();
    auto byteAt = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    auto colourTable = [](unsigned char packed) -> size_t {
        return (packed & 0x80) != 0 ? 3u * (2u << (packed & 7)) : 0u;
    };
    // Data sub-blocks: a size byte and that many bytes, until a zero size.
    auto skipSubBlocks = [&](size_t i) {
        while (i < size && byteAt(i) != 0)
            i += 1 + byteAt(i);
        return i + 1;
    };
    if (size < 13)
        return 0;
    size_t i = 13 + colourTable(byteAt(10));
    size_t frames = 0;
    while (i < size) {
        const unsigned char block = byteAt(i);
        if (block == 0x21) {  // extension: label, sub-blocks
            i = skipSubBlocks(i + 2);
        } else if (block == 0x2C) {  // image: descriptor, colour table, code size, sub-blocks
            if (i + 10 > size)
                break;
            ++frames;
            i = skipSubBlocks(i + 10 + colourTable(byteAt(i + 9)) + 1);
        } else {
            break;  // the trailer, or bytes the decoder will refuse
        }
    }
    return frames;
}

// True unless a PNG chunk declares more bytes than the file holds after it. The decoder sizes
// its buffer from that declaration before reading, so a few bytes claiming a gigabyte of
// image data would cost a gigabyte; a whole file never makes such a claim.
bool PngChunksFit(const std::string& bytes) {
    constexpr size_t kSignature = 8;
    constexpr size_t kChunkFrame = 12;  // length, type, CRC
    size_t at = kSignature;
    while (at + kChunkFrame <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const uint64_t length = (uint64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (length > bytes.size() - at - kChunkFrame)
            return false;
        if (std::memcmp(p + 4, "IEND", 4) == 0)
            return true;
        at += kChunkFrame + static_cast<size_t>(length);
    }
    return true;  // cut short: the decoder refuses that by itself, without a large buffer
}

// Reads the header only and refuses a canvas over the caps, so a few bytes declaring a huge
// image never cost the decoder gigabytes and seconds.
bool ImageSizeAllowed(const std::string& bytes, const char* what) {
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                              static_cast<int>(bytes.size()), &width, &height, &channels) == 0)
        return false;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
        pixels > kMaxImagePixels) {
        std::fprintf(stderr, "uikit: %s of %d x %d pixels refused (over the image size caps)\n",
                     what, width, height);
        return false;
    }
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && !PngChunksFit(bytes)) {
        std::fprintf(stderr, "uikit: %s refused: a PNG chunk is longer than the file\n", what);
        return false;
    }
    return true;
}

}  // namespace

bool ImageWithinCaps(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF || !ImageSizeAllowed(bytes, "image"))
        return false;
    if (bytes.compare(0, 3, "GIF") != 0)
        return true;
    // Every frame of an animation is decoded onto a canvas of its own.
    int width = 0, height = 0, channels = 0;
    stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                          static_cast<int>(bytes.size()), &width, &height, &channels);
    const uint64_t frames = CountGifFrames(bytes);
    if (frames * static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >
        kMaxAnimationPixels) {
        std::fprintf(stderr, "uikit: animation of %llu frames of %d x %d pixels refused\n",
                     static_cast<unsigned long long>(frames), width, height);
        return false;
    }
    return true;
}

TImageInfo* DecodeImage(const std::string& bytes, DWORD mask) {
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF || !ImageSizeAllowed(bytes, "image"))
        return nullptr;
    int width = 0, height = 0, channels = 0;
    unsigned char* rgba =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                              static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (rgba == nullptr)
        return nullptr;
    std::vector<uint32_t> pixels =
        ToPremultipliedBgra(rgba, static_cast<size_t>(width) * height, mask);
    stbi_image_free(rgba);
    return MakeImage(pixels.data(), width, height);
}

bool DecodeGif(const std::string& bytes, std::vector<GifFrame>* frames) {
    if (bytes.size() < 6 || bytes.compare(0, 3, "GIF") != 0 || !ImageWithinCaps(bytes))
        return false;
    int* delays = nullptr;
    int width = 0, height = 0, count = 0, channels = 0;
    unsigned char* data = stbi_load_gif_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                    static_cast<int>(bytes.size()), &delays, &width,
                                                    &height, &count, &channels, 4);
    if (data == nullptr)
        return false;
    const size_t frameSize = static_cast<size_t>(width) * height;
    for (int i = 0; i < count; ++i) {
        std::vector<uint32_t> pixels = ToPremultipliedBgra(data + i * frameSize * 4, frameSize, 0);
        TImageInfo* image = MakeImage(pixels.data(), width, height);
        if (image == nullptr)
            continue;
        frames->push_back(GifFrame{image, delays != nullptr ? delays[i] : 100});
    }
    stbi_image_free(data);
    stbi_image_free(delays);
    return !frames->empty();
}

}  // namespace uikit::internal

namespace uikit {

HINSTANCE CPaintManagerUI::GetInstance() {
    auto& state = internal::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.instance;
}

void CPaintManagerUI::SetInstance(HINSTANCE hInst) {
    auto& state = internal::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.instance = hInst;
}

std::wstring CPaintManagerUI::GetInstancePath() {
    wchar_t path[4096];
    DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    std::wstring folder(path, length < 4096 ? length : 0);
    size_t slash = folder.find_last_of(L"/\\");
    folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
    return folder;
}

std::wstring CPaintManagerUI::GetCurrentPath() {
    return GetInstancePath();
}

std::wstring CPaintManagerUI::GetResourcePath() {
    auto& state = internal::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.resourcePath;
}

void CPaintManagerUI::SetResourcePath(const std::wstring& path) {
    auto& state = internal::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.resourcePath = path;
}

bool CPaintManagerUI::SetResourceZip(LPCVOID pVoid, unsigned int len) {
    if (pVoid == nullptr || len == 0)
        return false;
    auto& state = internal::State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.archiveOpen && state.archive == pVoid)
            return true;
    }
    // Only the archive's directory is read here; each file is inflated when first asked for.
    std::unique_ptr<internal::ZipArchive> zip = internal::ZipArchive::Open(pVoid, len);
    if (zip == nullptr) {
        diag::Reportf("uikit", "the skin archive (%u bytes) is no readable zip", len);
        return false;
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    state.zip = std::move(zip);
    state.archive = pVoid;
    state.archiveOpen = true;
    return true;
}

bool CPaintManagerUI::IsResourceZipOpen() {
    auto& state = internal::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.archiveOpen;
}

}  // namespace uikit
