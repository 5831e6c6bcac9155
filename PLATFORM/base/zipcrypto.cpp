#include "base/zipcrypto.h"

#include <zlib.h>

#include <minizip/unzip.h>

#include <algorithm>
#include <vector>

#include "base/randombytes.h"

namespace {

constexpr size_t kChunk = 65536;        // bytes read from an entry at a time
constexpr int kMethodStored = 0;
constexpr int kMethodDeflated = 8;
constexpr unsigned long kFlagEncrypted = 1;
constexpr unsigned long kFlagDataDescriptor = 8;

uint32_t CrcByte(uint32_t crc, unsigned char c) {
    static const z_crc_t* const table = get_crc_table();
    return static_cast<uint32_t>(table[(crc ^ c) & 0xff]) ^ (crc >> 8);
}

class CUnzipCloser {
public:
    explicit CUnzipCloser(unzFile file) : m_file(file) {}
    ~CUnzipCloser() {
        if (m_file != nullptr) {
            unzClose(m_file);
        }
    }
    CUnzipCloser(const CUnzipCloser&) = delete;
    CUnzipCloser& operator=(const CUnzipCloser&) = delete;
    unzFile get() const { return m_file; }

private:
    unzFile m_file;
};

// The entry's raw bytes as stored (after the local header): minizip hands them over unread
// when asked for the raw form.
QvResult ReadRawEntry(unzFile zip, std::vector<unsigned char>& raw) {
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) {
        return QV_ERROR_FAILURE;
    }
    std::vector<unsigned char> chunk(kChunk);
    int got = 0;
    while ((got = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()))) >
           0) {
        raw.insert(raw.end(), chunk.begin(), chunk.begin() + got);
    }
    const int closed = unzCloseCurrentFile(zip);
    return got == 0 && closed == UNZ_OK ? QV_OK : QV_ERROR_FAILURE;
}

QvResult Inflate(const unsigned char* data, size_t length, std::string& out) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return QV_ERROR_FAILURE;
    }
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(length);
    std::vector<unsigned char> chunk(kChunk);
    int rv = Z_OK;
    while (rv == Z_OK) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        rv = inflate(&stream, Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - stream.avail_out);
        if (rv == Z_BUF_ERROR && stream.avail_in == 0) {
            break;  // the data ended before the stream did
        }
    }
    inflateEnd(&stream);
    return rv == Z_STREAM_END ? QV_OK : QV_ERROR_FAILURE;
}

}  // namespace

CZipCrypto::CZipCrypto(const char* password) {
    for (const char* c = password != nullptr ? password : ""; *c != '\0'; ++c) {
        UpdateKeys(static_cast<unsigned char>(*c));
    }
}

void CZipCrypto::UpdateKeys(unsigned char plain) {
    m_keys[0] = CrcByte(m_keys[0], plain);
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xff)) * 134775813u + 1;
    m_keys[2] = CrcByte(m_keys[2], static_cast<unsigned char>(m_keys[1] >> 24));
}

unsigned char CZipCrypto::KeyByte() const {
    const uint32_t temp = (m_keys[2] | 2) & 0xffff;
    return static_cast<unsigned char>((temp * (temp ^ 1)) >> 8);
}

void CZipCrypto::Encrypt(unsigned char* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char plain = data[i];
        data[i] = plain ^ KeyByte();
        UpdateKeys(plain);
    }
}

void CZipCrypto::Decrypt(unsigned char* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        data[i] = data[i] ^ KeyByte();
        UpdateKeys(data[i]);
    }
}

bool CZipCrypto::MakeHeader(unsigned char (&header)[kHeaderSize], uint32_t crc) {
    if (!FillRandomBytes(header, kHeaderSize - 2)) {
        return false;
    }
    header[kHeaderSize - 2] = static_cast<unsigned char>(crc >> 16);
    header[kHeaderSize - 1] = static_cast<unsigned char>(crc >> 24);
    Encrypt(header, kHeaderSize);
    return true;
}

bool CZipCrypto::CheckHeader(unsigned char (&header)[kHeaderSize], unsigned char check) {
    Decrypt(header, kHeaderSize);
    return header[kHeaderSize - 1] == check;
}

QvResult ReadZipEntry(const std::string& zipPath, const std::string& entryName,
                      const char* password, std::string& out) {
    out.clear();
    CUnzipCloser zip(unzOpen64(zipPath.c_str()));
    if (zip.get() == nullptr || unzLocateFile(zip.get(), entryName.c_str(), 1) != UNZ_OK) {
        return QV_ERROR_NOT_FOUND;
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return QV_ERROR_FAILURE;
    }
    if (info.compression_method != kMethodStored && info.compression_method != kMethodDeflated) {
        return QV_ERROR_NOT_IMPLEMENTED;
    }
    std::vector<unsigned char> raw;
    QvResult rv = ReadRawEntry(zip.get(), raw);
    if (rv != QV_OK) {
        return rv;
    }
    size_t offset = 0;
    if ((info.flag & kFlagEncrypted) != 0) {
        if (raw.size() < CZipCrypto::kHeaderSize) {
            return QV_ERROR_FAILURE;
        }
        CZipCrypto cipher(password);
        unsigned char header[CZipCrypto::kHeaderSize];
        std::copy(raw.begin(), raw.begin() + CZipCrypto::kHeaderSize, header);
        const unsigned char check = (info.flag & kFlagDataDescriptor) != 0
                                        ? static_cast<unsigned char>(info.dosDate >> 8)
                                        : static_cast<unsigned char>(info.crc >> 24);
        if (!cipher.CheckHeader(header, check)) {
            return QV_ERROR_INVALID_ARG;
        }
        offset = CZipCrypto::kHeaderSize;
        cipher.Decrypt(raw.data() + offset, raw.size() - offset);
    }
    if (info.compression_method == kMethodStored) {
        out.assign(reinterpret_cast<const char*>(raw.data()) + offset, raw.size() - offset);
    } else {
        rv = Inflate(raw.data() + offset, raw.size() - offset, out);
    }
    const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(out.data()), out.size());
    if (rv != QV_OK || crc != info.crc) {
        out.clear();
        // Deciphered with the wrong keys, the data inflates to nothing sensible.
        return (info.flag & kFlagEncrypted) != 0 ? QV_ERROR_INVALID_ARG : QV_ERROR_FAILURE;
    }
    return QV_OK;
}
