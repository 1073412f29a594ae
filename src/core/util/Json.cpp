/*
 * Turns JSON bytes into strictly checked values and says where decoding failed. parseDocument()
 * yields the top-level value, which a JsonCodec then decodes; JsonObjectReader extends the path at
 * each key, so an error thrown deep inside a record still names its place. The integer codecs
 * share decodeInt64(), and the int one narrows its result. Failures leave as JsonDecodingError,
 * whose text is composed at the throw.
 */
#include "core/util/Json.h"

#include <QJsonDocument>
#include <QVariant>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

QString caseName(JsonDecodingError::Case kind)
{
    switch (kind) {
    case JsonDecodingError::Case::invalidJson:
        return u"invalid JSON"_s;
    case JsonDecodingError::Case::keyNotFound:
        return u"key not found"_s;
    case JsonDecodingError::Case::valueNotFound:
        return u"value not found"_s;
    case JsonDecodingError::Case::typeMismatch:
        return u"type mismatch"_s;
    case JsonDecodingError::Case::dataCorrupted:
        return u"data corrupted"_s;
    }
    // Reached only by a value outside the enum; without a default label, compilers can warn when a
    // new case is not handled above.
    return {};
}

// An empty path means the top-level value, so a null body read as a list gives "type mismatch at
// <root>: expected array, found null".
QString describe(JsonDecodingError::Case kind, const QString &path, const QString &detail)
{
    const QString where = path.isEmpty() ? u"<root>"_s : path;
    return caseName(kind) + u" at "_s + where + u": "_s + detail;
}

QLatin1StringView typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QLatin1StringView("null");
    case QJsonValue::Bool:
        return QLatin1StringView("bool");
    case QJsonValue::Double:
        return QLatin1StringView("number");
    case QJsonValue::String:
        return QLatin1StringView("string");
    case QJsonValue::Array:
        return QLatin1StringView("array");
    case QJsonValue::Object:
        return QLatin1StringView("object");
    case QJsonValue::Undefined:
        break;
    }
    return QLatin1StringView("nothing");
}

} // namespace

// The base is initialised before the members, so describe() reads `path` before it is moved from.
// The detail becomes part of the description; Error::detail() stays empty.
JsonDecodingError::JsonDecodingError(Case kind, QString path, QString detail)
    : Error(describe(kind, path, detail)), m_kind(kind), m_path(std::move(path))
{
}

JsonObjectReader::JsonObjectReader(QJsonObject object, QString path)
    : m_object(std::move(object)), m_path(std::move(path))
{
}

// Agrees with optional(): a null value counts as absent. True says nothing about the type, so
// decoding the key can still throw.
bool JsonObjectReader::contains(QStringView key) const
{
    const QJsonValue value = m_object.value(key);
    return !value.isUndefined() && !value.isNull();
}

QString JsonObjectReader::pathOf(QStringView key) const
{
    // Under "segments[3]" the key "start_ms" becomes "segments[3].start_ms"; at the top level it
    // stands alone, without a leading dot.
    return m_path.isEmpty() ? key.toString() : m_path + u'.' + key;
}

namespace json {

void throwTypeMismatch(const QString &path, QLatin1StringView expected, const QJsonValue &value)
{
    throw JsonDecodingError(JsonDecodingError::Case::typeMismatch, path,
                            u"expected "_s + expected + u", found "_s + typeName(value));
}

qint64 decodeInt64(const QJsonValue &value, const QString &path)
{
    if (!value.isDouble())
        throwTypeMismatch(path, QLatin1StringView("integer"), value);
    // The parser keeps integer literals that fit 64 bits exact; anything else arrives as a double.
    const QVariant variant = value.toVariant();
    // Must come before the double path: 9007199254740993 is returned exactly here, but as a double
    // it would round to 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    constexpr double exactLimit = 9007199254740992.0; // 2^53: beyond it a double is no exact integer
    // Refuses 3.5 as a fraction and 1e300 as too large, which also keeps the cast below within
    // range. NaN fails the first test, being unequal to itself, and infinity the second. 17 digits
    // are enough to identify the double in the message.
    if (std::trunc(number) != number || std::fabs(number) > exactLimit)
        throw JsonDecodingError(JsonDecodingError::Case::dataCorrupted, path,
                                u"number "_s + QString::number(number, 'g', 17) + u" is not an exact 64-bit integer"_s);
    return static_cast<qint64>(number);
}

QJsonValue parseDocument(const QByteArray &data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw JsonDecodingError(JsonDecodingError::Case::invalidJson, QString(),
                                parseError.errorString() + u" at offset "_s + QString::number(parseError.offset));
    if (document.isArray())
        return document.array();
    return document.object();
}

} // namespace json

int JsonCodec<int>::decode(const QJsonValue &value, const QString &path)
{
    const qint64 number = json::decodeInt64(value, path);
    // Compared while still 64 bits wide: 2147483647 passes, while 2147483648 is reported instead
    // of wrapping in the cast.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        throw JsonDecodingError(JsonDecodingError::Case::dataCorrupted, path,
                                u"number "_s + QString::number(number) + u" does not fit 32 bits"_s);
    return static_cast<int>(number);
}

QByteArray JsonObjectWriter::toJson() const
{
    return QJsonDocument(m_object).toJson(QJsonDocument::Compact);
}

} // namespace tavik
