#pragma once

#include "core/util/Json.h"

namespace tavik {

// The finalization step in progress on the backend ("rebuilding_audio", …); carried as text.
struct FinalizationStatus {
    QString stage;

    static FinalizationStatus fromJson(const JsonObjectReader &reader)
    {
        return FinalizationStatus{reader.required<QString>(u"stage")};
    }
    QJsonObject toJson() const { return JsonObjectWriter().set(QStringLiteral("stage"), stage).object(); }
    bool operator==(const FinalizationStatus &) const = default;
};

} // namespace tavik
