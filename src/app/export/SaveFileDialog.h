#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavik {

// What the save dialog is asked to offer.
struct SaveDialogRequest {
    QString proposedFileName;
    QString mimeType; // the only type the user may choose
    QStringList nameFilters; // the same type as file-name patterns
    bool canCreateFolders = true;
    bool showsExtension = true;

    bool operator==(const SaveDialogRequest &) const = default;
};

// How the user answered: `accepted` false is a cancel; an accepted answer normally has a path.
struct SaveDialogAnswer {
    bool accepted = false;
    std::optional<QString> path;
};

// The window system's save dialog, shown modally over the main window. Main thread only.
class SaveFileDialog {
public:
    virtual ~SaveFileDialog() = default;
    virtual QCoro::Task<SaveDialogAnswer> run(SaveDialogRequest request) = 0;
};

} // namespace tavik
