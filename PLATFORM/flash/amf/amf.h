// AMF0 values of FLV script data: numbers, booleans, strings, references, dates
// and ECMA arrays, encoded into and decoded from a CFlashStream. One thread at a
// time; an ECMA array owns its properties and each property owns its value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flash/amf/flashstream.h"

// AMF0 type markers. Stored in files: never renumber.
enum AMFDataType : uint32_t {
    AMF_NUMBER = 0,
    AMF_BOOLEAN = 1,
    AMF_STRING = 2,
    AMF_OBJECT = 3,
    AMF_MOVIECLIP = 4,
    AMF_NULL = 5,
    AMF_UNDEFINED = 6,
    AMF_REFERENCE = 7,
    AMF_ECMA_ARRAY = 8,
    AMF_OBJECT_END = 9,
    AMF_STRICT_ARRAY = 10,
    AMF_DATE = 11,
    AMF_LONG_STRING = 12,
};

// Encode writes the marker and the payload; Decode reads only the payload, as
// the marker was read by whoever chose the class. Results: 0 or a stream code
// (QV_ERROR_WRONG_STATUS short data or no room), QV_ERROR_FAILURE bad data,
// QV_ERROR_NOT_IMPLEMENTED unsupported.
class CAmfValue {
public:
    explicit CAmfValue(uint32_t type) : m_type(type) {}
    virtual ~CAmfValue() = default;
    CAmfValue(const CAmfValue&) = delete;
    CAmfValue& operator=(const CAmfValue&) = delete;

    virtual QvResult Encode(CFlashStream& stream);
    // Encoded size in bytes, marker included when Encode writes one.
    virtual uint32_t GetSize();
    // QV_ERROR_NOT_IMPLEMENTED: a plain value has no payload to decode.
    virtual QvResult Decode(CFlashStream& stream);

    uint32_t GetType() const { return m_type; }

protected:
    uint32_t m_type;  // the marker; its low byte is what is written
};

class CAmfNumber : public CAmfValue {
public:
    explicit CAmfNumber(double value = 0.0) : CAmfValue(AMF_NUMBER), m_value(value) {}
    QvResult Encode(CFlashStream& stream) override;
    uint32_t GetSize() override { return 9; }
    QvResult Decode(CFlashStream& stream) override;
    double GetValue() const { return m_value; }

private:
    double m_value;
};

class CAmfBoolean : public CAmfValue {
public:
    explicit CAmfBoolean(int32_t value = 0) : CAmfValue(AMF_BOOLEAN), m_value(value) {}
    QvResult Encode(CFlashStream& stream) override;
    uint32_t GetSize() override { return 2; }
    QvResult Decode(CFlashStream& stream) override;
    int32_t GetValue() const { return m_value; }

private:
    int32_t m_value;
};

// A UTF-8 byte string, short (16-bit length, marker 2) or long (32-bit, marker
// 12). The marker is written and read only when the marker flag is set.
class CAmfString : public CAmfValue {
public:
    // Empty, marker flag clear: a property name, or a value about to be decoded.
    explicit CAmfString(bool longForm = false);
    // From a text, marker flag set.
    CAmfString(const std::string& text, bool longForm);

    // QV_ERROR_INVALID_ARG (after an assertion line) for a short string of more than 65535
    // bytes, whose length the 16-bit field cannot hold.
    QvResult Encode(CFlashStream& stream) override;
    uint32_t GetSize() override;
    // With the marker flag set the marker is read first and must be 2 or 12
    // (else QV_ERROR_FAILURE); the length field's width follows this object's form.
    QvResult Decode(CFlashStream& stream) override;

    const std::string& GetText() const { return m_text; }
    bool IsLongForm() const { return m_bLong; }
    void SetMarkerFlag(bool withMarker) { m_bWithMarker = withMarker; }

protected:
    CAmfString(uint32_t type, bool longForm, bool withMarker);

private:
    bool m_bLong;
    bool m_bWithMarker;
    std::string m_text;
};

// Marker 4: read and written like a short string.
class CAmfMovieClip : public CAmfString {
public:
    CAmfMovieClip() : CAmfString(AMF_MOVIECLIP, false, false) {}
};

class CAmfReference : public CAmfValue {
public:
    explicit CAmfReference(uint16_t value = 0) : CAmfValue(AMF_REFERENCE), m_value(value) {}
    QvResult Encode(CFlashStream& stream) override;
    uint32_t GetSize() override { return 3; }
    QvResult Decode(CFlashStream& stream) override;
    uint16_t GetValue() const { return m_value; }

private:
    uint16_t m_value;
};

class CAmfDate : public CAmfValue {
public:
    explicit CAmfDate(double value = 0.0, uint16_t timeZone = 0)
        : CAmfValue(AMF_DATE), m_value(value), m_timeZone(timeZone) {}
    QvResult Encode(CFlashStream& stream) override;
    uint32_t GetSize() override { return 11; }
    QvResult Decode(CFlashStream& stream) override;
    double GetValue() const { return m_value; }
    uint16_t GetTimeZone() const { return m_timeZone; }

private:
    double m_value;
    uint16_t m_timeZone;
};

// One ECMA-array property: a short name without marker and an owned value
// (null until given or decoded; markers 5 and 6 decode to no value object, and
// the marker alone is kept to be encoded again).
class CAmfSimpleKeyValue {
public:
    CAmfSimpleKeyValue() = default;
    // Takes ownership of `value`.
    CAmfSimpleKeyValue(const std::string& name, CAmfValue* value);

    // The name, then the value with its marker; an ECMA array value is closed
    // with its end marker 00 00 09 here, as only the outermost array's end is
    // the caller's to write.
    QvResult Encode(CFlashStream& stream);
    uint32_t GetSize();
    // Name, marker, value. QV_ERROR_NOT_IMPLEMENTED (with a WARN line) for markers this system
    // does not handle (3, 9, 10, 13 and above).
    QvResult Decode(CFlashStream& stream);

    const std::string& GetName() const { return m_name.GetText(); }
    CAmfValue* GetValue() const { return m_value.get(); }

private:
    CAmfString m_name;
    std::unique_ptr<CAmfValue> m_value;
    UI8 m_byEmptyMarker = 0;  // 5 or 6 when that marker was decoded; 0 otherwise
};

class CAmfEcmaArray : public CAmfValue {
public:
    CAmfEcmaArray() : CAmfValue(AMF_ECMA_ARRAY) {}

    // Marker, property count and the properties; the closing 00 00 09 is the
    // caller's to write.
    QvResult Encode(CFlashStream& stream) override;
    uint32_t GetSize() override;
    // Count, properties, then more properties up to the end marker 00 00 09.
    // QV_ERROR_FAILURE when the count promises more properties than the bytes left can
    // hold, or when arrays nest deeper than CFlashStream::kMaxNesting, also for
    // every array around the refused one.
    QvResult Decode(CFlashStream& stream) override;

    // Appends a property; the array owns `value`.
    void AddProperty(const std::string& name, CAmfValue* value);
    void AddNumber(const std::string& name, double value);

    uint32_t GetPropertyCount() const { return static_cast<uint32_t>(m_properties.size()); }
    const CAmfSimpleKeyValue* GetProperty(uint32_t index) const {
        return index < m_properties.size() ? m_properties[index].get() : nullptr;
    }
    // The first property of that name, or null.
    const CAmfSimpleKeyValue* FindProperty(const std::string& name) const;

private:
    std::vector<std::unique_ptr<CAmfSimpleKeyValue>> m_properties;  // insertion order
};
