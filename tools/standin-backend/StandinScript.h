#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tavik::standin {

class StandinBackend;
class StandinRealtime;

// Applies a test script, one JSON object, to a running stand-in: the same text comes from
// --script FILE at start-up and from POST /_standin/script later, so that a test driving the
// stand-in as a separate process can script what an in-process test sets through the C++ API.
// Returns an error text for an unknown member or a value of the wrong kind, having applied nothing.
std::optional<QString> applyStandinScript(StandinBackend &backend, StandinRealtime &realtime,
                                          const QJsonObject &script);
// The same, read from a file.
std::optional<QString> applyStandinScriptFile(StandinBackend &backend, StandinRealtime &realtime, const QString &path);

} // namespace tavik::standin
