#pragma once

#include "core/util/Error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <type_traits>
#include <vector>

namespace tavik {

// A wire record that does not decode. `path` names the offending key ("segments[3].start_ms").
class JsonDecodingError : public Error {
public:
    enum class Case {
        invalidJson, // not JSON, or not the top-level shape asked for
        keyNotFound, // a required key is missing
        valueNotFound, // a required key is null
        typeMismatch, // a value of another JSON type
        dataCorrupted, // right type, unusable value (a fraction for an integer, out of range)
    };

    JsonDecodingError(Case kind, QString path, QString detail);

    Case kind() const { return m_kind; }
    const QString &path() const { return m_path; }

private:
    Case m_kind;
    QString m_path;
};

class JsonObjectReader;

// Decoding of one JSON value as T. Records decode through `static T fromJson(const JsonObjectReader &)`.
template<typename T, typename = void>
struct JsonCodec;

template<typename T>
concept JsonRecord = requires(const JsonObjectReader &reader)
{
    {
        T::fromJson(reader)
        } -> std::same_as<T>;
};

// Strict reading of one JSON object: exact types, integers exact to 64 bits, null counts as
// absent for optionals and as missing for required keys, unknown keys are ignored.
class JsonObjectReader {
public:
    explicit JsonObjectReader(QJsonObject object, QString path = {});

    template<typename T>
    T required(QStringView key) const
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined())
            throw JsonDecodingError(JsonDecodingError::Case::keyNotFound, pathOf(key),
                                    QStringLiteral("required key is missing"));
        if (value.isNull())
            throw JsonDecodingError(JsonDecodingError::Case::valueNotFound, pathOf(key),
                                    QStringLiteral("required key is null"));
        return JsonCodec<T>::decode(value, pathOf(key));
    }

    template<typename T>
    std::optional<T> optional(QStringView key) const
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return JsonCodec<T>::decode(value, pathOf(key));
    }

    bool contains(QStringView key) const;
    const QJsonObject &object() const { return m_object; }
    const QString &path() const { return m_path; }
    QString pathOf(QStringView key) const;

private:
    QJsonObject m_object;
    QString m_path;
};

namespace json {

[[noreturn]] void throwTypeMismatch(const QString &path, QLatin1StringView expected, const QJsonValue &value);
qint64 decodeInt64(const QJsonValue &value, const QString &path);
QJsonValue parseDocument(const QByteArray &data);

// Decodes a whole body as T (an object record, a list, or any other decodable type).
template<typename T>
T decode(const QByteArray &data)
{
    return JsonCodec<T>::decode(parseDocument(data), QString());
}

} // namespace json

template<>
struct JsonCodec<QString> {
    static QString decode(const QJsonValue &value, const QString &path)
    {
        if (!value.isString())
            json::throwTypeMismatch(path, QLatin1StringView("string"), value);
        return value.toString();
    }
};

template<>
struct JsonCodec<bool> {
    static bool decode(const QJsonValue &value, const QString &path)
    {
        if (!value.isBool())
            json::throwTypeMismatch(path, QLatin1StringView("bool"), value);
        return value.toBool();
    }
};

template<>
struct JsonCodec<qint64> {
    static qint64 decode(const QJsonValue &value, const QString &path) { return json::decodeInt64(value, path); }
};

template<>
struct JsonCodec<int> {
    static int decode(const QJsonValue &value, const QString &path);
};

template<>
struct JsonCodec<double> {
    static double decode(const QJsonValue &value, const QString &path)
    {
        if (!value.isDouble())
            json::throwTypeMismatch(path, QLatin1StringView("number"), value);
        return value.toDouble();
    }
};

template<>
struct JsonCodec<QJsonObject> {
    static QJsonObject decode(const QJsonValue &value, const QString &path)
    {
        if (!value.isObject())
            json::throwTypeMismatch(path, QLatin1StringView("object"), value);
        return value.toObject();
    }
};

template<>
struct JsonCodec<QJsonValue> {
    static QJsonValue decode(const QJsonValue &value, const QString &) { return value; }
};

template<typename T>
struct JsonCodec<std::vector<T>> {
    static std::vector<T> decode(const QJsonValue &value, const QString &path)
    {
        if (!value.isArray())
            json::throwTypeMismatch(path, QLatin1StringView("array"), value);
        const QJsonArray array = value.toArray();
        std::vector<T> result;
        result.reserve(static_cast<std::size_t>(array.size()));
        for (qsizetype i = 0; i < array.size(); ++i)
            result.push_back(JsonCodec<T>::decode(array.at(i), path + u'[' + QString::number(i) + u']'));
        return result;
    }
};

template<JsonRecord T>
struct JsonCodec<T> {
    static T decode(const QJsonValue &value, const QString &path)
    {
        if (!value.isObject())
            json::throwTypeMismatch(path, QLatin1StringView("object"), value);
        return T::fromJson(JsonObjectReader(value.toObject(), path));
    }
};

// Builds a JSON object in key order of the calls; absent optionals are left out, never null.
class JsonObjectWriter {
public:
    template<typename T>
    JsonObjectWriter &set(const QString &key, const T &value)
    {
        m_object.insert(key, toJsonValue(value));
        return *this;
    }

    template<typename T>
    JsonObjectWriter &set(const QString &key, const std::optional<T> &value)
    {
        if (value)
            m_object.insert(key, toJsonValue(*value));
        return *this;
    }

    const QJsonObject &object() const { return m_object; }
    QByteArray toJson() const;

    static QJsonValue toJsonValue(const QString &value) { return value; }
    static QJsonValue toJsonValue(const char16_t *value) { return QString::fromUtf16(value); }
    static QJsonValue toJsonValue(bool value) { return value; }
    static QJsonValue toJsonValue(qint64 value) { return value; }
    static QJsonValue toJsonValue(int value) { return value; }
    static QJsonValue toJsonValue(double value) { return value; }
    static QJsonValue toJsonValue(const QJsonObject &value) { return value; }
    static QJsonValue toJsonValue(const QJsonValue &value) { return value; }

    template<typename T>
    requires requires(const T &record)
    {
        {
            record.toJson()
            } -> std::convertible_to<QJsonObject>;
    }
    static QJsonValue toJsonValue(const T &record) { return record.toJson(); }

    template<typename T>
    static QJsonValue toJsonValue(const std::vector<T> &values)
    {
        QJsonArray array;
        for (const T &value : values)
            array.append(toJsonValue(value));
        return array;
    }

private:
    QJsonObject m_object;
};

} // namespace tavik
