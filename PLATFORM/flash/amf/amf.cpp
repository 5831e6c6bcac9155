#include "flash/amf/amf.h"

#include <new>
#include <utility>

#include "qvbase/logwrapper.h"

namespace {

// A marker must reach the stream before its payload means anything.
QvResult WriteMarker(CFlashStream& stream, uint32_t type) {
    const QvResult rv = stream.WriteUI8(static_cast<UI8>(type));
    if (rv != QV_OK) {
        QvAssertFailed("amf.cpp", __LINE__, "RV_SUCCEEDED(rv)");
    }
    return rv;
}

// Leaves a nesting level however a decode ends.
class CNestingGuard {
public:
    explicit CNestingGuard(CFlashStream& stream) : m_stream(stream) {}
    ~CNestingGuard() { m_stream.LeaveNesting(); }
    CNestingGuard(const CNestingGuard&) = delete;
    CNestingGuard& operator=(const CNestingGuard&) = delete;

private:
    CFlashStream& m_stream;
};

// Smallest encoded property: a 16-bit name length of 0 and a marker.
constexpr uint32_t kMinPropertySize = 3;

}  // namespace

QvResult CAmfValue::Encode(CFlashStream& stream) {
    return stream.WriteUI8(static_cast<UI8>(m_type));
}

uint32_t CAmfValue::GetSize() {
    return 1;
}

QvResult CAmfValue::Decode(CFlashStream&) {
    return QV_ERROR_NOT_IMPLEMENTED;
}

QvResult CAmfNumber::Encode(CFlashStream& stream) {
    const QvResult rv = WriteMarker(stream, m_type);
    if (rv != QV_OK) {
        return rv;
    }
    return stream.WriteDouble(m_value);
}

QvResult CAmfNumber::Decode(CFlashStream& stream) {
    return stream.ReadDouble(m_value);
}

QvResult CAmfBoolean::Encode(CFlashStream& stream) {
    const QvResult rv = WriteMarker(stream, m_type);
    if (rv != QV_OK) {
        return rv;
    }
    return stream.WriteUI8(m_value != 0 ? 1 : 0);
}

QvResult CAmfBoolean::Decode(CFlashStream& stream) {
    UI8 byte = 0;
    const QvResult rv = stream.ReadUI8(byte);
    if (rv == QV_OK) {
        m_value = byte != 0 ? 1 : 0;
    }
    return rv;
}

CAmfString::CAmfString(bool longForm)
    : CAmfString(longForm ? AMF_LONG_STRING : AMF_STRING, longForm, false) {}

CAmfString::CAmfString(const std::string& text, bool longForm)
    : CAmfString(longForm ? AMF_LONG_STRING : AMF_STRING, longForm, true) {
    m_text = text;
}

CAmfString::CAmfString(uint32_t type, bool longForm, bool withMarker)
    : CAmfValue(type), m_bLong(longForm), m_bWithMarker(withMarker) {}

QvResult CAmfString::Encode(CFlashStream& stream) {
    if (!m_bLong && m_text.size() > 0xFFFF) {
        QvAssertFailed("amf.cpp", __LINE__, "m_bLong || m_text.size() <= 0xFFFF");
        return QV_ERROR_INVALID_ARG;
    }
    QvResult rv = QV_OK;
    if (m_bWithMarker) {
        rv = stream.WriteUI8(static_cast<UI8>(m_type));
        if (rv != QV_OK) {
            return rv;
        }
    }
    const uint32_t length = static_cast<uint32_t>(m_text.size());
    rv = m_bLong ? stream.WriteUI32(length) : stream.WriteUI16(static_cast<UI16>(length));
    if (rv != QV_OK) {
        return rv;
    }
    return stream.WriteBytes(m_text.data(), length);
}

uint32_t CAmfString::GetSize() {
    return (m_bLong ? 4 : 2) + static_cast<uint32_t>(m_text.size()) + (m_bWithMarker ? 1 : 0);
}

QvResult CAmfString::Decode(CFlashStream& stream) {
    QvResult rv = QV_OK;
    if (m_bWithMarker) {
        UI8 var = 0;
        rv = stream.ReadUI8(var);
        if (rv != QV_OK) {
            return rv;
        }
        if (var != AMF_STRING && var != AMF_LONG_STRING) {
            QvAssertFailed("amf.cpp", __LINE__, "var == AMF_STRING || var == AMF_LONG_STRING");
            return QV_ERROR_FAILURE;
        }
    }
    uint32_t length = 0;
    if (m_bLong) {
        rv = stream.ReadUI32(length);
    } else {
        UI16 shortLength = 0;
        rv = stream.ReadUI16(shortLength);
        length = shortLength;
    }
    if (rv != QV_OK) {
        return rv;
    }
    // The length comes from the input: refuse it before allocating for it.
    if (length > stream.GetReadableLength()) {
        return stream.ReadBytes(nullptr, length);
    }
    std::string text(length, '\0');
    rv = stream.ReadBytes(text.data(), length);
    if (rv == QV_OK) {
        m_text = std::move(text);
    }
    return rv;
}

QvResult CAmfReference::Encode(CFlashStream& stream) {
    const QvResult rv = stream.WriteUI8(static_cast<UI8>(m_type));
    if (rv != QV_OK) {
        return rv;
    }
    return stream.WriteUI16(m_value);
}

QvResult CAmfReference::Decode(CFlashStream& stream) {
    return stream.ReadUI16(m_value);
}

QvResult CAmfDate::Encode(CFlashStream& stream) {
    QvResult rv = stream.WriteUI8(static_cast<UI8>(m_type));
    if (rv == QV_OK) {
        rv = stream.WriteDouble(m_value);
    }
    if (rv == QV_OK) {
        rv = stream.WriteUI16(m_timeZone);
    }
    return rv;
}

QvResult CAmfDate::Decode(CFlashStream& stream) {
    const QvResult rv = stream.ReadDouble(m_value);
    if (rv != QV_OK) {
        return rv;
    }
    return stream.ReadUI16(m_timeZone);
}

CAmfSimpleKeyValue::CAmfSimpleKeyValue(const std::string& name, CAmfValue* value)
    : m_name(name, false), m_value(value) {
    m_name.SetMarkerFlag(false);
}

QvResult CAmfSimpleKeyValue::Encode(CFlashStream& stream) {
    QvResult rv = m_name.Encode(stream);
    if (rv != QV_OK) {
        return rv;
    }
    if (!m_value) {
        return m_byEmptyMarker != 0 ? stream.WriteUI8(m_byEmptyMarker) : rv;
    }
    rv = m_value->Encode(stream);
    if (rv == QV_OK && m_value->GetType() == AMF_ECMA_ARRAY) {
        const UI8 end[3] = {0, 0, AMF_OBJECT_END};
        rv = stream.WriteBytes(end, sizeof end);
    }
    return rv;
}

uint32_t CAmfSimpleKeyValue::GetSize() {
    if (!m_value) {
        return m_name.GetSize() + (m_byEmptyMarker != 0 ? 1 : 0);
    }
    return m_name.GetSize() + m_value->GetSize() + (m_value->GetType() == AMF_ECMA_ARRAY ? 3 : 0);
}

QvResult CAmfSimpleKeyValue::Decode(CFlashStream& stream) {
    QvResult rv = m_name.Decode(stream);
    if (rv != QV_OK) {
        return rv;
    }
    UI8 marker = 0;
    rv = stream.ReadUI8(marker);
    if (rv != QV_OK) {
        return rv;
    }
    QV_LOG(QV_LOG_INFO, "CAmfSimpleKeyValue::Decode, name=" << m_name.GetText().c_str()
                                                            << ", amfType=" << int{marker});
    CAmfValue* value = nullptr;
    switch (marker) {
        case AMF_NUMBER:
            value = new CAmfNumber();
            break;
        case AMF_BOOLEAN:
            value = new CAmfBoolean();
            break;
        case AMF_STRING:
            value = new CAmfString(false);
            break;
        case AMF_MOVIECLIP:
            value = new CAmfMovieClip();
            break;
        case AMF_REFERENCE:
            value = new CAmfReference();
            break;
        case AMF_ECMA_ARRAY:
            value = new CAmfEcmaArray();
            break;
        case AMF_DATE:
            value = new CAmfDate();
            break;
        case AMF_LONG_STRING:
            value = new CAmfString(true);
            break;
        case AMF_NULL:
        case AMF_UNDEFINED:
            // No payload and no value object.
            m_byEmptyMarker = marker;
            return rv;
        default:
            QV_LOG(QV_LOG_WARN, "CAmfSimpleKeyValue::Decode,don't support type=" << int{marker});
            return QV_ERROR_NOT_IMPLEMENTED;
    }
    m_value.reset(value);
    rv = value->Decode(stream);
    if (rv == QV_OK &&
        (marker == AMF_STRING || marker == AMF_LONG_STRING || marker == AMF_MOVIECLIP)) {
        // The payload was read without its marker; encoding the value again
        // must write one, or the re-encoded array would not parse.
        static_cast<CAmfString*>(value)->SetMarkerFlag(true);
    }
    return rv;
}

QvResult CAmfEcmaArray::Encode(CFlashStream& stream) {
    QvResult rv = stream.WriteUI8(static_cast<UI8>(m_type));
    if (rv == QV_OK) {
        rv = stream.WriteUI32(GetPropertyCount());
    }
    for (const auto& property : m_properties) {
        if (rv != QV_OK) {
            break;
        }
        rv = property->Encode(stream);
    }
    return rv;
}

uint32_t CAmfEcmaArray::GetSize() {
    uint32_t size = 5;
    for (const auto& property : m_properties) {
        size += property->GetSize();
    }
    return size;
}

QvResult CAmfEcmaArray::Decode(CFlashStream& stream) {
    if (!stream.EnterNesting()) {
        QV_LOG(QV_LOG_WARN, "CAmfEcmaArray::Decode, nested too deep, limit="
                                << CFlashStream::kMaxNesting << this);
        stream.SetDecodeRefused();
        return QV_ERROR_FAILURE;
    }
    CNestingGuard nesting(stream);

    UI32 count = 0;
    QvResult rv = stream.ReadUI32(count);
    if (rv != QV_OK) {
        return rv;
    }
    const uint32_t left = stream.GetReadableLength();
    if (count > left / kMinPropertySize) {
        QV_LOG(QV_LOG_WARN, "CAmfEcmaArray::Decode, count too large, count=" << count << ", left="
                                                                             << left << this);
        stream.SetDecodeRefused();
        return QV_ERROR_FAILURE;
    }
    // The count bounds only this first run; properties beyond it are read up
    // to the end marker below.
    for (uint32_t i = 0; i < count; ++i) {
        auto property = std::make_unique<CAmfSimpleKeyValue>();
        rv = property->Decode(stream);
        if (rv != QV_OK) {
            if (stream.IsDecodeRefused()) {
                return QV_ERROR_FAILURE;
            }
            break;
        }
        m_properties.push_back(std::move(property));
    }
    // Each turn consumes the end marker or a property of at least 3 bytes, or
    // fails: the loop ends with the stream.
    while (!stream.IsEmpty(true)) {
        UI8 end[3] = {};
        rv = stream.PeekBytes(end, 3);
        if (rv != QV_OK) {
            return rv;
        }
        if (end[0] == 0 && end[1] == 0 && end[2] == AMF_OBJECT_END) {
            return stream.ReadBytes(nullptr, 3);
        }
        auto property = std::make_unique<CAmfSimpleKeyValue>();
        rv = property->Decode(stream);
        if (rv != QV_OK) {
            return stream.IsDecodeRefused() ? QV_ERROR_FAILURE : rv;
        }
        m_properties.push_back(std::move(property));
    }
    return rv;
}

void CAmfEcmaArray::AddProperty(const std::string& name, CAmfValue* value) {
    m_properties.push_back(std::make_unique<CAmfSimpleKeyValue>(name, value));
}

void CAmfEcmaArray::AddNumber(const std::string& name, double value) {
    AddProperty(name, new CAmfNumber(value));
}

const CAmfSimpleKeyValue* CAmfEcmaArray::FindProperty(const std::string& name) const {
    for (const auto& property : m_properties) {
        if (property->GetName() == name) {
            return property.get();
        }
    }
    return nullptr;
}
