/*
 * Puts several Qt catalogues behind a single translator. installOnApplication() creates it, fills
 * it from Qt's translations folder and installs it only if at least one catalogue loaded. Each
 * lookup then asks the catalogues in the order they were added, after the contexts that code
 * parses have been turned away.
 */
#include "app/shell/ToolkitTranslation.h"

#include "core/util/LogCategories.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include <cstring>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Contexts whose texts the code parses: WebSocketHandshakeDelegate reads the HTTP status of a
// refused upgrade from the socket's error text.
bool isReadByCode(const char *context)
{
    // The null test comes first because strcmp must not be given a null pointer.
    return context && std::strcmp(context, "QWebSocket") == 0;
}

} // namespace

ToolkitTranslation::ToolkitTranslation(QObject *parent) : QTranslator(parent) {}

ToolkitTranslation::~ToolkitTranslation() = default;

bool ToolkitTranslation::loadCatalogues(const QString &folder)
{
    bool any = false;
    // The widgets' and the core's texts, and those of Qt Quick's controls and dialogs.
    for (const QString &name : {u"qtbase"_s, u"qtdeclarative"_s}) {
        auto catalogue = std::make_unique<QTranslator>();
        // The locale supplies the part after the underscore, so a file such as qtbase_zh_CN.qm is
        // found.
        if (catalogue->load(QLocale(QLocale::Chinese, QLocale::China), name, u"_"_s, folder)) {
            m_catalogues.push_back(std::move(catalogue));
            any = true;
        }
    }
    return any;
}

void ToolkitTranslation::addCatalogue(std::unique_ptr<QTranslator> catalogue)
{
    m_catalogues.push_back(std::move(catalogue));
}

QString ToolkitTranslation::translate(const char *context, const char *sourceText, const char *disambiguation,
                                      int n) const
{
    // A null string tells Qt that this translator has no text; with no other translator answering,
    // the source text is used.
    if (isReadByCode(context))
        return {};
    for (const auto &catalogue : m_catalogues) {
        QString text = catalogue->translate(context, sourceText, disambiguation, n);
        // An empty but non-null text counts as an answer and ends the search.
        if (!text.isNull())
            return text;
    }
    return {};
}

bool ToolkitTranslation::isEmpty() const
{
    // This object loads no data of its own, so the inherited answer would be true even with
    // catalogues present.
    return m_catalogues.empty();
}

void ToolkitTranslation::installOnApplication()
{
    // installTranslator() takes no ownership; the application as parent deletes the translator, so
    // it must already exist here.
    auto *translation = new ToolkitTranslation(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translation->loadCatalogues(folder)) {
        qCWarning(lcApp).noquote() << u"toolkit chinese translation missing folder=%1"_s.arg(folder);
        delete translation;
        return;
    }
    QCoreApplication::installTranslator(translation);
}

} // namespace tavik
