/*
 * Reads the UI preview options from the command line into one launch description. Each option's
 * function collects the values given under its prefix, refuses a repeated option, returns nothing
 * when it is absent and throws LaunchArgumentError when its value is unusable. The display,
 * appearance and opacity options also demand a stage, which they check by asking requestedStage
 * again.
 */
#include "app/shell/LaunchArguments.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tavik::LaunchArguments {

namespace {

// The closing '=' keeps the prefixes apart: "--ui-preview-display-id=7" begins with neither
// "--ui-preview=" nor "--ui-preview-display=". An option written without '=' matches none of them
// and is ignored.
const QString stagePrefix = u"--ui-preview="_s;
const QString displayIDPrefix = u"--ui-preview-display-id="_s;
const QString displayIndexPrefix = u"--ui-preview-display="_s;
const QString appearancePrefix = u"--ui-preview-appearance="_s;
const QString backgroundOpacityPrefix = u"--ui-preview-background-opacity="_s;

// The values of the arguments that begin with `prefix`, in order.
QStringList valuesOf(const QStringList &arguments, const QString &prefix)
{
    // An option with nothing after the '=' still adds an empty string, so it counts as given and
    // is refused later by its parser.
    QStringList values;
    for (const QString &argument : arguments) {
        if (argument.startsWith(prefix))
            values.append(argument.mid(prefix.size()));
    }
    return values;
}

// Decimal digits only, with one optional leading '+'.
std::optional<quint32> parseDisplayID(const QString &text)
{
    const QStringView digits = text.startsWith(u'+') ? QStringView(text).mid(1) : QStringView(text);
    // Checked by hand because toULongLong would also accept surrounding blanks. The empty test is
    // needed since all_of is true for no characters. "+7" passes as 7; "++7" and "-7" do not.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    // 4294967295 is the largest ID accepted; 4294967296 still fits the 64-bit value but is refused
    // here.
    if (!ok || value > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return quint32(value);
}

// A decimal integer with an optional sign.
std::optional<qlonglong> parseIndex(const QString &text)
{
    const bool signed_ = text.startsWith(u'+') || text.startsWith(u'-');
    const QStringView digits = signed_ ? QStringView(text).mid(1) : QStringView(text);
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    // Converts the text with its sign, so "-3" gives -3; the caller decides which range is valid.
    const qlonglong value = text.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// A decimal number from 0 to 1 in the C locale, with nothing before or after it.
std::optional<double> parseOpacity(const QString &text)
{
    // The number conversion ignores outer blanks, so they are refused first. The empty test must
    // lead, as front and back need at least one character.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    // The conversion accepts "nan", which passes both range comparisons because each is false for
    // it; only isfinite stops it.
    if (!ok || !std::isfinite(value) || value < 0 || value > 1)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<UIPreviewStage> requestedStage(const QStringList &arguments)
{
    const QStringList values = valuesOf(arguments, stagePrefix);
    // Counts occurrences, not distinct values, so giving the same stage twice is refused too.
    if (values.size() > 1)
        throw LaunchArgumentError(u"--ui-preview may be provided only once"_s);
    if (values.isEmpty())
        return std::nullopt;
    const std::optional<UIPreviewStage> stage = UIPreviewStages::fromRawValue(values.constFirst());
    if (!stage)
        throw LaunchArgumentError(u"unsupported --ui-preview stage: "_s + values.constFirst());
    return stage;
}

std::optional<quint32> requestedDisplayID(const QStringList &arguments,
                                          const QList<std::optional<quint32>> &screenDisplayIDs)
{
    const QStringList ids = valuesOf(arguments, displayIDPrefix);
    const QStringList indexes = valuesOf(arguments, displayIndexPrefix);
    // Two IDs together with an index report the repetition, as this test comes before the one for
    // mixed targets.
    if (ids.size() > 1 || indexes.size() > 1)
        throw LaunchArgumentError(u"UI preview display target may be provided only once"_s);
    if (!ids.isEmpty() && !indexes.isEmpty())
        throw LaunchArgumentError(u"use only one UI preview display target"_s);
    if (ids.isEmpty() && indexes.isEmpty())
        return std::nullopt;
    // An unknown stage throws its own error inside this call, before the missing-stage message can
    // apply.
    if (!requestedStage(arguments))
        throw LaunchArgumentError(u"UI preview display target requires --ui-preview"_s);

    if (!ids.isEmpty()) {
        // Not checked against the connected displays: an unknown one simply leaves the window where it is.
        const std::optional<quint32> id = parseDisplayID(ids.constFirst());
        if (!id)
            throw LaunchArgumentError(u"invalid --ui-preview-display-id value: "_s + ids.constFirst());
        return id;
    }
    const std::optional<qlonglong> index = parseIndex(indexes.constFirst());
    // With three screens, 0 to 2 are accepted, while 3 and -1 throw. The empty result is tested
    // first, before it is dereferenced.
    if (!index || *index < 0 || *index >= screenDisplayIDs.size())
        throw LaunchArgumentError(u"unavailable --ui-preview-display index: "_s + indexes.constFirst());
    const std::optional<quint32> id = screenDisplayIDs.at(*index);
    // Returning the empty ID would look to the caller as if no display had been requested, so it
    // is an error instead.
    if (!id)
        throw LaunchArgumentError(u"UI preview display index has no display ID: "_s + QString::number(*index));
    return id;
}

std::optional<PreviewAppearance> requestedAppearance(const QStringList &arguments)
{
    const QStringList values = valuesOf(arguments, appearancePrefix);
    if (values.size() > 1)
        throw LaunchArgumentError(u"--ui-preview-appearance may be provided only once"_s);
    if (values.isEmpty())
        return std::nullopt;
    if (!requestedStage(arguments))
        throw LaunchArgumentError(u"--ui-preview-appearance requires --ui-preview"_s);
    // The comparison is exact, so "Light" or an empty value falls through to the error at the end.
    if (values.constFirst() == u"light"_s)
        return PreviewAppearance::light;
    if (values.constFirst() == u"dark"_s)
        return PreviewAppearance::dark;
    throw LaunchArgumentError(u"unsupported UI preview appearance: "_s + values.constFirst());
}

std::optional<double> requestedBackgroundOpacity(const QStringList &arguments)
{
    const QStringList values = valuesOf(arguments, backgroundOpacityPrefix);
    if (values.size() > 1)
        throw LaunchArgumentError(u"--ui-preview-background-opacity may be provided only once"_s);
    if (values.isEmpty())
        return std::nullopt;
    if (!requestedStage(arguments))
        throw LaunchArgumentError(u"--ui-preview-background-opacity requires --ui-preview"_s);
    const std::optional<double> opacity = parseOpacity(values.constFirst());
    // Both ends count as valid: "0" and "1" pass, "1.5" and "50%" throw.
    if (!opacity)
        throw LaunchArgumentError(u"invalid --ui-preview-background-opacity value (a number from 0 to 1): "_s
                                  + values.constFirst());
    return opacity;
}

UIPreviewLaunch parse(const QStringList &arguments, const QList<std::optional<quint32>> &screenDisplayIDs)
{
    UIPreviewLaunch launch;
    // The stage goes first, so its errors are reported before those of the options that depend on
    // it. The first error thrown ends the parse and no partial result is returned.
    launch.stage = requestedStage(arguments);
    launch.displayID = requestedDisplayID(arguments, screenDisplayIDs);
    launch.appearance = requestedAppearance(arguments);
    launch.backgroundOpacity = requestedBackgroundOpacity(arguments);
    return launch;
}

} // namespace tavik::LaunchArguments
